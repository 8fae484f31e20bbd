// The system library file beside the host's executable.

#include "CMaterialLibApplication.h"
#include "platform/CopyData.h"

#include <QFile>

void CMaterialLibApplication::LoadSystemLibrary(QString& strSysJsonString, QString& strTexturePath)
{
    const QString strExeFolder = ml::platform::ExecutableFolderText();
    strTexturePath = strExeFolder + QStringLiteral("/MaterialLocal/textures/");

    // Opened by its wide path, so folders outside the local code page work too.
    QFile file(strExeFolder + QStringLiteral("/MaterialLocal/SystemMaterials.mlib"));
    if (!file.open(QIODevice::ReadOnly))
    {
        return;
    }
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
    {
        return;
    }
    const int nZero = bytes.indexOf('\0');
    if (nZero >= 0)
    {
        bytes.truncate(nZero);
    }
    strSysJsonString = QString::fromLocal8Bit(bytes);
}
