#include "ui/PointerInput.h"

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

QPoint FrameBufferPoint(QPointF panelPos, QSizeF panelExtent, int fbWidth, int fbHeight) {
    if (panelExtent.width() <= 0 || panelExtent.height() <= 0) return {};
    // static_cast truncates toward zero, as the position must be for a pointer left of the panel.
    const int x = static_cast<int>(panelPos.x() / panelExtent.width() * fbWidth);
    const int y = static_cast<int>(panelPos.y() / panelExtent.height() * fbHeight);
    return {x, y};
}
