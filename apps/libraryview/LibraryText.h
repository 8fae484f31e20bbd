#pragma once

// A library's JSON text read into an object, and what went wrong when it cannot be: a broken
// library says so, with the parser's reason and where it stopped, instead of showing as empty.

#include "MaterialFields.h"

#include <functional>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace ml::view
{
// The object of the text; an empty text is no library and no error. strError is empty when the
// text was read, else the reason in plain words ("unterminated object at offset 12").
QJsonObject ParseLibraryText(const QByteArray& bytes, QString& strError);

// Each object of an "instances" element: its place among the elements (from 0), its text, as
// the nLength bytes from nBegin of bytesText (the library's whole text, shared, or the
// material's own compact text), and its fields. A large library is read by a few readers on
// threads of their own at once: the visitor is then called for different elements at the same
// time; nReader tells which reader calls (from 0), so that a visitor can keep a state per reader.
using MaterialVisitor = std::function<void(int nReader, int nIndex, const QByteArray& bytesText, int nBegin,
                                           int nLength, const CMaterialFields& fields)>;
// How many elements there are (every index is below it) and how many readers read them.
using CountVisitor = std::function<void(int nCount, int nReaders)>;

// As ParseLibraryText, but the library's materials go to fnMaterial instead of into the object
// returned (which keeps the library's other members): a library of many materials is never held
// as one object. On an error fnMaterial may have been called for some materials already; they
// are to be dropped. fnCount, when given, hears the counts before the first call; it is not
// called when the text cannot be read.
QJsonObject ReadLibraryText(const QByteArray& bytes, QString& strError, const MaterialVisitor& fnMaterial,
                            const CountVisitor& fnCount = {});
} // namespace ml::view
