#include "ui/PointerInput.h"

quint8 ButtonMaskFromQt(Qt::MouseButtons buttons) {
    quint8 mask = 0;
    if (buttons & Qt::LeftButton) mask |= 1;
    if (buttons & Qt::MiddleButton) mask |= 2;
    if (buttons & Qt::RightButton) mask |= 4;
    return mask;
}

QPoint FrameBufferPoint(QPointF panelPos, QSizeF panelExtent, int fbWidth, int fbHeight) {
    if (panelExtent.width() <= 0 || panelExtent.height() <= 0) return {};
    // static_cast truncates toward zero, as the position must be for a pointer left of the panel.
    const int x = static_cast<int>(panelPos.x() / panelExtent.width() * fbWidth);
    const int y = static_cast<int>(panelPos.y() / panelExtent.height() * fbHeight);
    return {x, y};
}
