#include "LibraryText.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QThread>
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
QJsonObject ReadWhole(const QByteArray& bytes, QString& strError, const MaterialVisitor& fnMaterial,
                      const CountVisitor& fnCount)
{
    QJsonObject jsonLibrary = ParseLibraryText(bytes, strError);
    const QJsonArray arrayInstances = jsonLibrary.value(kInstances).toArray();
    jsonLibrary.remove(kInstances);
    if (fnCount && strError.isEmpty())
    {
        fnCount(arrayInstances.size(), 1);
    }
    for (int i = 0; i < arrayInstances.size(); ++i)
    {
        if (arrayInstances.at(i).isObject())
        {
            const QJsonObject jsonMaterial = arrayInstances.at(i).toObject();
            const QByteArray bytesMaterial = QJsonDocument(jsonMaterial).toJson(QJsonDocument::Compact);
            fnMaterial(0, i, bytesMaterial, 0, bytesMaterial.size(), MaterialFieldsOf(jsonMaterial));
        }
    }
    return jsonLibrary;
}

// Libraries of this many elements are read on several threads, at most this many.
constexpr int kParallelElements = 4096;
constexpr int kMaxReaders = 4;

// The first element of a range that the parser refuses, and why.
struct CElementError
{
    int nIndex = -1;
    QString strError;
};

// Reads the elements [nFrom, nTo); stops at the first one the parser refuses (or once
// nStopBefore, lowered by another reader's error, is reached).
void ReadElements(const QByteArray& bytes, const QVector<CSpan>& vecElements, int nReader, int nFrom, int nTo,
                  const MaterialVisitor& fnMaterial, std::atomic<int>& nStopBefore, CElementError& error)
{
    CMaterialFields fields;
    for (int i = nFrom; i < nTo && i < nStopBefore.load(std::memory_order_relaxed); ++i)
    {
        const CSpan& span = vecElements.at(i);
        const int nLength = span.nEnd - span.nBegin;
        // Plain material text is read as it stands; the parser reads whatever that reader leaves.
        if (ReadMaterialFields(bytes.constData() + span.nBegin, nLength, fields))
        {
            fnMaterial(nReader, i, bytes, span.nBegin, nLength, fields);
            continue;
        }
        const QByteArray bytesElement = bytes.mid(span.nBegin, nLength);
        // Elements that are no object are skipped as before, but must still be JSON.
        const bool bObject = bytesElement.startsWith('{');
        QJsonParseError errorParse;
        const QJsonDocument document =
            QJsonDocument::fromJson(bObject ? bytesElement : "[" + bytesElement + "]", &errorParse);
        if (errorParse.error != QJsonParseError::NoError)
        {
            error.nIndex = i;
            error.strError = QCoreApplication::translate("ml::view::CLibraryView", "%1 at offset %2")
                                 .arg(errorParse.errorString())
                                 .arg(span.nBegin + errorParse.offset);
            int nStop = nStopBefore.load();
            while (i < nStop && !nStopBefore.compare_exchange_weak(nStop, i))
            {
            }
            return;
        }
        if (bObject)
        {
            fnMaterial(nReader, i, bytes, span.nBegin, nLength, MaterialFieldsOf(document.object()));
        }
    }
}
} // namespace

QJsonObject ReadLibraryText(const QByteArray& bytes, QString& strError, const MaterialVisitor& fnMaterial,
                            const CountVisitor& fnCount)
{
    strError.clear();
    CSpan spanArray;
    QVector<CSpan> vecElements;
    if (!FindInstances(bytes, spanArray, vecElements))
    {
        return ReadWhole(bytes, strError, fnMaterial, fnCount);
    }
    QJsonObject jsonLibrary =
        ParseLibraryText(bytes.left(spanArray.nBegin) + "[]" + bytes.mid(spanArray.nEnd), strError);
    const auto ignore = [](int, int, const QByteArray&, int, int, const CMaterialFields&) {};
    if (!strError.isEmpty())
    {
        return ReadWhole(bytes, strError, ignore, {});
    }
    jsonLibrary.remove(kInstances);
    // Contiguous ranges, one per reader; this thread reads the first. Joined before the result.
    const int nElements = vecElements.size();
    const int nReaders =
        nElements >= kParallelElements ? std::clamp(QThread::idealThreadCount(), 1, kMaxReaders) : 1;
    if (fnCount)
    {
        fnCount(nElements, nReaders);
    }
    std::atomic<int> nStopBefore{nElements};
    std::vector<CElementError> vecErrors(static_cast<size_t>(nReaders));
    std::vector<std::thread> vecThreads;
    const auto from = [&](int nReader) { return int(qint64(nElements) * nReader / nReaders); };
    for (int nReader = 1; nReader < nReaders; ++nReader)
    {
        vecThreads.emplace_back(ReadElements, std::cref(bytes), std::cref(vecElements), nReader,
                                from(nReader), from(nReader + 1), std::cref(fnMaterial),
                                std::ref(nStopBefore), std::ref(vecErrors[size_t(nReader)]));
    }
    ReadElements(bytes, vecElements, 0, 0, from(1), fnMaterial, nStopBefore, vecErrors[0]);
    for (std::thread& thread : vecThreads)
    {
        thread.join();
    }
    // The first refused element in the text's order.
    for (const CElementError& error : vecErrors)
    {
        if (error.nIndex >= 0)
        {
            // The whole text tells the offset in it; the element's own error stands if it cannot.
            ReadWhole(bytes, strError, ignore, {});
            if (strError.isEmpty())
            {
                strError = error.strError;
            }
            return {};
        }
    }
    return jsonLibrary;
}
} // namespace ml::view
