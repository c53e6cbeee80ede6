#include "ui/ClientPanel.h"

#include "engine/FrameBufferOps.h"
#include "engine/VNCProto.h"
#include "ui/PointerInput.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include <cmath>

TClientPanel::TClientPanel(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted by paintEvent: nothing for Qt to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

void TClientPanel::SetFrameBufferSize(QSize size) {
    FFrameBufferSize = size;
    UpdateSizeForScreen();
    // A new connection (or a new desktop size): nothing of the scaled copy is this desktop's.
    FStalePicture = QRect(QPoint(0, 0), FView.Picture().size());
}

void TClientPanel::SetScaleToWindow(bool on) {
    if (on == bScaleToWindow) return;
    bScaleToWindow = on;
    if (on) {
        // The parent (the scroll box, told to fit its widget to itself) gives the panel its size.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    FView = TScaledView();
    FPicture = QImage();
    UpdateSizeForScreen();
    update();
}

void TClientPanel::UpdateSizeForScreen() {
    if (bScaleToWindow) {
        UpdateScaledView(FFrameBufferSize);
        return;
    }
    if (FFrameBufferSize.isEmpty()) return;
    const QSizeF extent = FrameBufferExtent();
    // Qt finds the widget under the pointer at the rounded logical position: above a pixel ratio of 1
    // the framebuffer's last device column and row round to one logical pixel past it. One more
    // logical pixel keeps them on the panel.
    const int margin = devicePixelRatioF() > 1 ? 1 : 0;
    setFixedSize(int(std::ceil(extent.width())) + margin, int(std::ceil(extent.height())) + margin);
}

QSizeF TClientPanel::FrameBufferExtent() const {
    return QSizeF(FFrameBufferSize) / devicePixelRatioF();
}

void TClientPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (bScaleToWindow) UpdateScaledView(FFrameBufferSize);
}

void TClientPanel::UpdateScaledView(QSize frameBufferSize) {
    const qreal dpr = devicePixelRatioF();
    const QSize area(qRound(width() * dpr), qRound(height() * dpr));
    if (FView.FrameBufferSize() == frameBufferSize && FView.AreaSize() == area) return;
    FView = TScaledView(frameBufferSize, area);
    FStalePicture = QRect(QPoint(0, 0), FView.Picture().size());
    update();
}

void TClientPanel::FrameBufferChanged(const QRegion& changed) {
    if (changed.isEmpty()) return;
    if (!bScaleToWindow) {
        update(LogicalRegion(changed));
        return;
    }
    // The picture's pixels that the changed pixels feed; they are scaled again when painted.
    QRegion stale;
    for (const QRect& r : changed)
        stale += FView.PictureRectFed(r);
    FStalePicture += stale;
    update(LogicalRegion(stale.translated(FView.Picture().topLeft())));
}

QRegion TClientPanel::LogicalRegion(const QRegion& device) const {
    const qreal dpr = devicePixelRatioF();
    if (dpr == 1) return device;
    QRegion logical;
    for (const QRect& r : device)
        logical += QRectF(QPointF(r.topLeft()) / dpr, QSizeF(r.size()) / dpr).toAlignedRect();
    return logical;
}

void TClientPanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QImage* frame = nullptr;
    if (vncCli && vncCli->Connected() && !vncCli->FrameBuffer().IsNull())
        frame = &vncCli->FrameBuffer().Image();
    if (!frame) {
        painter.fillRect(event->rect(), QColor::fromRgba(BackgroundColor));
        return;
    }

    // Work in device pixels: with the painter's scale undone, each framebuffer pixel lands on exactly
    // one device pixel and Qt copies rows instead of resampling.
    const qreal dpr = devicePixelRatioF();
    painter.setTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    QRegion exposed;
    for (const QRect& r : event->region())
        exposed += QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toAlignedRect();
    if (bScaleToWindow) {
        PaintScaled(painter, exposed, *frame);
        return;
    }
    const QRect frameRect = frame->rect();
    for (const QRect& device : exposed)
        DrawImagePart(painter, *frame, QPoint(0, 0), device & frameRect);
    // A panel rounded up to whole logical pixels may show a sliver past the framebuffer's edge.
    for (const QRect& r : exposed - frameRect)
        painter.fillRect(r, QColor::fromRgba(BackgroundColor));
}

