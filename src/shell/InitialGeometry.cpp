// Initial geometry of the dialog.

#include "CMaterialLibApplication.h"
#include "shell/units/DialogGeometry.h"

// Splits the result of InitialSize: an area of 1920 by 1040 gives 1016 by 715.
void CMaterialLibApplication::GetDialogInitialWidthHeight(const QRect& rect, int& width, int& height)
{
    const QSize size = ml::InitialSize(rect);
    width = size.width();
    height = size.height();
}
