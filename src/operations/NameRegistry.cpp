#include "CMaterialLibApplication.h"
#include "operations/units/NameRules.h"

void CMaterialLibApplication::AddName(const QString& strId, const QString& strName,
                                      QMap<QString, QString>& mapNames)
{
    mapNames.insert(strId, strName);
}

void CMaterialLibApplication::DeleteName(const QString& strId, QMap<QString, QString>& mapNames)
{
    mapNames.remove(strId);
}

void CMaterialLibApplication::SeparateName(const QString& strName, QString& strBaseName, int& nNumber)
{
    ml::SeparateName(strName, strBaseName, nNumber);
}

QString CMaterialLibApplication::GenerateNoRepeatName(const QString& strName,
                                                      const QMap<QString, QString>& mapNames)
{
    return ml::GenerateNoRepeatName(strName, mapNames);
}
