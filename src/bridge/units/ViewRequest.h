#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

namespace ml
{
struct CViewRequest
{
    QString strType;
    QString strParameter;
};

// Reads a view request out of exactly these bytes (UTF-8). False when they are no JSON object;
// a missing or non-string "MessageType" or "ParameterStr" reads as the empty text.
bool DecodeViewRequest(const QByteArray& bytes, CViewRequest& request);

// The dialog message {"MessageType", "Parameter1", "Parameter2"}, without empty parameters.
QString EncodeDialogMessage(const QString& strMessageType, const QString& strParameter1,
                            const QString& strParameter2);
// The same as UTF-8 bytes; the second form takes a second parameter that is UTF-8 already.
std::vector<char> EncodeDialogMessageBytes(const QString& strMessageType, const QString& strParameter1,
                                           const QString& strParameter2);
std::vector<char> EncodeDialogMessageBytes(const QString& strMessageType, const QString& strParameter1,
                                           const QByteArray& baParameter2);

} // namespace ml
