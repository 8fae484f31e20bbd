#pragma once

#include <orvane/AppearanceModel.h>

#include <QVector>

namespace ml
{
// Removes the ids that were handed to the host; ids recorded while its slots ran stay.
void RemoveHandedOver(QVector<kvt::String>& vecEditedIds, const QVector<kvt::String>& vecHandedOver);
} // namespace ml
