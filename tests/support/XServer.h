#pragma once

// An X server of a test's own, for cases that need a desktop of a given shape.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace mltest
{
// Ends the process if it runs: asked first, killed when it has not gone within 5 s.
void EndProcess(QProcess& process);

// Xvfb on a display of its own, one X screen per entry ("1280x1024x24"), numbered from 0; it
// ends with the object.
class CXvfb final
{
public:
    CXvfb() = default;
    ~CXvfb();
    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;

    bool Start(const QStringList& listScreens);
    // ":<n>" once started.
    QString Display() const { return m_strDisplay; }

private:
    QProcess m_process;
    QString m_strDisplay;
};
} // namespace mltest
