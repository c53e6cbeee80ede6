/*
 * Paints a widget with a faded, upside-down copy of its lower part beneath it. Offset and length
 * grow the bounding rectangle downward by the gap plus the reflected share of the height, so the
 * reflection has room to be drawn.
 */
#include "ui/ReflectionEffect.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

TReflectionEffect::TReflectionEffect(QObject* parent) : QGraphicsEffect(parent) {}

void TReflectionEffect::SetOpacity(qreal value) {
    FOpacity = std::clamp<qreal>(value, 0, 1);
    update();
}

void TReflectionEffect::SetOffset(qreal value) {
    FOffset = value;
    updateBoundingRect();
}

void TReflectionEffect::SetLength(qreal value) {
    FLength = std::clamp<qreal>(value, 0, 1);
    updateBoundingRect();
}

QRectF TReflectionEffect::boundingRectFor(const QRectF& rect) const {
    return rect.adjusted(0, 0, 0, FOffset + rect.height() * FLength);
}

void TReflectionEffect::draw(QPainter* painter) {
    QPoint offset;
    // The source in device pixels, so the mirror image is as sharp as the widget itself.
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) return;

    const QTransform world = painter->worldTransform();
    // Source and offset are in device coordinates, so drawing uses an identity transform; the
    // saved one is restored at the end.
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(offset, source);

    const int reflected = int(source.height() * FLength);
    if (reflected > 0 && FOpacity > 0) {
        // The bottom rows of the source, upside down, faded from FOpacity to nothing.
        QPixmap mirror(source.width(), reflected);
        mirror.setDevicePixelRatio(1);
        mirror.fill(Qt::transparent);
        {
            QPainter p(&mirror);
            // Flips rows so source row y lands at height - 1 - y: with height 100 and length 0.5,
            // mirror rows 0 to 49 are source rows 99 to 50.
            p.setTransform(QTransform::fromScale(1, -1).translate(0, -source.height()));
            p.drawPixmap(0, 0, source);
            p.resetTransform();
            // DestinationIn keeps each mirror pixel scaled by the gradient's alpha.
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient fade(0, 0, 0, reflected);
            fade.setColorAt(0, QColor(0, 0, 0, int(255 * FOpacity)));
            fade.setColorAt(1, QColor(0, 0, 0, 0));
            p.fillRect(mirror.rect(), fade);
        }
        // The gap is in logical pixels, so it is scaled by the pixel ratio.
        const int gap = int(FOffset * source.devicePixelRatio());
        painter->drawPixmap(offset + QPoint(0, source.height() + gap), mirror);
    }
    painter->setWorldTransform(world);
}
