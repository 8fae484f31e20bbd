#pragma once

// Shared glue of the fuzz targets: one offscreen application per process, scratch folders,
// and a view request handed to a window as the copy-data receiver hands it.

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

class QWidget;

namespace mlfuzz
{
// Creates the application on the offscreen platform, once; sets a private XDG_RUNTIME_DIR,
// a private TMPDIR and MATERIALLIB_LOCAL_DIR below a scratch folder first.
void EnsureApplication();
// A folder of this process below the scratch folder, created empty once.
QString ScratchFolder(const QString& strName);
// Removes everything inside the folder, keeping the folder.
void EmptyFolder(const QString& strFolder);
// Delivers the bytes to the window's nativeEvent as the Linux receiver does; the result.
bool DeliverCopyData(QWidget* pWindow, const QByteArray& bytes);
// A view request {"MessageType", "ParameterStr"} as UTF-8 bytes.
QByteArray ViewRequest(const QString& strType, const QString& strParameter);
// Aborts with the message when the condition fails, so libFuzzer keeps the input.
void Check(bool bCondition, const char* szWhat);

// Reads the input front to back: small numbers for choices, then the rest.
class CInput
{
public:
    CInput(const std::uint8_t* pData, std::size_t nSize)
        : m_pData(pData)
        , m_nSize(nSize)
    {
    }
    std::uint8_t Byte() { return m_nPos < m_nSize ? m_pData[m_nPos++] : 0; }
    // Up to nMax bytes, as many as the next byte says.
    QByteArray Chunk(std::size_t nMax);
    QByteArray Rest();
    bool Empty() const { return m_nPos >= m_nSize; }

private:
    const std::uint8_t* m_pData;
    std::size_t m_nSize;
    std::size_t m_nPos = 0;
};
} // namespace mlfuzz
