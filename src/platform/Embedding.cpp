/*
 * Sorts the running Qt platform into one of three embedding answers by its plugin name alone; a
 * name not listed counts as unsupported.
 */
#include "platform/Embedding.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace ml::platform
{
EEmbedding EmbeddingSupport(QString* pReason)
{
    // Needs the QGuiApplication to exist: before that the name may be empty, which falls through
    // to Unsupported.
    const QString strPlatform = QGuiApplication::platformName();
    if (strPlatform == QLatin1String("offscreen") || strPlatform == QLatin1String("minimal"))
    {
        if (pReason != nullptr)
        {
            *pReason = QCoreApplication::translate("Embedding", "The library view runs without a window.");
        }
        return EEmbedding::Headless;
    }
    // The platforms whose Qt plugin wraps another process's window; Qt says so only through
    // private API.
    if (strPlatform == QLatin1String("xcb") || strPlatform == QLatin1String("windows"))
    {
        // pReason keeps whatever it held, so go by the return value, not the text.
        return EEmbedding::Supported;
    }
    // The prefix test also catches "wayland-egl"; "cocoa", say, gets the general sentence with its
    // name in place of %1.
    if (pReason != nullptr)
    {
        *pReason = strPlatform.startsWith(QLatin1String("wayland"))
                       ? QCoreApplication::translate(
                             "Embedding", "This Wayland session cannot show the library view inside the "
                                          "dialog. Start the program with QT_QPA_PLATFORM=xcb.")
                       : QCoreApplication::translate("Embedding",
                                                     "The window system \"%1\" cannot show the library view "
                                                     "inside the dialog.")
                             .arg(strPlatform);
    }
    return EEmbedding::Unsupported;
}
} // namespace ml::platform
