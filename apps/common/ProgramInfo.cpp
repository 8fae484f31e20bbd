#include "ProgramInfo.h"

#include <cstring>

#include <QCommandLineParser>
#include <QCoreApplication>

namespace ml::apps
{
namespace
{
bool AsksForHelpOrVersion(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const char* pArg = argv[i];
        if (std::strcmp(pArg, "--") == 0)
        {
            return false;
        }
        for (const char* pOption : {"-h", "--help", "--help-all", "-v", "--version"})
        {
            if (std::strcmp(pArg, pOption) == 0)
            {
                return true;
            }
        }
    }
    return false;
}
} // namespace

void SetProgramIdentity(const QString& strName)
{
    QCoreApplication::setApplicationName(strName);
    QCoreApplication::setApplicationVersion(QStringLiteral(ML_PROGRAM_VERSION));
}

void AnswerHelpOrVersion(int argc, char** argv, QCommandLineParser& parser, const QString& strName)
{
    if (!AsksForHelpOrVersion(argc, argv))
    {
        return;
    }
    // A core application only: the parser's texts need its arguments, not a display.
    QCoreApplication app(argc, argv);
    SetProgramIdentity(strName);
    // Unknown options are reported by the program itself; here only the two answers count.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version")))
    {
        parser.showVersion();
    }
    parser.showHelp(0);
}
} // namespace ml::apps
