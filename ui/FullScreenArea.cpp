/*
 * Chooses the rectangle full-screen mode covers from a list of monitor geometries. ScreenOfWindow
 * picks one monitor, by largest overlap and then by distance to the window's centre.
 * FullScreenArea either returns that monitor or the union of all of them. ScreenGeometries
 * supplies the list from Qt.
 */
#include "ui/FullScreenArea.h"

#include <QGuiApplication>
#include <QScreen>

#include <limits>

namespace {

qint64 OverlapArea(const QRect& a, const QRect& b) {
    const QRect common = a.intersected(b);
    // The area is multiplied in 64 bits, so a large overlap still fits.
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// Squared distance from a point to the nearest point of a rectangle (0 inside it).
qint64 DistanceSquared(const QRect& r, QPoint p) {
    // For a screen spanning x 0 to 1919 and a point at x 2000, dx is 2000 − 1919 = 81, and dy is 0
    // when y lies inside the rows.
    const qint64 dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
    const qint64 dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
    return dx * dx + dy * dy;
}

} // namespace

int ScreenOfWindow(const QList<QRect>& screens, const QRect& window) {
    int best = -1;
    qint64 bestOverlap = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const qint64 overlap = OverlapArea(screens[i], window);
        // The strict > keeps the first of equal overlaps. Starting at 0, it leaves best at -1 when
        // the window touches no monitor.
        if (overlap > bestOverlap) best = i, bestOverlap = overlap;
    }
    if (best >= 0) return best;
    // A window moved off every monitor goes full screen on the nearest one.
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int i = 0; i < screens.size(); ++i) {
        const qint64 distance = DistanceSquared(screens[i], window.center());
        if (distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
}

QRect FullScreenArea(const QList<QRect>& screens, const QRect& window, bool allMonitors) {
    // Without this guard, ScreenOfWindow's -1 would be used as an index.
    if (screens.isEmpty()) return QRect();
    if (!allMonitors) return screens[ScreenOfWindow(screens, window)];
    QRect all;
    // The union starts from a null QRect, which united ignores, so one screen yields exactly that
    // screen.
    for (const QRect& screen : screens)
        all = all.united(screen);
    return all;
}

QList<QRect> ScreenGeometries() {
    QList<QRect> geometries;
    for (const QScreen* screen : QGuiApplication::screens())
        geometries << screen->geometry();
    return geometries;
}
