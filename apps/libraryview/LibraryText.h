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

// Each object of an "instances" element: its text, as the nLength bytes from nBegin of bytesText
// (the library's whole text, shared, or the material's own compact text), and its fields.
using MaterialVisitor =
    std::function<void(const QByteArray& bytesText, int nBegin, int nLength, const CMaterialFields& fields)>;

// As ParseLibraryText, but the library's materials go one at a time to fnMaterial instead of into
// the object returned (which keeps the library's other members): a library of many materials is
// never held as one object. On an error fnMaterial may have been called for some materials
// already; they are to be dropped.
// fnCount, when given, hears how many elements follow before the first (room can be made once).
QJsonObject ReadLibraryText(const QByteArray& bytes, QString& strError, const MaterialVisitor& fnMaterial,
                            const std::function<void(int nCount)>& fnCount = {});
} // namespace ml::view
