/*
 * Gives a fuzz target its process-wide surroundings and the small tools it works with. The scratch
 * folder is made on first demand and everything else on disk hangs below it; EnsureApplication
 * points the environment there before it creates the application. ViewRequest and DeliverCopyData
 * form the path of a message into a window, CInput cuts the fuzz input into pieces, and Check
 * turns a broken expectation into an abort.
 */
#include "FuzzSupport.h"

#include "platform/CopyData.h"
#include "platform/QtCompat.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace mlfuzz
{
namespace
{
QString g_strScratch;

QString Scratch()
{
    if (g_strScratch.isEmpty())
    {
        QByteArray base = qgetenv("ML_FUZZ_SCRATCH");
        if (base.isEmpty())
        {
            base = "/tmp";
        }
        QByteArray pattern = base + "/ml-fuzz-XXXXXX";
        // mkdtemp replaces the X characters inside the array itself, so the pattern holds the real
        // path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
        {
            std::perror("mkdtemp");
            std::abort();
        }
        g_strScratch = QString::fromLocal8Bit(pattern);
        // The scratch folder goes with the process, also when libFuzzer exits it.
        std::atexit([] { QDir(g_strScratch).removeRecursively(); });
    }
    return g_strScratch;
}
} // namespace

void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr)
    {
        return;
    }
    // The environment has to be complete before the QApplication is constructed, since Qt picks
    // its platform plugin there.
    const QString strRuntime = ScratchFolder(QStringLiteral("runtime"));
    QFile::setPermissions(strRuntime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", strRuntime.toLocal8Bit());
    qputenv("TMPDIR", ScratchFolder(QStringLiteral("tmp")).toLocal8Bit());
    qputenv("MATERIALLIB_LOCAL_DIR", ScratchFolder(QStringLiteral("local")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No view program: the dialog shows its failure label, and nothing leaves the process.
    qputenv("MATERIALLIB_VIEW_PROGRAM", "/nonexistent/view-program");
    qputenv("MATERIALLIB_VIEW_START_TIMEOUT_MS", "1");
    qunsetenv("MATERIALLIB_CLOUD_URL");
    // QApplication keeps references to argc and argv for its whole life, hence the static storage.
    static int s_nArgc = 1;
    static char s_szName[] = "fuzz";
    static char* s_apArgv[] = {s_szName, nullptr};
    new QApplication(s_nArgc, s_apArgv);
}

QString ScratchFolder(const QString& strName)
{
    const QString strFolder = Scratch() + QLatin1Char('/') + strName;
    QDir().mkpath(strFolder);
    return strFolder;
}

void EmptyFolder(const QString& strFolder)
{
    QDir folder(strFolder);
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& strEntry : entries)
    {
        const QString strPath = folder.filePath(strEntry);
        // Owner rights come back first, because a folder without them could not be listed and
        // emptied. QFile::remove fails on a folder, which then goes recursively.
        QFile::setPermissions(strPath,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!QFile::remove(strPath))
        {
            QDir(strPath).removeRecursively();
        }
    }
}

// The window needs its native handle already. The returned bool tells whether the event was
// handled; nResult is not passed on.
bool DeliverCopyData(QWidget* pWindow, const QByteArray& bytes)
{
    ml::platform::CCopyDataMessage message;
    message.vecBytes.assign(bytes.constBegin(), bytes.constEnd());
    ml::NativeEventResult nResult = 0;
    return QWindowSystemInterface::handleNativeEvent(
        pWindow->windowHandle(), ml::platform::kLinuxCopyDataEventType, &message, &nResult);
}

QByteArray ViewRequest(const QString& strType, const QString& strParameter)
{
    QJsonObject request;
    request.insert(QStringLiteral("MessageType"), strType);
    request.insert(QStringLiteral("ParameterStr"), strParameter);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

void Check(bool bCondition, const char* szWhat)
{
    if (!bCondition)
    {
        std::fprintf(stderr, "fuzz check failed: %s\n", szWhat);
        std::abort();
    }
}

QByteArray CInput::Chunk(std::size_t nMax)
{
    std::size_t nLength = Byte();
    // The length byte is consumed before the rest is measured. With input 05 61 62 and nMax 255
    // the length is min(5, 255, 2) = 2; at the end of the input it is 0.
    nLength = std::min({nLength, nMax, m_nSize - std::min(m_nPos, m_nSize)});
    const QByteArray bytes(reinterpret_cast<const char*>(m_pData + m_nPos), static_cast<int>(nLength));
    m_nPos += nLength;
    return bytes;
}

QByteArray CInput::Rest()
{
    // Moves the position to the end, so a second call returns an empty array.
    const std::size_t nBegin = std::min(m_nPos, m_nSize);
    m_nPos = m_nSize;
    return QByteArray(reinterpret_cast<const char*>(m_pData + nBegin), static_cast<int>(m_nSize - nBegin));
}
} // namespace mlfuzz
