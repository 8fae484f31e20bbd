#pragma once

// The library's logging categories, all below "materiallib.": QT_LOGGING_RULES turns them on and
// off by name (README.md).

#include <QLoggingCategory>

namespace ml
{
Q_DECLARE_LOGGING_CATEGORY(lcTransport) // copy-data messages to and from the view
Q_DECLARE_LOGGING_CATEGORY(lcDispatch)  // view requests and their handlers
Q_DECLARE_LOGGING_CATEGORY(lcConfig)    // the configuration handshake
Q_DECLARE_LOGGING_CATEGORY(lcCopy)      // copies of materials and their textures
Q_DECLARE_LOGGING_CATEGORY(lcFavorites) // the favourites folder
} // namespace ml
