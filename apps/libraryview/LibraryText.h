#pragma once

// A library's JSON text read into an object, and what went wrong when it cannot be: a broken
// library says so, with the parser's reason and where it stopped, instead of showing as empty.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace ml::view
{
// The object of the text; an empty text is no library and no error. strError is empty when the
// text was read, else the reason in plain words ("unterminated object at offset 12").
QJsonObject ParseLibraryText(const QByteArray& bytes, QString& strError);
} // namespace ml::view
