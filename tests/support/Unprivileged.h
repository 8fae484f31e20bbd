#pragma once

// Cases that only mean something when permissions bind (unreadable files, locked folders) run
// as an unprivileged user when the suite runs as root, as CI does, instead of being skipped.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace mltest
{
// True when this process runs as root, so permission cases must run elsewhere.
bool IsRoot();
// The unprivileged user's id: ML_TEST_UNPRIVILEGED_UID, else 65534 (nobody).
unsigned UnprivilegedUid();
// Gives the folder (made by the caller) to the unprivileged user with runtime/ and tmp/ inside,
// and fills the environment (HOME, TMPDIR, XDG_RUNTIME_DIR there, the X server's cookie handed
// over) and the command prefix (setpriv ...) under which a program runs as that user.
bool PrepareUnprivileged(const QString& strHome, QProcessEnvironment& environment, QStringList& listPrefix,
                         QString& strError);
// Copies the programs (names in the suite's own folder) and the libraries there into strStage,
// made 0755: the build tree may sit in a folder that only its owner can enter (a clone in
// mktemp -d). The copies keep their names.
bool StageForOtherUser(const QString& strStage, const QStringList& listPrograms);
// Runs the program with the arguments as the unprivileged user (setpriv), from a staged copy,, with a private
// TMPDIR, HOME and XDG_RUNTIME_DIR of that user and the X server's cookie handed over; the
// output goes into strOutput. True when it exited with 0.
bool RunUnprivileged(const QString& strProgram, const QStringList& listArguments, QString& strOutput,
                     int nTimeoutMs = 120000);
// Runs the current test function with its current data row in this program as that user.
bool RunCurrentTestUnprivileged(QString& strOutput);
} // namespace mltest

// At the top of a permission case: as root, the case runs again as the unprivileged user and
// its outcome is this case's outcome.
#define ML_RUN_UNPRIVILEGED_WHEN_ROOT()                                                                      \
    do                                                                                                       \
    {                                                                                                        \
        if (mltest::IsRoot())                                                                                \
        {                                                                                                    \
            QString strUnprivilegedOutput;                                                                   \
            const bool bUnprivilegedPassed = mltest::RunCurrentTestUnprivileged(strUnprivilegedOutput);      \
            QVERIFY2(bUnprivilegedPassed, qPrintable(strUnprivilegedOutput));                                \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)
