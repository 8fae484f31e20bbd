#pragma once

// Material names as base name plus optional "_<number>" suffix, and the choice of a free name.

#include <QMap>
#include <QString>
#include <QStringView>

namespace ml
{
// The suffix number of a text as QString::toInt reads it in base 10; false when it reads none.
bool ParseSuffixNumber(QStringView text, int& nNumber);

// Length of the base name of strName; writes the suffix number, 0 when the name has none.
int BaseNameLength(QStringView strName, int& nNumber);

// Splits the name into base name and suffix number; always writes both.
void SeparateName(const QString& strName, QString& strBaseName, int& nNumber);

// The walk over every registered name; CNameIndex gives the same answers without it.
// The name that a material wanting strName gets, given the names registered in mapNames (values).
// A free wanted number is kept (negative ones too); a taken one gives the lowest free number from 0.
// The result is always free: no registered name splits into its base (case-insensitively) and number.
QString GenerateNoRepeatName(const QString& strName, const QMap<QString, QString>& mapNames);

// Base "_<R>" with R in 1..nMax written without padding: R (the key of the name "_<R>"); else 0.
int UnderscoreNumber(QStringView base, int nMax);
} // namespace ml
