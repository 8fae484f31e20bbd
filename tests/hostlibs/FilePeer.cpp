// Runs one file operation of the material client as whoever starts it and prints its result:
// the two-user tests start it as the victim.
//   project <source>          copy by content into the private project folder
//   named <source> <name>     copy under a given name into the private project folder
//   write <path> <text>       atomic write

#include "quillon/Common.h"

#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList listArgs = app.arguments().mid(1);
    QString strResult;
    if (listArgs.size() == 2 && listArgs.at(0) == QLatin1String("project"))
    {
        strResult = Common::CopyFileByContent(listArgs.at(1), Common::GetProjectTextureDir(), false);
    }
    else if (listArgs.size() == 3 && listArgs.at(0) == QLatin1String("named"))
    {
        strResult =
            Common::CopyFileToPath(listArgs.at(1), Common::GetProjectTextureDir(), listArgs.at(2), false);
    }
    else if (listArgs.size() == 3 && listArgs.at(0) == QLatin1String("write"))
    {
        strResult = Common::WriteFile(listArgs.at(2), listArgs.at(1)) ? QStringLiteral("written") : QString();
    }
    else
    {
        return 2;
    }
    std::printf("%s\n", strResult.toLocal8Bit().constData());
    return 0;
}
