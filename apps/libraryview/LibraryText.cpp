#include "LibraryText.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>

namespace ml::view
{
QJsonObject ParseLibraryText(const QByteArray& bytes, QString& strError)
{
    strError.clear();
    if (bytes.trimmed().isEmpty())
    {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
    {
        strError = QCoreApplication::translate("ml::view::CLibraryView", "%1 at offset %2")
                       .arg(error.errorString())
                       .arg(error.offset);
        return {};
    }
    if (!document.isObject())
    {
        strError = QCoreApplication::translate("ml::view::CLibraryView", "it holds no library object");
        return {};
    }
    return document.object();
}
} // namespace ml::view
