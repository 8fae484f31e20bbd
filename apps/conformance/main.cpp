// materiallib-conformance: checks a library view program against the launch and copy-data
// protocols of docs/protocol.md by playing the dialog for it; with --as-view it plays a view
// for a host's dialog instead.

#include "CDialogSide.h"
#include "CRuleReport.h"
#include "CViewSide.h"
#include "ProgramInfo.h"

#include <cstdio>
#include <cstring>

#include <QCommandLineParser>
#include <QGuiApplication>

namespace
{
// The rules of both sides: those a view must keep, then those a host's dialog must keep.
int ListRules()
{
    // The static DeclareRules fills a report without a session being run, so the list needs
    // neither a view nor a dialog.
    ml::kit::CRuleReport viewRules;
    ml::kit::CDialogSide::DeclareRules(viewRules);
    ml::kit::CRuleReport hostRules;
    ml::kit::CViewSide::DeclareRules(hostRules);
    std::puts("A view program (materiallib-conformance -- VIEW):");
    for (const ml::kit::CRuleReport::CRule& rule : viewRules.Rules())
    {
        // The id column is padded to 28 characters; a longer id is not cut but pushes its text to
        // the right.
        std::printf("  %-28s %s\n", qUtf8Printable(rule.strId), qUtf8Printable(rule.strText));
    }
    std::puts("A host's dialog (materiallib-conformance --as-view):");
    for (const ml::kit::CRuleReport::CRule& rule : hostRules.Rules())
    {
        std::printf("  %-28s %s\n", qUtf8Printable(rule.strId), qUtf8Printable(rule.strText));
    }
    return 0;
}
} // namespace

