// What the server changes of its desktop while connected, as the message reader finds it in the
// pseudo-rectangles of a FramebufferUpdate: the pointer shape (Cursor), a new size (DesktopSize,
// ExtendedDesktopSize) with the screens, and a new name (DesktopName).
//
// Each is offered only when the user chose it (see TVNCProto::OfferedEncodings). What they change
// reaches the listener where the update cycle runs. The reader has checked what the server announced
// before anything was allocated for it; a size out of bounds fails the update here, with the reason.
#include "engine/VNCProto.h"

namespace {

// ExtendedDesktopSize: the reason for a change (the rectangle's x) and its status (the rectangle's y).
constexpr int ChangeRequestedByThisClient = 1;
constexpr int StatusNoError = 0;

[[noreturn]] void FailUpdate(const QString& message) {
    throw TTransportError(TTransportError::Kind::TooLarge, message);
}

} // namespace

void TVNCProto::ServerCursor(QPoint hotspot, const QImage& shape) {
    FCursorShape = shape;
    FCursorHotspot = hotspot;
    FListener->CursorShape(FCursorShape, FCursorHotspot);
}

void TVNCProto::ServerDesktopSize(int width, int height) {
    ResizeFrameBuffer(width, height);
}

void TVNCProto::ServerExtendedDesktopSize(int reason, int status, int width, int height,
                                          const QList<TDesktopScreen>& screens) {
    // This update's number once it is complete.
    iLayoutUpdateFrame = FFramesReceived + 1;
    // A request of this client that the server turned down changes nothing; the status says why.
    iLastResizeStatus = reason == ChangeRequestedByThisClient ? status : StatusNoError;
    if (iLastResizeStatus != StatusNoError) {
        FListener->DesktopSizeRefused(iLastResizeStatus);
        return;
    }
    // A new layout of the same size keeps the framebuffer as it is.
    ResizeFrameBuffer(width, height);
    const bool bFirstListed = FDesktopScreens.isEmpty() && !screens.isEmpty();
    FDesktopScreens = screens;
    if (bFirstListed) FListener->DesktopScreensListed();
}

void TVNCProto::ServerDesktopName(const QString& name) {
    if (name == FDesktopName) return;
    FDesktopName = name;
    FListener->DesktopRenamed(name);
}

void TVNCProto::ResizeFrameBuffer(int width, int height) {
    if (!IsAcceptedDesktopSize(width, height))
        FailUpdate(QStringLiteral("The server changed the desktop to %1 x %2 pixels; 1 to %3 pixels per "
                                  "side and %4 pixels in all are accepted")
                       .arg(width)
                       .arg(height)
                       .arg(MaxFrameBufferSide)
                       .arg(MaxFrameBufferPixels));
    if (width == FFBWidth && height == FFBHeight) return;

    // The pixels both sizes share are kept, and everything is shown afresh at the new size.
    if (!FFrameBuffer.Resize(width, height))
        FailUpdate(QStringLiteral("No memory for a desktop of %1 x %2 pixels").arg(width).arg(height));
    FFBWidth = width;
    FFBHeight = height;
    FListener->DesktopResized(QSize(width, height));
}
