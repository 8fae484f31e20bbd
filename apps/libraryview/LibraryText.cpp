#include "LibraryText.h"

#include <cstring>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVector>

namespace ml::view
{
QJsonObject ParseLibraryText(const QByteArray& bytes, QString& strError)
{
    strError.clear();
    if (bytes.trimmed().isEmpty())
    {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
    {
        strError = QCoreApplication::translate("ml::view::CLibraryView", "%1 at offset %2")
                       .arg(error.errorString())
                       .arg(error.offset);
        return {};
    }
    if (!document.isObject())
    {
        strError = QCoreApplication::translate("ml::view::CLibraryView", "it holds no library object");
        return {};
    }
    return document.object();
}

namespace
{
const QLatin1String kInstances("instances");

// The scanner below only finds where the top-level "instances" elements start and end; the
// JSON parser still reads every byte (the other members, each element), so nothing it would
// refuse is taken. Whatever the scanner cannot follow goes the whole-text way.
struct CSpan
{
    int nBegin = 0;
    int nEnd = 0;
};

int SkipSpace(const QByteArray& bytes, int n)
{
    while (n < bytes.size() && (bytes[n] == ' ' || bytes[n] == '\t' || bytes[n] == '\n' || bytes[n] == '\r'))
    {
        ++n;
    }
    return n;
}

// Past the string that starts at n, or -1.
int SkipString(const QByteArray& bytes, int n)
{
    for (++n; n < bytes.size(); ++n)
    {
        if (bytes[n] == '\\')
        {
            ++n;
        }
        else if (bytes[n] == '"')
        {
            return n + 1;
        }
    }
    return -1;
}

// Past the value that starts at n (brackets counted, strings skipped), or -1.
int SkipValue(const QByteArray& bytes, int n)
{
    if (n >= bytes.size())
    {
        return -1;
    }
    if (bytes[n] == '"')
    {
        return SkipString(bytes, n);
    }
    if (bytes[n] == '{' || bytes[n] == '[')
    {
        int nDepth = 0;
        while (n < bytes.size())
        {
            const char ch = bytes[n];
            if (ch == '"')
            {
                n = SkipString(bytes, n);
                if (n < 0)
                {
                    return -1;
                }
                continue;
            }
            if (ch == '{' || ch == '[')
            {
                ++nDepth;
            }
            else if ((ch == '}' || ch == ']') && --nDepth == 0)
            {
                return n + 1;
            }
            ++n;
        }
        return -1;
    }
    const int nStart = n;
    while (n < bytes.size() && std::strchr(",]} \t\r\n", bytes[n]) == nullptr)
    {
        ++n;
    }
    return n > nStart ? n : -1;
}

// The span of the top-level "instances" array and of each of its elements; false when the text
// is not the plain shape this follows (or has no such array).
bool FindInstances(const QByteArray& bytes, CSpan& spanArray, QVector<CSpan>& vecElements)
{
    bool bFound = false;
    int n = SkipSpace(bytes, 0);
    if (n >= bytes.size() || bytes[n] != '{')
    {
        return false;
    }
    n = SkipSpace(bytes, n + 1);
    while (n < bytes.size() && bytes[n] != '}')
    {
        const int nKeyEnd = bytes[n] == '"' ? SkipString(bytes, n) : -1;
        if (nKeyEnd < 0)
        {
            return false;
        }
        const QByteArray key = bytes.mid(n + 1, nKeyEnd - n - 2);
        n = SkipSpace(bytes, nKeyEnd);
        if (key.contains('\\') || n >= bytes.size() || bytes[n] != ':')
        {
            return false;
        }
        n = SkipSpace(bytes, n + 1);
        if (key == "instances" && n < bytes.size() && bytes[n] == '[')
        {
            if (bFound)
            {
                return false;
            }
            bFound = true;
            spanArray.nBegin = n;
            n = SkipSpace(bytes, n + 1);
            while (n < bytes.size() && bytes[n] != ']')
            {
                const int nEnd = SkipValue(bytes, n);
                if (nEnd < 0)
                {
                    return false;
                }
                vecElements.push_back(CSpan{n, nEnd});
                n = SkipSpace(bytes, nEnd);
                if (n < bytes.size() && bytes[n] == ',')
                {
                    // A comma before the end is no JSON.
                    n = SkipSpace(bytes, n + 1);
                    if (n < bytes.size() && bytes[n] == ']')
                    {
                        return false;
                    }
                }
                else if (n >= bytes.size() || bytes[n] != ']')
                {
                    return false;
                }
            }
            if (n >= bytes.size())
            {
                return false;
            }
            spanArray.nEnd = ++n;
        }
        else
        {
            n = SkipValue(bytes, n);
            if (n < 0)
            {
                return false;
            }
        }
        n = SkipSpace(bytes, n);
        if (n < bytes.size() && bytes[n] == ',')
        {
            n = SkipSpace(bytes, n + 1);
            if (n < bytes.size() && bytes[n] == '}')
            {
                return false;
            }
        }
        else if (n >= bytes.size() || bytes[n] != '}')
        {
            return false;
        }
    }
    return bFound && n < bytes.size();
}

// The whole text as one object: for the error's offset, and for shapes the scanner leaves.
QJsonObject ReadWhole(const QByteArray& bytes, QString& strError, const MaterialVisitor& fnMaterial)
{
    QJsonObject jsonLibrary = ParseLibraryText(bytes, strError);
    const QJsonArray arrayInstances = jsonLibrary.value(kInstances).toArray();
    jsonLibrary.remove(kInstances);
    for (const QJsonValue& value : arrayInstances)
    {
        if (value.isObject())
        {
            const QJsonObject jsonMaterial = value.toObject();
            const QByteArray bytesMaterial = QJsonDocument(jsonMaterial).toJson(QJsonDocument::Compact);
            fnMaterial(bytesMaterial, 0, bytesMaterial.size(), MaterialFieldsOf(jsonMaterial));
        }
    }
    return jsonLibrary;
}
} // namespace

QJsonObject ReadLibraryText(const QByteArray& bytes, QString& strError, const MaterialVisitor& fnMaterial,
                            const std::function<void(int nCount)>& fnCount)
{
    strError.clear();
    CSpan spanArray;
    QVector<CSpan> vecElements;
    if (!FindInstances(bytes, spanArray, vecElements))
    {
        return ReadWhole(bytes, strError, fnMaterial);
    }
    QJsonObject jsonLibrary =
        ParseLibraryText(bytes.left(spanArray.nBegin) + "[]" + bytes.mid(spanArray.nEnd), strError);
    if (!strError.isEmpty())
    {
        return ReadWhole(bytes, strError, [](const QByteArray&, int, int, const CMaterialFields&) {});
    }
    jsonLibrary.remove(kInstances);
    if (fnCount)
    {
        fnCount(vecElements.size());
    }
    CMaterialFields fields;
    for (const CSpan& span : qAsConst(vecElements))
    {
        const int nLength = span.nEnd - span.nBegin;
        // Plain material text is read as it stands; the parser reads whatever that reader leaves.
        if (ReadMaterialFields(bytes.constData() + span.nBegin, nLength, fields))
        {
            fnMaterial(bytes, span.nBegin, nLength, fields);
            continue;
        }
        const QByteArray bytesElement = bytes.mid(span.nBegin, nLength);
        // Elements that are no object are skipped as before, but must still be JSON.
        const bool bObject = bytesElement.startsWith('{');
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(bObject ? bytesElement : "[" + bytesElement + "]", &error);
        if (error.error != QJsonParseError::NoError)
        {
            // The whole text tells the offset in it; the element's own error stands if it cannot.
            ReadWhole(bytes, strError, [](const QByteArray&, int, int, const CMaterialFields&) {});
            if (strError.isEmpty())
            {
                strError = QCoreApplication::translate("ml::view::CLibraryView", "%1 at offset %2")
                               .arg(error.errorString())
                               .arg(span.nBegin + error.offset);
            }
            return {};
        }
        if (bObject)
        {
            fnMaterial(bytes, span.nBegin, nLength, MaterialFieldsOf(document.object()));
        }
    }
    return jsonLibrary;
}
} // namespace ml::view
