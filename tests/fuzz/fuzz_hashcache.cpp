// The texture hash cache file as a later session reads it: whatever the file holds, the cache
// keeps at most its bound of entries, and what it writes back reads back to the same entries.
//
// Input: a flags byte (bit 0: the file starts with its header), then lines; a line whose first
// byte is odd gets its check appended, so that most lines reach the parsing behind the check.

#include "FuzzSupport.h"
#include "HashCache.h"

#include <algorithm>
#include <xxhash.h>

#include <QList>

namespace
{
QList<QByteArray> SortedLines(const QByteArray& text)
{
    QList<QByteArray> listLines = text.split('\n');
    std::sort(listLines.begin(), listLines.end());
    return listLines;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    mlfuzz::CInput input(pData, nSize);
    const std::uint8_t nFlags = input.Byte();
    QByteArray content =
        (nFlags & 1) != 0 ? QByteArrayLiteral("materiallib texture hashes 1\n") : QByteArray();
    for (const QByteArray& line : input.Rest().split('\n'))
    {
        if (!line.isEmpty() && (static_cast<std::uint8_t>(line.at(0)) & 1) != 0)
        {
            const QByteArray body = line.mid(1);
            content +=
                body + ' ' +
                QByteArray::number(static_cast<qulonglong>(XXH3_64bits(body.constData(), body.size())), 16) +
                '\n';
        }
        else
        {
            content += line + '\n';
        }
    }
    const quillon::CHashCache cache = quillon::CHashCache::FromText(content);
    mlfuzz::Check(cache.SourceCount() <= 20000 && cache.CopyCount() <= 20000,
                  "the cache stays within its bound");
    const QByteArray text = cache.Text();
    const quillon::CHashCache again = quillon::CHashCache::FromText(text);
    mlfuzz::Check(again.SourceCount() == cache.SourceCount() && again.CopyCount() == cache.CopyCount(),
                  "every entry written is read back");
    mlfuzz::Check(SortedLines(again.Text()) == SortedLines(text), "entries read back are the ones written");
    return 0;
}
