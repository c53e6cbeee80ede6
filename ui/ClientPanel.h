// The panel that shows the remote desktop and takes the pointer over it.
//
// It draws the engine's framebuffer unscaled, one framebuffer pixel per device pixel, also on screens
// with a device pixel ratio above 1, and only the part that is exposed; or, scaled to the window, the
// whole desktop fitted into the panel (TScaledView), from a scaled copy in which only what changed is
// scaled again. Every pointer press, move and
// release over it (and, after a press on it, anywhere until the release) goes to the server at once as a
// PointerEvent. The keyboard belongs to the window, not the panel.
#pragma once

#include "engine/FrameBuffer.h"
#include "ui/PointerInput.h"
#include "ui/ScaledView.h"

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QWidget>

class QSinglePointEvent;
class TVNCProto;

class TClientPanel : public QWidget, public TFrameBufferObserver {
    Q_OBJECT

  public:
    // Shown wherever no remote picture is: before the first connect, after a disconnect.
    static constexpr QRgb BackgroundColor = 0xFF000020;

    explicit TClientPanel(QWidget* parent = nullptr);

    // The engine whose framebuffer is drawn and which receives the pointer events. Not owned.
    void SetEngine(TVNCProto* engine) { vncCli = engine; }

    // Sizes the panel for a framebuffer of this many pixels: its logical size is the framebuffer's
    // divided by the device pixel ratio, so each framebuffer pixel covers one device pixel.
    // Scaled to the window, the panel keeps its size and the whole picture is scaled again.
    void SetFrameBufferSize(QSize size);
    QSize FrameBufferSize() const { return FFrameBufferSize; }

    // Fits the panel to the device pixel ratio of the screen it is on now.
    void UpdateSizeForScreen();

    // Scaled to the window: the panel takes the size its parent gives it and shows the whole desktop
    // in it, as large as fits with its aspect ratio kept; the pointer maps back through the scaling.
    void SetScaleToWindow(bool on);
    bool ScaleToWindow() const { return bScaleToWindow; }
    // The scaling in force (empty while not scaled to the window or before the first connect).
    const TScaledView& ScaledView() const { return FView; }

    // The pointer over the panel for a pointer-style identifier: 0 the arrow, 1 a small dot, 2 a
    // crosshair, -1 none, 3 (and anything else) the arrow.
    void SetPointerStyle(qint32 cursorId);
    static QCursor PointerForStyle(qint32 cursorId);

    // The remote computer's pointer: with it on, the panel shows the last shape the server sent (the
    // local pointer moves it, with no round trip); until a shape has come, and with it off, the pointer
    // style. A null shape hides the pointer. The shape is forgotten at each connect.
    void SetRemotePointer(bool on);
    bool RemotePointer() const { return bRemotePointer; }
    void SetRemotePointerShape(const QImage& shape, QPoint hotspot);
    void ForgetRemotePointerShape();
    // The cursor the panel shows for a remote pointer shape at this device pixel ratio.
    static QCursor PointerForShape(const QImage& shape, QPoint hotspot, qreal dpr);

    // Repaints the part of the panel that shows these framebuffer pixels (device pixels); nothing
    // for an empty region. The engine's framebuffer, which the panel observes, calls it every pass.
    void FrameBufferChanged(const QRegion& changed) override;

  signals:
    // Every pointer move over the panel (also while dragging outside it), in panel coordinates.
    void PointerMoved(QPointF pos);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Each wheel step goes to the server as a press and a release of its wheel button, at the pointer,
    // with the buttons held. While connected the panel keeps the wheel from the scroll box.
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The scaling for the framebuffer's size and the panel's size in device pixels now; a change makes
    // the whole picture stale.
    void UpdateScaledView(QSize frameBufferSize);
    // Scales what is stale of the picture from the framebuffer, then draws the exposed device rectangles.
    void PaintScaled(QPainter& painter, const QRegion& exposed, const QImage& frame);
    // Every logical pixel that shows part of these device pixels.
    QRegion LogicalRegion(const QRegion& device) const;
    // Sets the cursor from the pointer style or the remote shape, whichever is in force.
    void ApplyPointer();
    // Draws the device rectangle `drawn` of `image`, whose top left lies at device pixel `origin`:
    // straight into the window's image when that is a 32-bit one in the window system's layout, else
    // through QPainter.
    void DrawImagePart(QPainter& painter, const QImage& image, QPoint origin, const QRect& drawn);
    bool DrawIntoBackingStore(QPainter& painter, const QImage& image, QPoint origin, const QRect& drawn);
    void SendPointer(const QMouseEvent* event);
    // The event's position on the panel, with the fractions of a logical pixel that a device pixel
    // ratio above 1 gives.
    QPointF PanelPosition(const QSinglePointEvent* event) const;
    // The framebuffer pixel under the event.
    QPoint FrameBufferPosition(const QSinglePointEvent* event) const;
    // The framebuffer's extent in the panel's (logical) coordinates.
    QSizeF FrameBufferExtent() const;

    TVNCProto* vncCli = nullptr;
    TWheelSteps FWheelSteps;
    // Empty until the first connect: the panel keeps the size its form gives it.
    QSize FFrameBufferSize;
    qint32 iPointerStyle = 0;
    bool bRemotePointer = false;
    bool bRemoteShapeKnown = false;
    QImage FRemoteShape;
    QPoint FRemoteHotspot;
    bool bScaleToWindow = false;
    TScaledView FView;
    // The framebuffer scaled, the size of FView's picture, and the part of it (picture coordinates)
    // that changes in the framebuffer have made stale since it was last brought up to date.
    QImage FPicture;
    QRegion FStalePicture;
};
