/*
 * Turns one line of the automation script into a CScriptStep without running anything.
 * ParseScriptLine passes over blank lines and comments, has SplitScriptWords cut the rest into
 * words, takes the first word as the command and lets that command's branch check the arguments
 * and fill the step. Refusals go through Fail, which leaves a reason for the caller. Nothing is
 * kept between calls, and a step's contents count only after a true result.
 */
#include "ScriptLine.h"

namespace ml::view
{
namespace
{
// Accepts both scales, 0..1 and 0..255; the caller decides which one is meant once it has read all
// three channels. The text "nan" parses as a number but fails the range comparisons, so it is
// refused too.
bool ReadColorChannel(const QString& strWord, double& dValue)
{
    bool bOk = false;
    dValue = strWord.toDouble(&bOk);
    return bOk && dValue >= 0.0 && dValue <= 255.0;
}

// Returns false every time, so that a branch can set the reason and leave in one return statement.
bool Fail(QString& strError, const QString& strReason)
{
    strError = strReason;
    return false;
}
} // namespace

// One pass with two flags: bQuoted holds between quotes, bInWord from the start of a word until
// the blank after it. The line rename project "Old Oak" Elm gives four words: rename, project, Old
// Oak and Elm. After a false result listWords may still hold the words finished before the open
// quote.
bool SplitScriptWords(const QString& strLine, QStringList& listWords, QString& strError)
{
    listWords.clear();
    QString strWord;
    bool bInWord = false;
    bool bQuoted = false;
    for (const QChar ch : strLine)
    {
        if (bQuoted)
        {
            if (ch == QLatin1Char('"'))
            {
                // A closing quote does not end the word, only a blank or the end of the line does.
                // So cloud:"my id" is the single word cloud:my id.
                bQuoted = false;
            }
            else
            {
                strWord += ch;
            }
        }
        else if (ch == QLatin1Char('"'))
        {
            bQuoted = true;
            // Set although strWord may stay empty: a pair of quotes with nothing inside is still
            // an argument and has to be counted as one.
            bInWord = true;
        }
        else if (ch.isSpace())
        {
            // Of several blanks in a row only the first ends a word; without the flag the others
            // would add empty words.
            if (bInWord)
            {
                listWords << strWord;
                strWord.clear();
                bInWord = false;
            }
        }
        else
        {
            strWord += ch;
            bInWord = true;
        }
    }
    if (bQuoted)
    {
        return Fail(strError, QStringLiteral("unclosed quote"));
    }
    // The last word has no blank after it, so the loop has not stored it yet.
    if (bInWord)
    {
        listWords << strWord;
    }
    return true;
}

bool IsLibraryWord(const QString& strWord)
{
    if (strWord == QLatin1String("system") || strWord == QLatin1String("favorite") ||
        strWord == QLatin1String("project"))
    {
        return true;
    }
    // The prefix has 6 characters, so a size above 6 means an id of at least one: "cloud:a"
    // passes, "cloud:" does not. The id's characters are not checked.
    return strWord.startsWith(QLatin1String("cloud:")) && strWord.size() > 6;
}

// Command words are compared exactly, capitals included. A refused line may leave some fields
// filled, for example nMs of a wait that is too long, so the step is to be read only after true.
bool ParseScriptLine(const QString& strLine, CScriptStep& step, QString& strError)
{
    // Clears what an earlier line left in a reused step, and makes Skip the result of the early
    // return below.
    step = CScriptStep();
    const QString strTrimmed = strLine.trimmed();
    // A # starts a comment only as the first character; later in the line it is part of a word.
    if (strTrimmed.isEmpty() || strTrimmed.startsWith(QLatin1Char('#')))
    {
        return true;
    }
    QStringList listWords;
    if (!SplitScriptWords(strTrimmed, listWords, strError))
    {
        return false;
    }
    // The trimmed line holds at least one character that is not blank, so there is a first word to
    // take. From here on index 0 is the first argument, and nArgs does not count the command.
    const QString strCommand = listWords.takeFirst();
    const int nArgs = listWords.size();
    // The branches check the count before they call listWords.at(), which needs an index that
    // exists.
    const auto expectArgs = [&](int nWanted, const char* szUsage) {
        if (nArgs != nWanted)
        {
            return Fail(strError, QStringLiteral("usage: %1").arg(QLatin1String(szUsage)));
        }
        return true;
    };
    // Besides checking the library word this fills strLibrary and strName, so its callers set only
    // the command and what is special to it. value() gives an empty string for a missing word, so
    // a short list does no harm here.
    const auto needProject = [&](const char* szUsage) {
        if (listWords.value(0) != QLatin1String("project"))
        {
            return Fail(strError, QStringLiteral("usage: %1").arg(QLatin1String(szUsage)));
        }
        step.strLibrary = listWords.at(0);
        step.strName = listWords.value(1);
        return true;
    };

    if (strCommand == QLatin1String("add") || strCommand == QLatin1String("favorite"))
    {
        const bool bAdd = strCommand == QLatin1String("add");
        const char* szUsage =
            bAdd ? "add system|favorite|cloud:<id> <name>" : "favorite system|project|cloud:<id> <name>";
        if (!expectArgs(2, szUsage))
        {
            return false;
        }
        const QString& strLibrary = listWords.at(0);
        // Each of the two commands refuses one library word: add refuses project, favorite refuses
        // favorite. A cloud:<id> passes for both.
        const bool bAllowed =
            IsLibraryWord(strLibrary) && strLibrary != QLatin1String(bAdd ? "project" : "favorite");
        if (!bAllowed)
        {
            return Fail(strError, QStringLiteral("usage: %1").arg(QLatin1String(szUsage)));
        }
        step.eCommand = bAdd ? EScriptCommand::Add : EScriptCommand::Favorite;
        step.strLibrary = strLibrary;
        step.strName = listWords.at(1);
        return true;
    }
    if (strCommand == QLatin1String("unfavorite"))
    {
        if (!expectArgs(1, "unfavorite <name>"))
        {
            return false;
        }
        step.eCommand = EScriptCommand::Unfavorite;
        // The line carries just a name; the library is filled in so that the step has the same
        // shape as those of the other commands.
        step.strLibrary = QStringLiteral("favorite");
        step.strName = listWords.at(0);
        return true;
    }
    if (strCommand == QLatin1String("rename"))
    {
        const char* szUsage = "rename project <name> <new name>";
        if (!expectArgs(3, szUsage) || !needProject(szUsage))
        {
            return false;
        }
        step.eCommand = EScriptCommand::Rename;
        step.strText = listWords.at(2);
        return true;
    }
    if (strCommand == QLatin1String("duplicate") || strCommand == QLatin1String("delete"))
    {
        const bool bDuplicate = strCommand == QLatin1String("duplicate");
        const char* szUsage = bDuplicate ? "duplicate project <name>" : "delete project <name>";
        if (!expectArgs(2, szUsage) || !needProject(szUsage))
        {
            return false;
        }
        step.eCommand = bDuplicate ? EScriptCommand::Duplicate : EScriptCommand::Delete;
        return true;
    }
    if (strCommand == QLatin1String("edit"))
    {
        const char* szUsage = "edit project <name> color <r> <g> <b> | edit project <name> roughness <v>";
        // The shortest form has 4 arguments, so at(2) exists below. The exact count is tested
        // together with the property: color with a single number matches neither branch and ends
        // in the usage text.
        if (nArgs < 4 || !needProject(szUsage))
        {
            return Fail(strError, QStringLiteral("usage: %1").arg(QLatin1String(szUsage)));
        }
        const QString& strProperty = listWords.at(2);
        if (strProperty == QLatin1String("color") && nArgs == 6)
        {
            double aChannels[3] = {};
            bool bBytes = false;
            for (int i = 0; i < 3; ++i)
            {
                if (!ReadColorChannel(listWords.at(3 + i), aChannels[i]))
                {
                    return Fail(strError, QStringLiteral("colour channels are numbers 0..1 (or 0..255)"));
                }
                // One channel above 1 puts all three on the byte scale: 255 128 0 becomes about
                // 1.0, 0.5 and 0.0. With 1 1 1 the scale stays 1 and the colour is white, while 2
                // 1 1 is almost black, since its ones are divided by 255 as well.
                bBytes = bBytes || aChannels[i] > 1.0;
            }
            const double dScale = bBytes ? 255.0 : 1.0;
            step.eCommand = EScriptCommand::EditColor;
            step.color.setRgbF(aChannels[0] / dScale, aChannels[1] / dScale, aChannels[2] / dScale);
            return true;
        }
        if (strProperty == QLatin1String("roughness") && nArgs == 4)
        {
            bool bOk = false;
            step.dValue = listWords.at(3).toDouble(&bOk);
            if (!bOk || step.dValue < 0.0 || step.dValue > 1.0)
            {
                return Fail(strError, QStringLiteral("roughness is a number 0..1"));
            }
            step.eCommand = EScriptCommand::EditRoughness;
            return true;
        }
        return Fail(strError, QStringLiteral("usage: %1").arg(QLatin1String(szUsage)));
    }
    if (strCommand == QLatin1String("apply"))
    {
        const char* szUsage = "apply project <name> [apply|confirm]";
        if ((nArgs != 2 && nArgs != 3) || !needProject(szUsage))
        {
            return Fail(strError, QStringLiteral("usage: %1").arg(QLatin1String(szUsage)));
        }
        // A missing third word means apply, so strText names the type in every Apply step and its
        // reader needs no default.
        step.strText = nArgs == 3 ? listWords.at(2) : QStringLiteral("apply");
        if (step.strText != QLatin1String("apply") && step.strText != QLatin1String("confirm"))
        {
            return Fail(strError, QStringLiteral("usage: %1").arg(QLatin1String(szUsage)));
        }
        step.eCommand = EScriptCommand::Apply;
        return true;
    }
    if (strCommand == QLatin1String("wait"))
    {
        if (!expectArgs(1, "wait <ms>"))
        {
            return false;
        }
        bool bOk = false;
        // toInt also fails for fractions and for numbers too large for an int, so "1.5" is refused
        // just as a word is. Both limits are allowed, 0 and 600000.
        step.nMs = listWords.at(0).toInt(&bOk);
        if (!bOk || step.nMs < 0 || step.nMs > kMaxScriptWaitMs)
        {
            return Fail(strError, QStringLiteral("wait takes 0..%1 milliseconds").arg(kMaxScriptWaitMs));
        }
        step.eCommand = EScriptCommand::Wait;
        return true;
    }
    if (strCommand == QLatin1String("expect") || strCommand == QLatin1String("absent") ||
        strCommand == QLatin1String("select"))
    {
        const char* szUsage = strCommand == QLatin1String("expect")   ? "expect <library> <name>"
                              : strCommand == QLatin1String("absent") ? "absent <library> <name>"
                                                                      : "select <library> <name>";
        if (!expectArgs(2, szUsage))
        {
            return false;
        }
        // Only the form of the library word is checked. Whether that library or the named material
        // exists is not looked up while parsing.
        if (!IsLibraryWord(listWords.at(0)))
        {
            return Fail(strError, QStringLiteral("unknown library %1").arg(listWords.at(0)));
        }
        step.eCommand = strCommand == QLatin1String("expect")   ? EScriptCommand::Expect
                        : strCommand == QLatin1String("absent") ? EScriptCommand::Absent
                                                                : EScriptCommand::Select;
        step.strLibrary = listWords.at(0);
        step.strName = listWords.at(1);
        return true;
    }
    if (strCommand == QLatin1String("screenshot"))
    {
        if (!expectArgs(1, "screenshot <path>"))
        {
            return false;
        }
        step.eCommand = EScriptCommand::Screenshot;
        step.strText = listWords.at(0);
        return true;
    }
    if (strCommand == QLatin1String("close"))
    {
        if (!expectArgs(0, "close"))
        {
            return false;
        }
        step.eCommand = EScriptCommand::Close;
        return true;
    }
    if (strCommand == QLatin1String("show"))
    {
        if (!expectArgs(1, "show <library>"))
        {
            return false;
        }
        if (!IsLibraryWord(listWords.at(0)))
        {
            return Fail(strError, QStringLiteral("unknown library %1").arg(listWords.at(0)));
        }
        step.eCommand = EScriptCommand::Show;
        step.strLibrary = listWords.at(0);
        return true;
    }
    if (strCommand == QLatin1String("search"))
    {
        // Text with blanks needs quotes: search red oak has two arguments and is refused, search
        // "red oak" has one. With no argument value(0) gives an empty text, the same step as for a
        // pair of empty quotes.
        if (nArgs > 1)
        {
            return Fail(strError, QStringLiteral("usage: search [<text>]"));
        }
        step.eCommand = EScriptCommand::Search;
        step.strText = listWords.value(0);
        return true;
    }
    if (strCommand == QLatin1String("locate"))
    {
        if (!expectArgs(2, "locate <library> <name> | locate button <action> | locate library <library>"))
        {
            return false;
        }
        // Three forms share the two arguments. After library the second word must be a library
        // word itself; after button, or after a library word, it is passed on unchecked.
        if (listWords.at(0) == QLatin1String("library") && !IsLibraryWord(listWords.at(1)))
        {
            return Fail(strError, QStringLiteral("unknown library %1").arg(listWords.at(1)));
        }
        if (listWords.at(0) != QLatin1String("button") && listWords.at(0) != QLatin1String("library") &&
            !IsLibraryWord(listWords.at(0)))
        {
            return Fail(strError, QStringLiteral("unknown library %1").arg(listWords.at(0)));
        }
        step.eCommand = EScriptCommand::Locate;
        // May hold button or library here, which are not library words: this field tells the
        // reader of the step which of the three forms was meant.
        step.strLibrary = listWords.at(0);
        step.strName = listWords.at(1);
        return true;
    }
    if (strCommand == QLatin1String("selectmore") || strCommand == QLatin1String("togglefavorite"))
    {
        const bool bMore = strCommand == QLatin1String("selectmore");
        const char* szUsage = bMore ? "selectmore <library> <name>" : "togglefavorite <library> <name>";
        if (!expectArgs(2, szUsage))
        {
            return false;
        }
        if (!IsLibraryWord(listWords.at(0)))
        {
            return Fail(strError, QStringLiteral("unknown library %1").arg(listWords.at(0)));
        }
        step.eCommand = bMore ? EScriptCommand::SelectMore : EScriptCommand::ToggleFavorite;
        step.strLibrary = listWords.at(0);
        step.strName = listWords.at(1);
        return true;
    }
    if (strCommand == QLatin1String("askdelete"))
    {
        const char* szUsage = "askdelete project <name>";
        if (!expectArgs(2, szUsage) || !needProject(szUsage))
        {
            return false;
        }
        step.eCommand = EScriptCommand::AskDelete;
        return true;
    }
    if (strCommand == QLatin1String("starred"))
    {
        const char* szUsage = "starred <library> <name> yes|no";
        if (!expectArgs(3, szUsage))
        {
            return false;
        }
        // With the third word checked here, strText is yes or no in every Starred step, and no
        // other spelling gets through.
        if (!IsLibraryWord(listWords.at(0)) ||
            (listWords.at(2) != QLatin1String("yes") && listWords.at(2) != QLatin1String("no")))
        {
            return Fail(strError, QStringLiteral("usage: %1").arg(QLatin1String(szUsage)));
        }
        step.eCommand = EScriptCommand::Starred;
        step.strLibrary = listWords.at(0);
        step.strName = listWords.at(1);
        step.strText = listWords.at(2);
        return true;
    }
    if (strCommand == QLatin1String("notice") || strCommand == QLatin1String("hint"))
    {
        if (nArgs > 1)
        {
            return Fail(strError, QStringLiteral("usage: %1 [<text>]").arg(strCommand));
        }
        step.eCommand = strCommand == QLatin1String("notice") ? EScriptCommand::Notice : EScriptCommand::Hint;
        // Left out, the text is empty and the line is still valid, unlike title, which insists on
        // its text.
        step.strText = listWords.value(0);
        return true;
    }
    if (strCommand == QLatin1String("title"))
    {
        if (!expectArgs(2, "title <library> <text>"))
        {
            return false;
        }
        if (!IsLibraryWord(listWords.at(0)))
        {
            return Fail(strError, QStringLiteral("unknown library %1").arg(listWords.at(0)));
        }
        step.eCommand = EScriptCommand::Title;
        step.strLibrary = listWords.at(0);
        // The text goes to strText and strName stays empty, since it is not the name of a
        // material.
        step.strText = listWords.at(1);
        return true;
    }
    if (strCommand == QLatin1String("retry") || strCommand == QLatin1String("settle"))
    {
        if (!expectArgs(0, strCommand == QLatin1String("retry") ? "retry" : "settle"))
        {
            return false;
        }
        step.eCommand = strCommand == QLatin1String("retry") ? EScriptCommand::Retry : EScriptCommand::Settle;
        return true;
    }
    // Reached when no branch knew the word, which includes a known one in other capitals, such as
    // Add.
    return Fail(strError, QStringLiteral("unknown command %1").arg(strCommand));
}
} // namespace ml::view
