#pragma once

// The copy-data wire as docs/protocol.md states it, written again from that page alone: a kit
// that shared the product's transport would only prove that the transport agrees with itself.
// Linux: Unix sockets in a folder, one per window (KitWire_unix.cpp). Windows: WM_COPYDATA to
// the window itself, no folder (KitWire_win.cpp); an address is then the window's handle.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QString>

namespace ml::kit
{
constexpr quint32 nFrameLimit = 256u * 1024u * 1024u;
constexpr int nHeaderSize = 24;
constexpr int nReplySize = 12;

// "99" for ":99.0", "none" without DISPLAY.
QString DisplayNumber();
// Whether windows are reached through a socket folder (Linux); Windows names windows alone,
// and the folder functions below are not used there.
bool WireUsesFolders();
// Whether the reply carries the receiver's result. Not on Windows: a dialog's native-event
// hook there never writes one, so a sender always reads 0.
bool WireCarriesResults();
// The shared socket folder, created 0700; empty with strError when it is refused.
QString SocketFolder(QString& strError);
// A fresh private folder (mkdtemp, 0700) in the temporary folder, for when the shared
// "/tmp/materiallib-<uid>" is another user's; empty with the reason otherwise.
QString PrivateSocketFolder(QString& strError);
// Where a window takes copy data: its socket (Linux), its handle in decimal (Windows).
QString SocketPath(const QString& strFolder, quint64 nWindow);
QByteArray EncodeRequest(quint64 nSender, quint64 nData, const QByteArray& baPayload);
// Whether process nPid is nAncestor or was started below it.
bool IsSameOrDescendant(qint64 nPid, qint64 nAncestor);

// One datum that came in, or a fault of the connection that carried it.
struct CInbound
{
    enum EKind
    {
        Frame,
        BadMagic,
        TooLarge,
        Stalled,
        WrongUser
    };
    EKind eKind = Frame;
    quint64 nSender = 0;
    quint64 nData = 0;
    QByteArray baPayload;
    qint64 nPeerPid = 0;
    bool bFromView = true; // set by the dialog side while the peer still waits for its reply
    QString strDetail;
};

// Listens on one window's socket. Every frame goes to the handler on the receiver's own thread;
// the handler's result is the reply. Faults close the connection and are handed over too.
// Windows: the window is one of this process's, and its WM_COPYDATA reaches the handler on the
// GUI thread whenever that thread takes messages (an event loop, a SendMessage wait).
class CReceiver
{
public:
    using FHandler = std::function<qint64(const CInbound&)>;

    CReceiver();
    ~CReceiver();
    CReceiver(const CReceiver&) = delete;
    CReceiver& operator=(const CReceiver&) = delete;

    bool Listen(const QString& strPath, FHandler handler, int nStallMs, QString& strError);
    void Stop();
    QString Path() const { return m_strPath; }

private:
    struct CNative;

    QString m_strPath;
    FHandler m_handler;
    int m_nStallMs = 3000;
    std::unique_ptr<CNative> m_pNative;
};

// One kept connection to one window; blocking, every wait bounded. Windows: one
// SendMessageTimeoutW per datum, during which the calling thread takes messages sent to it.
class CSender
{
public:
    enum EResult
    {
        Ok,
        NoReceiver,
        WriteFailed,
        NoReply,
        ShortReply,
        BadReply
    };

    ~CSender();
    void SetTarget(const QString& strPath) { m_strPath = strPath; }
    // nResult gets the reply's i64.
    EResult Send(quint64 nSender, const QByteArray& baPayload, qint64& nResult, int nReplyTimeoutMs);
    // True when the receiver wrote bytes nobody asked for (a second reply).
    bool HasStrayBytes();
    void Close();
    // What the last Send's result means, with the reply's byte count where one was short.
    QString ResultText(EResult eResult) const;

private:
    bool Connect(int nTimeoutMs);

    QString m_strPath;
    int m_nFd = -1;
    // Of the last reply: the bytes that came, whether the connection was closed, the wait.
    size_t m_nReplyBytes = 0;
    bool m_bReplyClosed = false;
    int m_nReplyWaitMs = 0;
};
} // namespace ml::kit
