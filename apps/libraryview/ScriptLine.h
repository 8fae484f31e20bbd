#pragma once

// The automation script's line grammar (docs/view.md): parsing only, no effects.

#include <QColor>
#include <QString>
#include <QStringList>

namespace ml::view
{
enum class EScriptCommand
{
    Skip, // blank line or comment
    Add,
    Favorite,
    Unfavorite,
    Rename,
    Duplicate,
    Delete,
    EditColor,
    EditRoughness,
    Apply,
    Wait,
    Expect,
    Absent,
    Screenshot,
    Close,
    Show,
    Search,
    Locate,
    Select,
    SelectMore,     // adds a tile to the selection, as Ctrl+click
    ToggleFavorite, // the Favourite button, a toggle
    AskDelete,      // Delete: shows the confirmation, sends nothing
    Starred,        // a tile's star, strText "yes" or "no"
    Notice,         // what the grid or the notice bar says
    Hint,           // what the name field's hint says
    Title,          // a library's entry in the list
    Retry,          // the Retry button of a cloud library
    Settle,         // waits until libraries and previews have loaded
};

constexpr int kMaxScriptWaitMs = 10 * 60 * 1000;

struct CScriptStep
{
    EScriptCommand eCommand = EScriptCommand::Skip;
    QString strLibrary; // "system", "favorite", "project", "cloud:<id>" (locate: also "button")
    QString strName;
    QString strText; // new name, screenshot path, search text, operate type
    QColor color;
    double dValue = 0.0;
    int nMs = 0;
};

// Words separated by blanks; double quotes group words with blanks (no escapes inside).
// False and a reason for an unclosed quote.
bool SplitScriptWords(const QString& strLine, QStringList& listWords, QString& strError);
// False and a reason when the line is not in the grammar.
bool ParseScriptLine(const QString& strLine, CScriptStep& step, QString& strError);
// "system", "favorite", "project" or "cloud:<non-empty id>".
bool IsLibraryWord(const QString& strWord);
} // namespace ml::view
