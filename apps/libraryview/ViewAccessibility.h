#pragma once

// The program's root for assistive technology. Embedded, the view's window is a child of the
// dialog's foreign window, and Qt's own root lists top-level windows only: screen readers would
// find an application without children. This root lists the program's top-level widgets
// instead, embedded or not.

namespace ml::view
{
// Installs the root's factory; before the first accessibility query (in main, before the window).
void InstallViewAccessibility();
} // namespace ml::view
