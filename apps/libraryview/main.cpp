// materiallib-view: the reference library view that the dialog starts and embeds
// (docs/protocol.md, docs/view.md).

#include "CLibraryView.h"
#include "CScriptRunner.h"
#include "ProgramInfo.h"
#include "ViewAccessibility.h"
#include "ViewPreferences.h"
#include "ViewTheme.h"
#include "platform/CopyData.h"
#include "platform/Embedding.h"
#include "platform/QtCompat.h"
#include "quillon/LaunchBlock.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <QWindow>

namespace
{
std::mutex g_mutexApp;
bool g_bAppRunning = false;

// Ends the event loop at once. Not quit(): under Qt 6 it first closes every window and gives
// up when one stays open, and our window, a child of the dialog's, cannot be closed.
void LeaveNow()
{
    QCoreApplication::exit(0);
}

// The dialog holds our standard input; its end means the dialog's process is gone.
void WatchStandardInput()
{
    std::thread([]() {
        while (std::fgetc(stdin) != EOF)
        {
        }
        std::lock_guard<std::mutex> lock(g_mutexApp);
        if (g_bAppRunning)
        {
            QMetaObject::invokeMethod(qApp, LeaveNow, Qt::QueuedConnection);
        }
    }).detach();
}

quint64 ReadWindowId(const QString& strText)
{
    bool bOk = false;
    const quint64 nId = strText.toULongLong(&bOk, 10);
    return bOk ? nId : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Material library view: started and embedded by the material library dialog.\n"
        "Exit status: 0 when the dialog ends the session, 1 when the launch data, the copy-data\n"
        "channel or the window cannot be set up, 2 on a bad command line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption optionClient(QStringLiteral("client"), QStringLiteral("Client identifier."),
                                          QStringLiteral("id"));
    const QCommandLineOption optionParent(
        QStringLiteral("parent"), QStringLiteral("The dialog's window id (decimal)."), QStringLiteral("id"));
    const QCommandLineOption optionKey(QStringLiteral("launch-key"),
                                       QStringLiteral("Shared-memory key of the launch data."),
                                       QStringLiteral("key"));
    const QCommandLineOption optionSocketDir(QStringLiteral("socket-dir"),
                                             QStringLiteral("The dialog's private copy-data folder."),
                                             QStringLiteral("folder"));
    const QCommandLineOption optionTheme(QStringLiteral("theme"),
                                         QStringLiteral("dark or light, when no launch data names one."),
                                         QStringLiteral("theme"));
    parser.addOptions({optionClient, optionParent, optionKey, optionSocketDir, optionTheme});
    ml::apps::AnswerHelpOrVersion(argc, argv, parser, QStringLiteral("materiallib-view"));

    // Texts and panels follow the screen's DPI; pictures are drawn at its pixel ratio.
    ml::EnableHighDpi();
    // The view draws no OpenGL: no driver's libraries resident for nothing.
    ml::platform::UseRasterWindowsOnly();
    QApplication app(argc, argv);
    ml::apps::SetProgramIdentity(QStringLiteral("materiallib-view"));
    ml::view::InstallViewStyle();
    ml::view::InstallViewAccessibility();
    if (!parser.parse(QCoreApplication::arguments()))
    {
        std::fprintf(stderr, "materiallib-view: %s\n", qPrintable(parser.errorText()));
        return 2;
    }

    CLaunchBlock block;
    const QString strKey = parser.value(optionKey);
    const bool bHasBlock = !strKey.isEmpty() && CLaunchBlock::ReadFromSharedMemory(strKey, block);

    ml::view::CViewSettings settings;
    settings.hDialog = ReadWindowId(parser.value(optionParent));
    if (settings.hDialog == 0 && bHasBlock)
    {
        settings.hDialog = block.nParentWindow;
    }
    settings.bDark = bHasBlock ? ml::view::IsDarkTheme(block.strOptions)
                               : parser.value(optionTheme) == QLatin1String("dark");
    settings.strCacheDir = bHasBlock ? block.strCacheDir : QString();
    settings.dPixelRatio = bHasBlock ? block.dDevicePixelRatio : 0.0;
    settings.strPreferencesFile = ml::view::CViewPreferences::DefaultFile();