void TClientPanel::PaintScaled(QPainter& painter, const QRegion& exposed, const QImage& frame) {
    // The framebuffer may have changed size before the window's notice of it came.
    UpdateScaledView(frame.size());
    const QRect picture = FView.Picture();
    if (FPicture.size() != picture.size() || FPicture.format() != frame.format()) {
        FPicture = QImage(picture.size(), frame.format());
        FStalePicture = QRect(QPoint(0, 0), picture.size());
    }
    for (const QRect& r : FStalePicture)
        FView.Scale(frame, FPicture, r);
    FStalePicture = QRegion();
    for (const QRect& device : exposed)
        DrawImagePart(painter, FPicture, picture.topLeft(), device & picture);
    // The bars beside or above and below the picture.
    for (const QRect& r : exposed - picture)
        painter.fillRect(r, QColor::fromRgba(BackgroundColor));
}

void TClientPanel::DrawImagePart(QPainter& painter, const QImage& image, QPoint origin, const QRect& drawn) {
    if (drawn.isEmpty() || DrawIntoBackingStore(painter, image, origin, drawn)) return;
    painter.drawImage(drawn.topLeft(), image, drawn.translated(-origin));
}

bool TClientPanel::DrawIntoBackingStore(QPainter& painter, const QImage& frame, QPoint origin,
                                        const QRect& drawn) {
    // QPainter takes the framebuffer's bytes R, G, B, A through a generic fetch and store to reach the
    // window's 32-bit image; at 1920 x 1080 that costs more than decoding the frame. Where the window
    // paints into an image in that layout, one vectorised pass puts the pixels there instead.
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || frame.format() != QImage::Format_RGBA8888)
        return false;
    const QImage& target = *static_cast<QImage*>(device);
    if (target.format() != QImage::Format_RGB32 && target.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QTransform toTarget = painter.deviceTransform();
    if (toTarget.type() > QTransform::TxTranslate || painter.hasClipping()) return false;
    const QPoint offset(qRound(toTarget.dx()), qRound(toTarget.dy()));
    QRegion area = QRegion(drawn.translated(offset)) & target.rect();
    // Only where the painter may paint: other widgets can lie over the panel.
    if (!engine->systemClip().isEmpty()) area &= engine->systemClip();
    // constScanLine: the window's image must not detach; the painter writes to the same memory.
    uchar* targetBits = const_cast<uchar*>(target.constBits());
    for (const QRect& r : area) {
        const QPoint from = r.topLeft() - offset - origin;
        FrameBufferOps::CopyAsRgb32(
            reinterpret_cast<quint32*>(targetBits + qsizetype(r.y()) * target.bytesPerLine()) + r.x(),
            target.bytesPerLine() / 4,
            reinterpret_cast<const quint32*>(frame.constScanLine(from.y())) + from.x(),
            frame.bytesPerLine() / 4, r.width(), r.height());
    }
    return true;
}

void TClientPanel::mousePressEvent(QMouseEvent* event) {
    SendPointer(event);
}

void TClientPanel::mouseMoveEvent(QMouseEvent* event) {
    SendPointer(event);
    emit PointerMoved(event->position());
}

void TClientPanel::mouseReleaseEvent(QMouseEvent* event) {
    SendPointer(event);
}

void TClientPanel::SendPointer(const QMouseEvent* event) {
    if (!vncCli) return;
    // buttons() is the state after the event: a released button is already missing from it.
    const QPoint pos = FrameBufferPosition(event);
    try {
        vncCli->PointerEvent(ButtonMaskFromQt(event->buttons()), pos.x(), pos.y());
    } catch (const std::exception&) {
        // The broken connection ends the frame thread at its next update.
    }
}

