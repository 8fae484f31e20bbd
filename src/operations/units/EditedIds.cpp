/*
 * Filters one id list by another in a single pass, keeping the order of what stays; a hash set
 * spares a search of the second list for each id.
 */
#include "operations/units/EditedIds.h"

#include <algorithm>
#include <unordered_set>

namespace ml
{
void RemoveHandedOver(QVector<kvt::String>& vecEditedIds, const QVector<kvt::String>& vecHandedOver)
{
    const std::unordered_set<kvt::String> setHandedOver(vecHandedOver.begin(), vecHandedOver.end());
    vecEditedIds.erase(
        std::remove_if(vecEditedIds.begin(), vecEditedIds.end(),
                       [&setHandedOver](const kvt::String& strId) { return setHandedOver.count(strId) > 0; }),
        vecEditedIds.end());
}
} // namespace ml
