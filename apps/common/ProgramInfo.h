#pragma once

class QCommandLineParser;
class QString;

namespace ml::apps
{
// Answers --help (-h, --help-all) and --version (-v) of a parser that has both options and ends
// the process, before the program constructs its QGuiApplication: neither needs a display.
// Returns when neither is asked for; options after "--" belong to another program.
void AnswerHelpOrVersion(int argc, char** argv, QCommandLineParser& parser, const QString& strName);

// Names the program and its version for the parser's own texts (after the application exists).
void SetProgramIdentity(const QString& strName);
} // namespace ml::apps
