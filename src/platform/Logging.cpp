/*
 * Defines each declared category once, under the name that logging rules match, such as
 * materiallib.copy.
 */
#include "platform/Logging.h"

namespace ml
{
Q_LOGGING_CATEGORY(lcTransport, "materiallib.transport")
Q_LOGGING_CATEGORY(lcDispatch, "materiallib.dispatch")
Q_LOGGING_CATEGORY(lcConfig, "materiallib.config")
Q_LOGGING_CATEGORY(lcCopy, "materiallib.copy")
Q_LOGGING_CATEGORY(lcFavorites, "materiallib.favorites")
} // namespace ml