// Answers what needs no display first, then builds the application object, parses, and plays one
// of two sides: the view for a dialog, or the dialog for the program named after the options.
// Either side records into the same report object, from which the JUnit file is written. The view
// side returns the status of its Run; the dialog side derives its own from the report.
int main(int argc, char* argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs a scripted session against a library view program and prints one line per rule.\n"
        "  materiallib-conformance [options] -- VIEW-PROGRAM [ARGS...]\n"
        "With --as-view (or when started by a dialog with --parent), plays a view for the dialog.\n"
        "The rules: docs/protocol.md, section 4, and the manual page materiallib-conformance(1).\n"
        "Exit status: 0 when no rule failed, 1 when one did, 2 on a bad command line or when the\n"
        "JUnit file cannot be written."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption optionJunit(
        QStringLiteral("junit"), QStringLiteral("Also write JUnit XML to FILE."), QStringLiteral("file"));
    const QCommandLineOption optionEnv(QStringLiteral("view-env"),
                                       QStringLiteral("NAME=VALUE for the view (repeatable)."),
                                       QStringLiteral("pair"));
    const QCommandLineOption optionExpect(QStringLiteral("expect"),
                                          QStringLiteral("A request type the view must send (repeatable)."),
                                          QStringLiteral("type"));
    const QCommandLineOption optionStart(QStringLiteral("start-timeout"),
                                         QStringLiteral("Wait for the window id line, ms (10000)."),
                                         QStringLiteral("ms"));
    const QCommandLineOption optionReply(QStringLiteral("reply-timeout"),
                                         QStringLiteral("Wait for a reply, ms (10000)."),
                                         QStringLiteral("ms"));
    const QCommandLineOption optionLarge(QStringLiteral("large-config-mb"),
                                         QStringLiteral("Size of the large configuration, MB (20)."),
                                         QStringLiteral("mb"));
    const QCommandLineOption optionSocketDir(
        QStringLiteral("socket-dir"), QStringLiteral("A private socket folder (passed on to the view)."),
        QStringLiteral("dir"));
    const QCommandLineOption optionListRules(QStringLiteral("list-rules"),
                                             QStringLiteral("Print every rule, its id and what it checks."));
    const QCommandLineOption optionAsView(QStringLiteral("as-view"),
                                          QStringLiteral("Play a view for a dialog."));
    // The dialog's launch arguments, for --as-view.
    const QCommandLineOption optionClient(QStringLiteral("client"), QStringLiteral("(as view) client id."),
                                          QStringLiteral("id"));
    const QCommandLineOption optionParent(
        QStringLiteral("parent"), QStringLiteral("(as view) the dialog's window."), QStringLiteral("id"));
    const QCommandLineOption optionKey(QStringLiteral("launch-key"),
                                       QStringLiteral("(as view) launch block key."), QStringLiteral("key"));
    const QCommandLineOption optionReport(QStringLiteral("report"),
                                          QStringLiteral("(as view) write the rule lines to FILE "
                                                         "(default $MATERIALLIB_CONFORMANCE_REPORT)."),
                                          QStringLiteral("file"));
    const QCommandLineOption optionRefused(
        QStringLiteral("refused-delete"),
        QStringLiteral("(as view) a project material id the host refuses to delete "
                       "(default $MATERIALLIB_CONFORMANCE_REFUSED)."),
        QStringLiteral("id"));
    // The parser knows only the options added to it, so this has to come before anything that
    // parses or prints the help.
    parser.addOptions({optionJunit, optionEnv, optionExpect, optionStart, optionReply, optionLarge,
                       optionSocketDir, optionListRules, optionAsView, optionClient, optionParent, optionKey,
                       optionReport, optionRefused});
    parser.addPositionalArgument(QStringLiteral("program"),
                                 QStringLiteral("The view program and its arguments."));
    // Comes before QGuiApplication is constructed, because that ends the program when no display
    // can be opened.
    ml::apps::AnswerHelpOrVersion(argc, argv, parser, QStringLiteral("materiallib-conformance"));
    // Needs no display either; the session options do.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    {
        // Scanned by hand because the parser has not parsed yet. The scan stops at "--", so in "--
        // VIEW --list-rules" the option is left to the view.
        if (std::strcmp(argv[i], "--list-rules") == 0)
        {
            return ListRules();
        }
    }

    // Takes Qt's own options, such as -platform, out of the arguments; parsing
    // QCoreApplication::arguments() afterwards keeps them from counting as unknown.
    QGuiApplication app(argc, argv);
    ml::apps::SetProgramIdentity(QStringLiteral("materiallib-conformance"));
    // A dialog may pass launch options newer than this kit; playing the view, they are noted
    // and ignored rather than ending the session.
    if (!parser.parse(QCoreApplication::arguments()))
    {
        // Looked up in the raw arguments, as the parse has just failed.
        const bool bAsView = QCoreApplication::arguments().contains(QStringLiteral("--parent")) ||
                             QCoreApplication::arguments().contains(QStringLiteral("--as-view"));
        // Without unknown names the failure has another cause, such as a missing value, and that
        // is fatal for a view too: "--as-view --newer" goes on, while "--as-view --junit" with no
        // file ends with 2.
        if (!bAsView || parser.unknownOptionNames().isEmpty())
        {
            std::fprintf(stderr, "materiallib-conformance: %s\n", qPrintable(parser.errorText()));
            return 2;
        }
        // The parser keeps the known options it met beside the unknown ones, so the values read
        // below are still there.
        std::fprintf(stderr, "conformance: ignoring %s\n",
                     qPrintable(parser.unknownOptionNames().join(QLatin1Char(' '))));
    }
    // parse() only records the help option and does not act on it as process() would. showHelp
    // ends the process and does not return.
    if (parser.isSet(QStringLiteral("help")))
    {
        parser.showHelp(0);
    }

    ml::kit::CRuleReport report;
    // --parent alone is enough, as a dialog passes its launch arguments but not --as-view. This
    // branch returns before the positional arguments are looked at, so stray ones, such as the
    // value of an ignored option, do no harm.
    if (parser.isSet(optionAsView) || parser.isSet(optionParent))
    {
        ml::kit::CViewOptions options;
        options.strClient = parser.value(optionClient);
        options.strParent = parser.value(optionParent);
        options.strLaunchKey = parser.value(optionKey);
        options.strSocketDir = parser.value(optionSocketDir);
        // isSet decides, not the text: an empty value given on the command line still overrides
        // the environment variable. The same holds for the report below.
        options.strRefused = parser.isSet(optionRefused)
                                 ? parser.value(optionRefused)
                                 : qEnvironmentVariable("MATERIALLIB_CONFORMANCE_REFUSED");
        options.strReport = parser.isSet(optionReport)
                                ? parser.value(optionReport)
                                : qEnvironmentVariable("MATERIALLIB_CONFORMANCE_REPORT");
        // Here emptiness decides, so an empty --junit value falls back to the environment as well.
        QString strJunit = parser.value(optionJunit);
        if (strJunit.isEmpty())
        {
            strJunit = qEnvironmentVariable("MATERIALLIB_CONFORMANCE_JUNIT");
        }
        // Run has to finish before the JUnit file is written, since it fills the report.
        const int nResult = ml::kit::CViewSide(options).Run(report);
        if (!strJunit.isEmpty())
        {
            report.WriteJunit(strJunit, QStringLiteral("materiallib-conformance.host"));
        }
        return nResult;
    }

    const QStringList listPositional = parser.positionalArguments();
    if (listPositional.isEmpty())
    {
        std::fprintf(stderr, "materiallib-conformance: name the view program to check\n");
        return 2;
    }
    ml::kit::CDialogOptions options;
    // The first positional argument is the program and the rest are its own: "-- view -a b" gives
    // "view" with the arguments "-a" and "b". The "--" keeps the parser from taking "-a" as an
    // option of this program.
    options.strProgram = listPositional.first();
    options.listArgs = listPositional.mid(1);
    // values() returns one entry per occurrence: "--view-env A=1 --view-env B=2" gives two, each
    // still an unsplit NAME=VALUE pair.
    options.listViewEnv = parser.values(optionEnv);
    options.listExpected = parser.values(optionExpect);
    options.strSocketDir = parser.value(optionSocketDir);
    // Assigned only when given, so that otherwise the default set in CDialogOptions stands; the
    // same goes for the next two options.
    if (parser.isSet(optionStart))
    {
        options.nStartTimeoutMs = parser.value(optionStart).toInt();
    }
    if (parser.isSet(optionReply))
    {
        options.nReplyTimeoutMs = parser.value(optionReply).toInt();
    }
    if (parser.isSet(optionLarge))
    {
        // Kept within 1 to 200: 500 becomes 200, and 0 becomes 1, as does text that is no number,
        // because toInt gives 0 for it.
        options.nLargeConfigMb = qBound(1, parser.value(optionLarge).toInt(), 200);
    }
    ml::kit::CDialogSide(options).Run(report);
    // Written as UTF-8 whatever the locale. Only the report goes to standard output; error
    // messages go to standard error.
    std::fputs(report.Text().toUtf8().constData(), stdout);
    // Standard output is buffered when it is a pipe or a file; flushing puts the report out before
    // the error message that may follow.
    std::fflush(stdout);
    // The file is written only when asked for. A failed write outranks the verdict: with two
    // failed rules and an unwritable file the status is 2, not 1.
    if (parser.isSet(optionJunit) &&
        !report.WriteJunit(parser.value(optionJunit), QStringLiteral("materiallib-conformance.view")))
    {
        std::fprintf(stderr, "materiallib-conformance: cannot write %s\n",
                     parser.value(optionJunit).toUtf8().constData());
        return 2;
    }
    // The count itself would not do as a status: Unix keeps only its low 8 bits, so 256 failures
    // would read as 0.
    return report.Failures() == 0 ? 0 : 1;
}
