#include "KitWire.h"
#include "platform/QtCompat.h"

#include <map>
// tlhelp32.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

namespace ml::kit
{
namespace
{
HWND WindowOf(const QString& strAddress)
{
    return reinterpret_cast<HWND>(quintptr(strAddress.toULongLong()));
}

// Takes the WM_COPYDATA of one window out of the GUI thread's native events, as a dialog's
// native-event hook does, and answers with the handler's result.
class CCopyDataFilter final : public QAbstractNativeEventFilter
{
public:
    CCopyDataFilter(HWND hWindow, const CReceiver::FHandler& handler)
        : m_hWindow(hWindow)
        , m_handler(handler)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, NativeEventResult* pResult) override
    {
        const MSG* pMsg = static_cast<const MSG*>(pMessage);
        if (eventType != "windows_generic_MSG" || pMsg == nullptr || pMsg->hwnd != m_hWindow ||
            pMsg->message != WM_COPYDATA)
        {
            return false;
        }
        const auto* pData = reinterpret_cast<const COPYDATASTRUCT*>(pMsg->lParam);
        CInbound inbound;
        inbound.nSender = quint64(pMsg->wParam);
        const HWND hSender = reinterpret_cast<HWND>(pMsg->wParam);
        DWORD nPid = 0;
        if (hSender != nullptr && IsWindow(hSender))
        {
            GetWindowThreadProcessId(hSender, &nPid);
        }
        inbound.nPeerPid = qint64(nPid);
        if (pData == nullptr || (pData->cbData > 0 && pData->lpData == nullptr))
        {
            inbound.eKind = CInbound::BadMagic;
            inbound.strDetail = QStringLiteral("a WM_COPYDATA without its COPYDATASTRUCT or its bytes");
        }
        else if (pData->cbData > nFrameLimit)
        {
            inbound.eKind = CInbound::TooLarge;
            inbound.strDetail =
                QStringLiteral("cbData %1 above the limit of %2").arg(pData->cbData).arg(nFrameLimit);
        }
        else
        {
            inbound.nData = quint64(pData->dwData);
            inbound.baPayload = QByteArray(static_cast<const char*>(pData->lpData), int(pData->cbData));
        }
        const qint64 nResult = m_handler(inbound);
        if (pResult != nullptr)
        {
            *pResult = NativeEventResult(inbound.eKind == CInbound::Frame ? nResult : 0);
        }
        return true;
    }

private:
    HWND m_hWindow;
    const CReceiver::FHandler& m_handler;
};
} // namespace

bool WireUsesFolders()
{
    return false;
}

bool WireCarriesResults()
{
    return false;
}

QString SocketFolder(QString& strError)
{
    strError = QStringLiteral("Windows names windows, not sockets");
    return {};
}

QString PrivateSocketFolder(QString& strError)
{
    return SocketFolder(strError);
}

QString SocketPath(const QString& /*strFolder*/, quint64 nWindow)
{
    return QString::number(nWindow);
}

bool IsSameOrDescendant(qint64 nPid, qint64 nAncestor)
{
    std::map<DWORD, DWORD> mapParents;
    const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Process32FirstW(hSnapshot, &entry); bMore; bMore = Process32NextW(hSnapshot, &entry))
    {
        mapParents[entry.th32ProcessID] = entry.th32ParentProcessID;
    }
    CloseHandle(hSnapshot);
    // Bounded: a parent id may have been taken again by a younger process.
    for (int nDepth = 0; nDepth < 64 && nPid > 0; ++nDepth)
    {
        if (nPid == nAncestor)
        {
            return true;
        }
        const auto found = mapParents.find(DWORD(nPid));
        nPid = found == mapParents.end() || found->second == DWORD(nPid) ? 0 : qint64(found->second);
    }
    return false;
}

struct CReceiver::CNative
{
    std::unique_ptr<CCopyDataFilter> pFilter;
};

CReceiver::CReceiver() = default;

CReceiver::~CReceiver()
{
    Stop();
}

bool CReceiver::Listen(const QString& strPath, FHandler handler, int nStallMs, QString& strError)
{
    const HWND hWindow = WindowOf(strPath);
    if (!IsWindow(hWindow) || QCoreApplication::instance() == nullptr)
    {
        strError = QStringLiteral("%1 is no window of this process").arg(strPath);
        return false;
    }
    m_strPath = strPath;
    m_handler = std::move(handler);
    m_nStallMs = nStallMs;
    m_pNative = std::make_unique<CNative>();
    m_pNative->pFilter = std::make_unique<CCopyDataFilter>(hWindow, m_handler);
    QCoreApplication::instance()->installNativeEventFilter(m_pNative->pFilter.get());
    return true;
}

void CReceiver::Stop()
{
    if (m_pNative && m_pNative->pFilter && QCoreApplication::instance() != nullptr)
    {
        QCoreApplication::instance()->removeNativeEventFilter(m_pNative->pFilter.get());
    }
    m_pNative.reset();
}

CSender::~CSender()
{
    Close();
}

void CSender::Close()
{
    m_nFd = -1;
}

CSender::EResult CSender::Send(quint64 nSender, const QByteArray& baPayload, qint64& nResult,
                               int nReplyTimeoutMs)
{
    nResult = 0;
    m_nReplyWaitMs = nReplyTimeoutMs;
    m_bReplyClosed = false;
    const HWND hTarget = WindowOf(m_strPath);
    if (!IsWindow(hTarget))
    {
        return NoReceiver;
    }
    COPYDATASTRUCT data{};
    data.dwData = 0;
    data.cbData = DWORD(baPayload.size());
    data.lpData = baPayload.isEmpty() ? nullptr : const_cast<char*>(baPayload.constData());
    DWORD_PTR nReply = 0;
    // Without SMTO_BLOCK: messages sent to this thread meanwhile (a dialog answering at once)
    // are taken while it waits.
    if (SendMessageTimeoutW(hTarget, WM_COPYDATA, WPARAM(nSender), reinterpret_cast<LPARAM>(&data),
                            SMTO_NORMAL, UINT(qMax(nReplyTimeoutMs, 0)), &nReply) == 0)
    {
        m_bReplyClosed = !IsWindow(hTarget);
        return NoReply;
    }
    nResult = qint64(nReply);
    return Ok;
}

bool CSender::HasStrayBytes()
{
    // A window procedure gives exactly one result.
    return false;
}

QString CSender::ResultText(EResult eResult) const
{
    switch (eResult)
    {
    case CSender::Ok:
        return QStringLiteral("ok");
    case CSender::NoReceiver:
        return QStringLiteral("no window %1").arg(m_strPath);
    case CSender::NoReply:
        return m_bReplyClosed ? QStringLiteral("no reply: the window went away")
                              : QStringLiteral("no reply within %1 ms").arg(m_nReplyWaitMs);
    case CSender::WriteFailed:
    case CSender::ShortReply:
    case CSender::BadReply:
        break;
    }
    return QStringLiteral("no reply");
}
} // namespace ml::kit
