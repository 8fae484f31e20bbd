#include "WindowTree.h"

#include <windows.h>

namespace ml::kit
{
quint64 ParentOfWindow(quint64 nWindow)
{
    const HWND hWindow = reinterpret_cast<HWND>(quintptr(nWindow));
    if (nWindow == 0 || !IsWindow(hWindow))
    {
        return 0;
    }
    // GetParent would give the owner of a top-level window; the parent is what embedding sets.
    return quint64(reinterpret_cast<quintptr>(GetAncestor(hWindow, GA_PARENT)));
}

bool CanAskParents(QString& /*strWhy*/)
{
    return true;
}

bool ParentsAfterId()
{
    return true;
}
} // namespace ml::kit
