/*
 * Runs a test case again in a child process under another user id, so that file permissions bind
 * although the suite itself is root. RunCurrentTestUnprivileged names the running case and hands
 * it to RunUnprivileged, which has PrepareUnprivileged set up the home, environment and setpriv
 * prefix and StageForOtherUser copy the binaries. It then starts the child and collects its
 * output. Handing files over and switching the user both need root, so callers check IsRoot first.
 */
#include "Unprivileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace mltest
{
namespace
{
bool GiveTo(const QString& strPath, unsigned nUid)
{
    return ::chown(QFile::encodeName(strPath).constData(), nUid, nUid) == 0;
}
} // namespace

bool IsRoot()
{
    return ::geteuid() == 0;
}

unsigned UnprivilegedUid()
{
    bool bOk = false;
    const unsigned nUid = qEnvironmentVariable("ML_TEST_UNPRIVILEGED_UID").toUInt(&bOk);
    // An unset or malformed variable leaves bOk false and gives 65534. So does 0, which would run
    // the child as root again; "1000" gives 1000.
    return bOk && nUid != 0 ? nUid : 65534u;
}

bool PrepareUnprivileged(const QString& strHome, QProcessEnvironment& environment, QStringList& listPrefix,
                         QString& strError)
{
    const QString strSetpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (strSetpriv.isEmpty())
    {
        strError = QStringLiteral("setpriv (util-linux) is needed to run this case as an unprivileged user");
        return false;
    }
    const unsigned nUid = UnprivilegedUid();
    const QString strRuntime = strHome + QStringLiteral("/runtime");
    const QString strTemp = strHome + QStringLiteral("/tmp");
    // The folders are created as root, so each one has to be handed over separately: chown here
    // does not descend into strHome. The runtime folder is also cut down to its owner, as
    // XDG_RUNTIME_DIR has to be.
    if (!QDir().mkpath(strRuntime) || !QDir().mkpath(strTemp) || !GiveTo(strHome, nUid) ||
        !GiveTo(strRuntime, nUid) || !GiveTo(strTemp, nUid) ||
        !QFile::setPermissions(strRuntime,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
    {
        strError = QStringLiteral("cannot prepare the unprivileged user's folders in ") + strHome;
        return false;
    }
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), strHome);
    environment.insert(QStringLiteral("TMPDIR"), strTemp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), strRuntime);
    const QString strCookie = environment.value(QStringLiteral("XAUTHORITY"));
    if (!strCookie.isEmpty() && QFile::exists(strCookie))
    {
        const QString strOwnCookie = strHome + QStringLiteral("/Xauthority");
        // The cookie file is normally readable by its owner alone, so the child needs a copy that
        // it owns. A failure here is not reported: XAUTHORITY then keeps the inherited path.
        if (QFile::copy(strCookie, strOwnCookie) && GiveTo(strOwnCookie, nUid))
        {
            environment.insert(QStringLiteral("XAUTHORITY"), strOwnCookie);
        }
    }
    // Without --clear-groups the child would keep root's supplementary groups, and group
    // permissions could still let it in.
    listPrefix = QStringList{strSetpriv, QStringLiteral("--reuid=%1").arg(nUid),
                             QStringLiteral("--regid=%1").arg(nUid), QStringLiteral("--clear-groups")};
    return true;
}

bool StageForOtherUser(const QString& strStage, const QStringList& listPrograms)
{
    // The explicit chmod makes the mode independent of the umask, which mkpath obeys.
    if (!QDir().mkpath(strStage) || ::chmod(QFile::encodeName(strStage).constData(), 0755) != 0)
    {
        return false;
    }
    const QDir bin(QCoreApplication::applicationDirPath());
    const QStringList listLibraries = bin.entryList({QStringLiteral("lib*.so*")}, QDir::Files);
    for (const QString& strName : listPrograms + listLibraries)
    {
        const QString strTo = strStage + QLatin1Char('/') + strName;
        // QFile::copy never overwrites, so strStage must not already hold these names, and a
        // program listed twice fails the staging.
        if (!QFile::copy(bin.filePath(strName), strTo) ||
            ::chmod(QFile::encodeName(strTo).constData(), 0755) != 0)
        {
            return false;
        }
    }
    return true;
}

bool RunUnprivileged(const QString& strProgram, const QStringList& listArguments, QString& strOutput,
                     int nTimeoutMs)
{
    // Not below the suite's own TMPDIR, which the other user may not enter.
    QTemporaryDir home(QStringLiteral("/tmp/ml-unprivileged-XXXXXX"));
    QProcessEnvironment environment;
    QStringList listPrefix;
    if (!home.isValid() || !PrepareUnprivileged(home.path(), environment, listPrefix, strOutput))
    {
        return false;
    }
    // A program of the suite's folder runs from a copy the other user can reach.
    const QFileInfo program(strProgram);
    QString strRun = strProgram;
    if (program.absolutePath() == QDir(QCoreApplication::applicationDirPath()).absolutePath())
    {
        const QString strStage = home.path() + QStringLiteral("/bin");
        // The fake view comes along: cases with a dialog start it from MATERIALLIB_TEST_BIN.
        QStringList listPrograms{program.fileName()};
        const QString strFakeView = QStringLiteral("materiallib-fakeview");
        if (QFileInfo::exists(program.absolutePath() + QLatin1Char('/') + strFakeView))
        {
            listPrograms << strFakeView;
        }
        if (!StageForOtherUser(strStage, listPrograms))
        {
            strOutput = QStringLiteral("cannot stage %1 in %2").arg(strProgram, strStage);
            return false;
        }
        strRun = strStage + QLatin1Char('/') + program.fileName();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), strStage);
        environment.insert(QStringLiteral("MATERIALLIB_TEST_BIN"), strStage);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(listPrefix.takeFirst(), listPrefix + QStringList{strRun} + listArguments);
    const bool bFinished = process.waitForFinished(nTimeoutMs);
    // Also reached when the child could not be started. After a time-out, waiting for the killed
    // child lets the output written so far be read below, while bFinished stays false and fails
    // the run.
    if (!bFinished)
    {
        process.kill();
        process.waitForFinished();
    }
    strOutput = QString::fromLocal8Bit(process.readAll());
    return bFinished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool RunCurrentTestUnprivileged(QString& strOutput)
{
    QString strCase = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag() != nullptr)
    {
        // Qt Test takes "function:row" as an argument, so function "opens" with row "locked"
        // becomes "opens:locked" and no other row runs.
        strCase += QLatin1Char(':') + QString::fromLocal8Bit(QTest::currentDataTag());
    }
    // Exit code 0 is not enough, since Qt Test also exits with 0 after a skipped case; a SKIP line
    // in the output therefore makes the result false.
    const bool bPassed = RunUnprivileged(QCoreApplication::applicationFilePath(), {strCase}, strOutput);
    // A case that the child did not run at all is no pass.
    return bPassed && strOutput.contains(QStringLiteral("PASS   : ")) &&
           !strOutput.contains(QStringLiteral("SKIP   : "));
}
} // namespace mltest
