// Pointer events as RFB describes them: a button mask and a framebuffer position.
#pragma once

#include <QList>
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

// The device pixel under a panel position at this device pixel ratio, rounded down (a position left
// of or above the panel gives a pixel below zero). As above, a position within a millionth of a whole
// device pixel is that pixel.
QPoint DevicePixelAt(QPointF panelPos, qreal dpr);

// The wheel as RFB has it: buttons 4 and 5 turn it up and down, 6 and 7 left and right; each step is a
// press and a release of its button.
constexpr quint8 WheelUpMask = 8;
constexpr quint8 WheelDownMask = 16;
constexpr quint8 WheelLeftMask = 32;
constexpr quint8 WheelRightMask = 64;

// Turns wheel events into steps. A step is 120 units of angle delta (15 degrees, one notch of a common
// wheel); high-resolution wheels report parts of a step, which add up, and what is left over after the
// whole steps waits for the next event, per direction.
class TWheelSteps {
  public:
    static constexpr int UnitsPerStep = 120;

    // The wheel button of each whole step that this angle delta completes, vertical steps first. A
    // positive y turns up (away from the user), a positive x turns left.
    QList<quint8> Take(QPoint angleDelta);

  private:
    int iRestX = 0;
    int iRestY = 0;
};
