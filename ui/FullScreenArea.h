// Where full-screen mode puts the window: the one monitor the window is on, or the virtual desktop
// that all monitors make up together.
#pragma once

#include <QList>
#include <QRect>

// The index in `screens` of the monitor the window is on: the one that holds the largest part of
// `window`, the first of equals; when no part of the window is on any monitor, the one nearest to its
// centre. -1 only for an empty list.
int ScreenOfWindow(const QList<QRect>& screens, const QRect& window);

// The area full-screen mode covers: the monitor the window is on, or with `allMonitors` the smallest
// rectangle that holds every monitor. Empty for an empty list.
QRect FullScreenArea(const QList<QRect>& screens, const QRect& window, bool allMonitors);

// The geometries of the monitors Qt knows, in its order (the primary one need not be first).
QList<QRect> ScreenGeometries();
