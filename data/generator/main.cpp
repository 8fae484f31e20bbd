// Writes the sample system library and the sample cloud library into an output folder.

#include "CSampleDataWriter.h"

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes <folder>/MaterialLocal/ (the sample system library and its textures) and "
                       "<folder>/cloud-sample/ (a sample cloud library)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"),
                                 QStringLiteral("Output folder, created when missing."));
    // On --help or an unknown option process() prints its text and ends the program itself, so the
    // checks below see only the positional arguments.
    parser.process(app);
    const QStringList lstArguments = parser.positionalArguments();
    // An empty argument, as from an unset shell variable, is refused like a missing one, with exit
    // code 2.
    if (lstArguments.size() != 1 || lstArguments.front().isEmpty())
    {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }
    CSampleDataWriter writer(lstArguments.front());
    // The short circuit stops at the first failed library, so ErrorString() is read right after
    // the failure.
    if (!writer.WriteSystemLibrary() || !writer.WriteCloudLibrary())
    {
        std::fprintf(stderr, "mlsamplegen: %s\n", qPrintable(writer.ErrorString()));
        return 1;
    }
    return 0;
}
