/*
 * Runs Xvfb as a child process and learns its display from what it prints. Start blocks until the
 * number arrives, and the display name is set only on success; the destructor ends the server.
 */
#include "XServer.h"

#include <QDeadlineTimer>

namespace mltest
{
void EndProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
    {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000))
    {
        process.kill();
        process.waitForFinished(5000);
    }
}

CXvfb::~CXvfb()
{
    EndProcess(m_process);
}

bool CXvfb::Start(const QStringList& listScreens)
{
    // With -displayfd the server picks a free display itself and writes its number to descriptor
    // 1, so servers started in parallel do not collide.
    QStringList listArgs{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")};
    for (int i = 0; i < listScreens.size(); ++i)
    {
        listArgs << QStringLiteral("-screen") << QString::number(i) << listScreens.at(i);
    }
    m_process.start(QStringLiteral("Xvfb"), listArgs);
    if (!m_process.waitForStarted(10000))
    {
        return false;
    }
    // Generous: several servers start at once when the suites run in parallel on two cores.
    QDeadlineTimer deadline(30000);
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
    {
        m_process.waitForReadyRead(100);
    }
    bool bOk = false;
    // If the server exited or the deadline passed, the line is empty and toInt fails; "99\n" gives
    // 99 and then ":99".
    const int nDisplay = m_process.readLine().trimmed().toInt(&bOk);
    if (!bOk)
    {
        return false;
    }
    m_strDisplay = QStringLiteral(":%1").arg(nDisplay);
    return true;
}
} // namespace mltest
