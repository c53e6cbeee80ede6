// Pointer events as RFB describes them: a button mask and a framebuffer position.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QSizeF>
#include <Qt>

// RFB's button mask: left 1, middle 2, right 4. Other buttons (back, forward...) have no bit here.
quint8 ButtonMaskFromQt(Qt::MouseButtons buttons);

// The framebuffer pixel under a panel position: the position scaled from the panel's extent to the
// framebuffer's size and truncated toward zero. Nothing is clamped, so a drag that leaves the panel
// gives positions below zero or past the framebuffer's edge; the engine sends their low 16 bits.
QPoint FrameBufferPoint(QPointF panelPos, QSizeF panelExtent, int fbWidth, int fbHeight);
