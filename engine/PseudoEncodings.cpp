#include "engine/PseudoEncodings.h"

#include "engine/EncodingTypes.h"
#include "engine/FrameBufferOps.h"
#include "engine/VNCProto.h"

#include <QtEndian>

namespace {

// ExtendedDesktopSize: the reason for a change (the rectangle's x) and its status (the rectangle's y).
constexpr int ChangeRequestedByThisClient = 1;
constexpr int StatusNoError = 0;
constexpr int ScreenBytes = 16;

[[noreturn]] void FailUpdate(const QString& message) {
    throw TTransportError(TTransportError::Kind::TooLarge, message);
}

// A cursor pixel as a QImage::Format_ARGB32 word: opaque where its mask bit is set, else transparent.
quint32 CursorPixel(quint32 colour, bool opaque) {
    if (!opaque) return 0;
    // The framebuffer's colours are bytes R, G, B, A in memory; ARGB32 holds 0xAARRGGBB.
    return 0xFF000000u | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
}

} // namespace

bool TPseudoEncodings::Handles(qint32 encoding) {
    return encoding == Encoding::Cursor || encoding == Encoding::DesktopSize ||
           encoding == Encoding::ExtendedDesktopSize || encoding == Encoding::DesktopName;
}

void TPseudoEncodings::Handle(TVNCProto& vnc, qint32 encoding, int x, int y, int width, int height,
                              int bytesPerPixel) {
    switch (encoding) {
    case Encoding::Cursor:
        Cursor(vnc, x, y, width, height, bytesPerPixel);
        break;
    case Encoding::DesktopSize:
        DesktopSize(vnc, width, height);
        break;
    case Encoding::ExtendedDesktopSize:
        ExtendedDesktopSize(vnc, x, y, width, height);
        break;
    case Encoding::DesktopName:
        DesktopName(vnc);
        break;
    default:
        break;
    }
}

const uint8_t* TPseudoEncodings::Take(TVNCProto& vnc, qsizetype n) {
    const uint8_t* p = vnc.wskCli.ReadSpan(n);
    vnc.FBytesReceived += n;
    return p;
}

void TPseudoEncodings::Cursor(TVNCProto& vnc, int hotX, int hotY, int width, int height, int bytesPerPixel) {
    if (width > MaxCursorSide || height > MaxCursorSide)
        FailUpdate(QStringLiteral("The server sent a pointer shape of %1 x %2 pixels; at most %3 x %3 "
                                  "are accepted")
                       .arg(width)
                       .arg(height)
                       .arg(MaxCursorSide));
    const qsizetype maskRowBytes = (width + 7) / 8;
    const qsizetype pixelBytes = qsizetype(width) * height * bytesPerPixel;
    // One read for pixels and mask: at most 256 x 256 x 4 + 8 KiB.
    const uint8_t* pixels = Take(vnc, pixelBytes + maskRowBytes * height);
    const uint8_t* mask = pixels + pixelBytes;

    // An empty shape hides the pointer: the hook gets a null image.
    QImage shape;
    if (width > 0 && height > 0) {
        shape = QImage(width, height, QImage::Format_ARGB32);
        const quint32* colours = vnc.FFrameBuffer.Colours().data();
        for (int row = 0; row < height; ++row) {
            auto* out = reinterpret_cast<quint32*>(shape.scanLine(row));
            const uint8_t* in = pixels + qsizetype(row) * width * bytesPerPixel;
            const uint8_t* bits = mask + row * maskRowBytes;
            for (int col = 0; col < width; ++col, in += bytesPerPixel) {
                const bool opaque = bits[col >> 3] & (0x80 >> (col & 7));
                const quint32 colour = bytesPerPixel == 4 ? LoadWireColour(in) : colours[*in];
                out[col] = CursorPixel(colour, opaque);
            }
        }
    }
    // A hotspot outside the shape is brought to its nearest edge.
    vnc.FCursorShape = shape;
    vnc.FCursorHotspot =
        QPoint(std::clamp(hotX, 0, std::max(width - 1, 0)), std::clamp(hotY, 0, std::max(height - 1, 0)));
    if (vnc.OnCursorShape) vnc.OnCursorShape(vnc.FCursorShape, vnc.FCursorHotspot);
}

void TPseudoEncodings::DesktopSize(TVNCProto& vnc, int width, int height) {
    ResizeFrameBuffer(vnc, width, height);
}

void TPseudoEncodings::ExtendedDesktopSize(TVNCProto& vnc, int reason, int status, int width, int height) {
    const uint8_t* head = Take(vnc, 4);
    const int count = head[0];
    const uint8_t* s = Take(vnc, qsizetype(count) * ScreenBytes);
    // This update's number once it is complete.
    vnc.iLayoutUpdateFrame = vnc.FFramesReceived + 1;
    // A request of this client that the server turned down changes nothing; the status says why.
    vnc.iLastResizeStatus = reason == ChangeRequestedByThisClient ? status : StatusNoError;
    if (vnc.iLastResizeStatus != StatusNoError) {
        if (vnc.OnDesktopSizeRefused) vnc.OnDesktopSizeRefused(vnc.iLastResizeStatus);
        return;
    }
    QList<TDesktopScreen> screens;
    screens.reserve(count);
    for (int i = 0; i < count; ++i, s += ScreenBytes)
        screens.append({qFromBigEndian<quint32>(s),
                        QRect(qFromBigEndian<quint16>(s + 4), qFromBigEndian<quint16>(s + 6),
                              qFromBigEndian<quint16>(s + 8), qFromBigEndian<quint16>(s + 10)),
                        qFromBigEndian<quint32>(s + 12)});
    // A new layout of the same size keeps the framebuffer as it is.
    ResizeFrameBuffer(vnc, width, height);
    const bool bFirstListed = vnc.FDesktopScreens.isEmpty() && !screens.isEmpty();
    vnc.FDesktopScreens = std::move(screens);
    if (bFirstListed && vnc.OnDesktopScreensListed) vnc.OnDesktopScreensListed();
}

void TPseudoEncodings::DesktopName(TVNCProto& vnc) {
    const quint32 length = qFromBigEndian<quint32>(Take(vnc, 4));
    if (length > TVNCProto::MaxServerTextLength)
        FailUpdate(QStringLiteral("The server announced a desktop name of %1 bytes, more than the %2 "
                                  "accepted")
                       .arg(length)
                       .arg(TVNCProto::MaxServerTextLength));
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(Take(vnc, length)), length);
    if (name == vnc.FDesktopName) return;
    vnc.FDesktopName = name;
    if (vnc.OnDesktopName) vnc.OnDesktopName(name);
}

void TPseudoEncodings::ResizeFrameBuffer(TVNCProto& vnc, int width, int height) {
    if (!TVNCProto::IsAcceptedDesktopSize(width, height))
        FailUpdate(QStringLiteral("The server changed the desktop to %1 x %2 pixels; 1 to %3 pixels per "
                                  "side and %4 pixels in all are accepted")
                       .arg(width)
                       .arg(height)
                       .arg(TVNCProto::MaxFrameBufferSide)
                       .arg(TVNCProto::MaxFrameBufferPixels));
    if (width == vnc.FFBWidth && height == vnc.FFBHeight) return;

    // The pixels both sizes share are kept, and everything is shown afresh at the new size.
    if (!vnc.FFrameBuffer.Resize(width, height))
        FailUpdate(QStringLiteral("No memory for a desktop of %1 x %2 pixels").arg(width).arg(height));
    vnc.FFBWidth = width;
    vnc.FFBHeight = height;
    if (vnc.OnDesktopResize) vnc.OnDesktopResize(QSize(width, height));
}