    ml::view::CLibraryView view(settings);
    QWindow* pParentWindow = settings.hDialog ? QWindow::fromWinId(WId(settings.hDialog)) : nullptr;
    // Asked to embed where it cannot be (a native Wayland session): leave without a window id
    // rather than show up as a window of its own that outlives the dialog.
    if (settings.hDialog != 0 && pParentWindow == nullptr &&
        ml::platform::EmbeddingSupport() != ml::platform::EEmbedding::Headless)
    {
        std::fprintf(stderr, "materiallib-view: the window system \"%s\" cannot embed this view\n",
                     qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    if (pParentWindow)
    {
        view.setWindowFlags(view.windowFlags() | Qt::FramelessWindowHint);
    }
    // The dialog's own folder when the shared one was taken; one that is not ours is refused,
    // and then nothing listens.
    const QString strSocketDir = parser.isSet(optionSocketDir) ? parser.value(optionSocketDir)
                                 : bHasBlock                   ? block.strSocketDir
                                                               : QString();
    if (!strSocketDir.isEmpty() && !ml::platform::UseCopyDataFolderText(strSocketDir))
    {
        std::fprintf(stderr, "materiallib-view: refused socket folder\n");
        return 1;
    }
    // A view that cannot take messages prints no id, so the dialog shows its failure label
    // instead of a view that never answers.
    if (!view.Listen())
    {
        std::fprintf(stderr, "materiallib-view: cannot listen for copy data\n");
        return 1;
    }
    if (settings.hDialog != 0)
    {
        // Only the dialog that started us may talk with us, and we only with it.
        ml::platform::RestrictCopyDataPeersToParent(&view, settings.hDialog);
    }
    const auto parentView = [&view, pParentWindow]() {
        view.windowHandle()->setParent(pParentWindow);
        const QSize sizeParent = pParentWindow->geometry().size();
        if (!sizeParent.isEmpty())
        {
            view.resize(sizeParent);
        }
        view.move(0, 0);
    };
    const bool bParentFirst = ml::platform::ViewParentsBeforeId();
    if (bParentFirst)
    {
        if (pParentWindow)
        {
            parentView();
        }
        view.show();
    }
    std::printf("%llu\n", static_cast<unsigned long long>(view.winId()));
    std::fflush(stdout);
    if (!bParentFirst)
    {
        if (pParentWindow)
        {
            parentView();
        }
        view.show();
    }

    QObject::connect(&view, &ml::view::CLibraryView::deleteWindowReceived, &app, LeaveNow,
                     Qt::QueuedConnection);
    if (settings.hDialog != 0)
    {
        {
            std::lock_guard<std::mutex> lock(g_mutexApp);
            g_bAppRunning = true;
        }
        WatchStandardInput();
    }
    view.RequestConfiguration();

    std::unique_ptr<ml::view::CScriptRunner> pRunner;
    const QString strScript = qEnvironmentVariable("MATERIALLIB_VIEW_SCRIPT");
    if (!strScript.isEmpty())
    {
        QStringList listLines;
        QString strError;
        if (ml::view::CScriptRunner::ReadScript(strScript, listLines, strError))
        {
            const int nTimeoutMs = qEnvironmentVariableIntValue("MATERIALLIB_VIEW_SCRIPT_TIMEOUT_MS");
            pRunner = std::make_unique<ml::view::CScriptRunner>(&view, listLines, nTimeoutMs);
            QTimer::singleShot(0, pRunner.get(), &ml::view::CScriptRunner::Start);
        }
        else
        {
            std::fprintf(stderr, "script: FAIL (start): %s\nscript: FAIL\n", strError.toUtf8().constData());
            std::fflush(stderr);
        }
    }

    const int nResult = app.exec();
    {
        std::lock_guard<std::mutex> lock(g_mutexApp);
        g_bAppRunning = false;
    }
    // The parent stays: it owns the view's window handle now.
    pRunner.reset();
    return nResult;
}