void TClientPanel::wheelEvent(QWheelEvent* event) {
    if (!vncCli || !vncCli->Connected()) {
        // Nothing to turn: the scroll box may use the wheel.
        event->ignore();
        return;
    }
    event->accept();
    // pixelDelta() is left alone: every platform reports angleDelta() for a wheel too, and a pixel
    // distance has no steps.
    const QList<quint8> steps = FWheelSteps.Take(event->angleDelta());
    if (steps.isEmpty()) return;
    const QPoint pos = FrameBufferPosition(event);
    const quint8 held = ButtonMaskFromQt(event->buttons());
    try {
        for (const quint8 wheelButton : steps) {
            vncCli->PointerEvent(held | wheelButton, pos.x(), pos.y());
            vncCli->PointerEvent(held, pos.x(), pos.y());
        }
    } catch (const std::exception&) {
        // The broken connection ends the frame thread at its next update.
    }
}

QPoint TClientPanel::FrameBufferPosition(const QSinglePointEvent* event) const {
    if (bScaleToWindow && !FView.IsEmpty())
        return FView.FrameBufferPixel(DevicePixelAt(PanelPosition(event), devicePixelRatioF()));
    return FrameBufferPoint(PanelPosition(event), FrameBufferExtent(), vncCli->Width(), vncCli->Height());
}

QPointF TClientPanel::PanelPosition(const QSinglePointEvent* event) const {
    // position() went through a whole logical pixel on its way to this widget, which above a pixel ratio
    // of 1 spans several device pixels; the window's own position of the event is still exact. An event
    // that did not come through the window (one sent straight to the panel) has no window position, and
    // its own is taken.
    const QPointF exact = event->scenePosition() - mapTo(window(), QPointF(0, 0));
    const QPointF rounding = exact - event->position();
    return std::abs(rounding.x()) < 1 && std::abs(rounding.y()) < 1 ? exact : event->position();
}

void TClientPanel::SetPointerStyle(qint32 cursorId) {
    iPointerStyle = cursorId;
    ApplyPointer();
}

void TClientPanel::SetRemotePointer(bool on) {
    bRemotePointer = on;
    ApplyPointer();
}

void TClientPanel::SetRemotePointerShape(const QImage& shape, QPoint hotspot) {
    FRemoteShape = shape;
    FRemoteHotspot = hotspot;
    bRemoteShapeKnown = true;
    ApplyPointer();
}

void TClientPanel::ForgetRemotePointerShape() {
    FRemoteShape = QImage();
    bRemoteShapeKnown = false;
    ApplyPointer();
}

void TClientPanel::ApplyPointer() {
    if (bRemotePointer && bRemoteShapeKnown)
        setCursor(PointerForShape(FRemoteShape, FRemoteHotspot, devicePixelRatioF()));
    else
        setCursor(PointerForStyle(iPointerStyle));
}

QCursor TClientPanel::PointerForShape(const QImage& shape, QPoint hotspot, qreal dpr) {
    if (shape.isNull()) return QCursor(Qt::BlankCursor);
    // One shape pixel per device pixel, as the framebuffer is shown; the hotspot is in logical pixels.
    QPixmap pixmap = QPixmap::fromImage(shape);
    pixmap.setDevicePixelRatio(dpr);
    return QCursor(pixmap, int(hotspot.x() / dpr), int(hotspot.y() / dpr));
}

QCursor TClientPanel::PointerForStyle(qint32 cursorId) {
    switch (cursorId) {
    case 1: {
        // A dark dot with a light ring, visible on any desktop; drawn at the screen's pixel ratio.
        const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        constexpr int Side = 7;
        QPixmap dot(QSize(Side, Side) * dpr);
        dot.setDevicePixelRatio(dpr);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(0.75, 0.75, Side - 1.5, Side - 1.5));
        return QCursor(dot, Side / 2, Side / 2);
    }
    case 2:
        return QCursor(Qt::CrossCursor);
    case -1:
        return QCursor(Qt::BlankCursor);
    default:
        return QCursor(Qt::ArrowCursor);
    }
}
