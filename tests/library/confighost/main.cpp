// A host for configuration tests that need a system library of their own: the executable
// folder is that of the host process, so a test copies this program into a folder with its
// own MaterialLocal/ and runs it there. It opens the dialog with the fake view and, for each
// line "handshake" on standard input, asks for the configuration as the view does and prints
// "EVENT <base64>" with the bytes of the message the view received ("NONE" when none came).

#include "DialogFixture.h"

#include <iostream>
#include <string>

#include <QApplication>

namespace
{
QByteArray ConfigurationMessage(CDialogFixture& fixture, int nWanted)
{
    int nSeen = 0;
    for (const CFakeViewProcess::CMessage& message : fixture.View().Received())
    {
        const QJsonObject object = message.Json();
        if (object.value(QStringLiteral("Parameter1")).toString() ==
                QLatin1String("ConfigMaterialLibViewEvent") &&
            ++nSeen == nWanted)
        {
            return message.baBytes;
        }
    }
    return QByteArray();
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    CDialogFixture fixture;
    if (!fixture.Open())
    {
        std::cout << "NOVIEW" << std::endl;
        return 1;
    }
    int nHandshakes = 0;
    std::string strLine;
    while (std::getline(std::cin, strLine))
    {
        if (strLine != "handshake")
        {
            continue;
        }
        fixture.Request(QStringLiteral("RequestConfigurationInfo"), std::nullopt);
        ++nHandshakes;
        if (fixture.WaitForEvent(QStringLiteral("ConfigMaterialLibViewEvent")))
        {
            std::cout << "EVENT " << ConfigurationMessage(fixture, nHandshakes).toBase64().toStdString()
                      << std::endl;
        }
        else
        {
            std::cout << "NONE" << std::endl;
        }
    }
    return 0;
}
