// A stand-in view program for the launch tests. MATERIALLIB_PEER_MODE picks what it prints as
// its first line; it records its arguments, pid and the launch block it read in the file named
// by MATERIALLIB_PEER_REPORT, and "<report>.eof" when its standard input ends.
#include "quillon/LaunchBlock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>

namespace
{
// QSaveFile writes to a temporary file and renames it on commit, so a test waiting for this path
// sees either no report or a whole one. A failed open is passed over silently.
void WriteReport(const QString& strPath, const QByteArray& bytes)
{
    QSaveFile file(strPath);
    if (file.open(QIODevice::WriteOnly))
    {
        file.write(bytes);
        file.commit();
    }
}

const char* FirstLine(const QByteArray& mode)
{
    struct SMode
    {
        const char* szMode;
        const char* szLine;
    };
    static const SMode modes[] = {
        {"good", "12345\n"},
        {"stubborn", "12345\n"},
        {"leave", "12345\n"},
        {"max", "4294967295\n"},
        {"padded", "  777 \r\n"},
        {"junk", "window 12345\n"},
        {"big", "4294967296\n"},
        {"zero", "0\n"},
        {"negative", "-12345\n"},
        {"partial", "12345"},
        {"long", "1111111111111111111111111111111111111111111111111111111111111111111111111111111"},
    };
    for (const SMode& entry : modes)
    {
        if (mode == entry.szMode)
        {
            return entry.szLine;
        }
    }
    return ""; // "silent"
}
} // namespace

int main(int argc, char** argv)
{
    // Never outlive a broken test by much.
    std::thread([]() {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(9);
    }).detach();

    const QByteArray mode = qgetenv("MATERIALLIB_PEER_MODE");
    const QString strReport = qEnvironmentVariable("MATERIALLIB_PEER_REPORT");
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
    {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const int nKeyIndex = arguments.indexOf(QStringLiteral("--launch-key"));
    CLaunchBlock block;
    const bool bDecoded = nKeyIndex >= 0 && nKeyIndex + 1 < arguments.size() &&
                          CLaunchBlock::ReadFromSharedMemory(arguments.at(nKeyIndex + 1), block);

    QJsonObject report;
    report.insert(QStringLiteral("pid"), QString::number(QCoreApplication::applicationPid()));
    report.insert(QStringLiteral("args"), QJsonArray::fromStringList(arguments));
    report.insert(QStringLiteral("decoded"), bDecoded);
    report.insert(QStringLiteral("ClientId"), block.strClientId);
    report.insert(QStringLiteral("ViewArgument"), block.strViewArgument);
    report.insert(QStringLiteral("Options"), block.strOptions);
    report.insert(QStringLiteral("EngineType"), block.strEngineType);
    report.insert(QStringLiteral("UserToken"), block.strUserToken);
    report.insert(QStringLiteral("CacheDir"), block.strCacheDir);
    report.insert(QStringLiteral("ParentWindow"), QString::number(block.nParentWindow));
    WriteReport(strReport, QJsonDocument(report).toJson(QJsonDocument::Compact));

    if (mode == "exit")
    {
        return 3;
    }
    std::fputs(FirstLine(mode), stdout);
    std::fflush(stdout);
    if (mode == "stubborn")
    {
        // Ignores the end of its input: only a kill ends it.
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "leave")
    {
        // Leaves by itself, with code 7, once the test makes "<report>.leave".
        while (!QFileInfo::exists(strReport + QStringLiteral(".leave")))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 7;
    }
    while (std::fgetc(stdin) != EOF)
    {
    }
    WriteReport(strReport + QStringLiteral(".eof"), "eof");
    return 0;
}
