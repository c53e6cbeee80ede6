#include "ui/PointerInput.h"

#include <cmath>
#include <cstdlib>

quint8 ButtonMaskFromQt(Qt::MouseButtons buttons) {
    quint8 mask = 0;
    if (buttons & Qt::LeftButton) mask |= 1;
    if (buttons & Qt::MiddleButton) mask |= 2;
    if (buttons & Qt::RightButton) mask |= 4;
    return mask;
}

QList<quint8> TWheelSteps::Take(QPoint angleDelta) {
    QList<quint8> steps;
    const auto addSteps = [&steps](int& rest, int delta, quint8 positiveMask, quint8 negativeMask) {
        rest += delta;
        const int whole = rest / UnitsPerStep; // toward zero: the rest keeps the sign of the turn
        rest -= whole * UnitsPerStep;
        for (int i = 0; i < std::abs(whole); ++i)
            steps << (whole > 0 ? positiveMask : negativeMask);
    };
    addSteps(iRestY, angleDelta.y(), WheelUpMask, WheelDownMask);
    addSteps(iRestX, angleDelta.x(), WheelLeftMask, WheelRightMask);
    return steps;
}

namespace {

// One coordinate in framebuffer pixels. A logical position is a device pixel divided by the pixel ratio,
// which a double holds only to the last bit: 82 / 1.5 * 1.5 and 123 / 800 * 800 come out just below
// the whole pixel. A result within a millionth of a whole pixel is that pixel; the rest truncates
// toward zero, as the position must for a pointer left of or above the panel.
qreal SnapToWholePixel(qreal pos) {
    const qreal nearest = std::round(pos);
    return std::abs(pos - nearest) < 1e-6 ? nearest : pos;
}

int ScaleToFrameBuffer(qreal panelPos, qreal panelExtent, int fbExtent) {
    return static_cast<int>(SnapToWholePixel(panelPos * fbExtent / panelExtent));
}

} // namespace

QPoint DevicePixelAt(QPointF panelPos, qreal dpr) {
    return {int(std::floor(SnapToWholePixel(panelPos.x() * dpr))),
            int(std::floor(SnapToWholePixel(panelPos.y() * dpr)))};
}

QPoint FrameBufferPoint(QPointF panelPos, QSizeF panelExtent, int fbWidth, int fbHeight) {
    if (panelExtent.width() <= 0 || panelExtent.height() <= 0) return {};
    return {ScaleToFrameBuffer(panelPos.x(), panelExtent.width(), fbWidth),
            ScaleToFrameBuffer(panelPos.y(), panelExtent.height(), fbHeight)};
}
