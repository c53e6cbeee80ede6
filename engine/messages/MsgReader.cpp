#include "engine/messages/MsgReader.h"

#include "engine/EncodingTypes.h"
#include "engine/FrameBufferOps.h"
#include "engine/MessageTypes.h"
#include "engine/Transport.h"
#include "engine/Windows1252.h"

#include <QtEndian>

#include <algorithm>

namespace {

// Plain clipboard text is taken from the transport at most this many bytes at a time.
constexpr qsizetype CutTextPiece = qsizetype(64) << 10;
constexpr int ScreenBytes = 16;
// A Fence: three bytes of padding, the flags and the payload's length.
constexpr qsizetype FenceHeaderBytes = 8;

[[noreturn]] void FailUpdate(const QString& message) {
    throw TTransportError(TTransportError::Kind::TooLarge, message);
}

quint16 Get16(const uint8_t* p) {
    return qFromBigEndian<quint16>(p);
}
quint32 Get32(const uint8_t* p) {
    return qFromBigEndian<quint32>(p);
}

// A cursor pixel as a QImage::Format_ARGB32 word: opaque where its mask bit is set, else transparent.
quint32 CursorPixel(quint32 colour, bool opaque) {
    if (!opaque) return 0;
    // The framebuffer's colours are bytes R, G, B, A in memory; ARGB32 holds 0xAARRGGBB.
    return 0xFF000000u | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
}

} // namespace

bool TMsgReader::ReadMessage() {
    sError.clear();
    const quint8 type = FTransport.ReadByte();
    switch (type) {
    case ServerMsg::FramebufferUpdate:
        ReadFramebufferUpdate();
        return true;
    case ServerMsg::SetColourMapEntries:
        ReadColourMapEntries();
        return true;
    case ServerMsg::Bell:
        FHandler.Bell();
        return true;
    case ServerMsg::ServerCutText:
        ReadServerCutText();
        return true;
    case ServerMsg::EndOfContinuousUpdates:
    case ServerMsg::Fence:
        // Only a server that was offered continuous updates and fences may send these.
        if (!bContinuousOffered) {
            sError = QStringLiteral("The server sent %1, which this viewer did not offer")
                         .arg(type == ServerMsg::Fence ? QStringLiteral("a Fence")
                                                       : QStringLiteral("EndOfContinuousUpdates"));
            return false;
        }
        if (type == ServerMsg::Fence)
            ReadFence();
        else
            FHandler.EndOfContinuousUpdates();
        return true;
    default:
        break;
    }
    sError = QStringLiteral("The server sent a message of unknown type %1").arg(type);
    return false;
}

void TMsgReader::ReadFramebufferUpdate() {
    const TWireFormat format = FHandler.FramebufferUpdateStart();
    const uint8_t* head = FTransport.ReadSpan(3);
    const int rects = Get16(head + 1);
    for (int r = 0; r < rects; ++r) {
        const uint8_t* h = FTransport.ReadSpan(12);
        const int x = Get16(h), y = Get16(h + 2), w = Get16(h + 4), ht = Get16(h + 6);
        const qint32 encoding = qint32(Get32(h + 8));
        switch (encoding) {
        case Encoding::Cursor:
            ReadCursor(x, y, w, ht, format);
            break;
        case Encoding::DesktopSize:
            FHandler.ServerDesktopSize(w, ht);
            break;
        case Encoding::ExtendedDesktopSize:
            ReadExtendedDesktopSize(x, y, w, ht);
            break;
        case Encoding::DesktopName:
            ReadDesktopName();
            break;
        case Encoding::LastRect:
            // The update has no more rectangles, whatever its count said.
            r = rects;
            break;
        default:
            FHandler.DataRect(QRect(x, y, w, ht), encoding);
            break;
        }
    }
    FHandler.FramebufferUpdateEnd();
}

void TMsgReader::ReadCursor(int hotX, int hotY, int width, int height, const TWireFormat& format) {
    if (width > MaxCursorSide || height > MaxCursorSide)
        FailUpdate(QStringLiteral("The server sent a pointer shape of %1 x %2 pixels; at most %3 x %3 "
                                  "are accepted")
                       .arg(width)
                       .arg(height)
                       .arg(MaxCursorSide));
    const int bytesPerPixel = format.BytesPerPixel();
    const qsizetype maskRowBytes = (width + 7) / 8;
    const qsizetype pixelBytes = qsizetype(width) * height * bytesPerPixel;
    // One read for pixels and mask: at most 256 x 256 x 4 + 8 KiB.
    const uint8_t* pixels = FTransport.ReadSpan(pixelBytes + maskRowBytes * height);
    const uint8_t* mask = pixels + pixelBytes;

    // An empty shape hides the pointer: a null image.
    QImage shape;
    if (width > 0 && height > 0) {
        shape = QImage(width, height, QImage::Format_ARGB32);
        for (int row = 0; row < height; ++row) {
            auto* out = reinterpret_cast<quint32*>(shape.scanLine(row));
            const uint8_t* in = pixels + qsizetype(row) * width * bytesPerPixel;
            const uint8_t* bits = mask + row * maskRowBytes;
            for (int col = 0; col < width; ++col, in += bytesPerPixel) {
                const bool opaque = bits[col >> 3] & (0x80 >> (col & 7));
                const quint32 colour = format.bTrueColour ? LoadWireColour(in) : format.colours[*in];
                out[col] = CursorPixel(colour, opaque);
            }
        }
    }
    // A hotspot outside the shape is brought to its nearest edge.
    FHandler.ServerCursor(
        QPoint(std::clamp(hotX, 0, std::max(width - 1, 0)), std::clamp(hotY, 0, std::max(height - 1, 0))),
        shape);
}

void TMsgReader::ReadExtendedDesktopSize(int reason, int status, int width, int height) {
    const int count = FTransport.ReadSpan(4)[0];
    const uint8_t* s = FTransport.ReadSpan(qsizetype(count) * ScreenBytes);
    QList<TDesktopScreen> screens;
    screens.reserve(count);
    for (int i = 0; i < count; ++i, s += ScreenBytes)
        screens.append(
            {Get32(s), QRect(Get16(s + 4), Get16(s + 6), Get16(s + 8), Get16(s + 10)), Get32(s + 12)});
    FHandler.ServerExtendedDesktopSize(reason, status, width, height, screens);
}

void TMsgReader::ReadDesktopName() {
    const quint32 length = Get32(FTransport.ReadSpan(4));
    if (length > MaxServerTextLength)
        FailUpdate(QStringLiteral("The server announced a desktop name of %1 bytes, more than the %2 "
                                  "accepted")
                       .arg(length)
                       .arg(MaxServerTextLength));
    FHandler.ServerDesktopName(
        QString::fromUtf8(reinterpret_cast<const char*>(FTransport.ReadSpan(length)), length));
}

void TMsgReader::ReadColourMapEntries() {
    const uint8_t* head = FTransport.ReadSpan(5);
    const quint32 first = Get16(head + 1);
    const quint32 count = Get16(head + 3);
    FHandler.SetColourMapEntries(first, count, FTransport.ReadSpan(qsizetype(count) * 6));
}

void TMsgReader::ReadServerCutText() {
    const quint32 length = Get32(FTransport.ReadSpan(7) + 3);
    if (bExtClipOffered && qint32(length) < 0) {
        ReadExtendedClipboard(quint64(-qint64(qint32(length))));
        return;
    }
    if (length > MaxCutTextLength) {
        // Too large to be a clipboard anyone meant to share: consume it in pieces and leave the
        // clipboard alone.
        FTransport.Skip(length);
        return;
    }
    // Decoded piece by piece as it is read, so that a long text never sits whole in the receive buffer
    // beside its decoded copy. The handler hears of it only once the whole text is here.
    QString text(qsizetype(length), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype done = 0; done < qsizetype(length);) {
        const qsizetype piece = std::min(qsizetype(length) - done, CutTextPiece);
        DecodeWindows1252Into(FTransport.ReadSpan(piece), piece, out + done);
        done += piece;
    }
    FHandler.ServerCutText(text);
}

void TMsgReader::ReadExtendedClipboard(quint64 size) {
    if (size > MaxCutTextLength) {
        // No extended message of a text this client takes comes near this size.
        FTransport.Skip(size);
        return;
    }
    const uint8_t* body = FTransport.ReadSpan(qsizetype(size));
    if (size < 4) return;
    const quint32 flags = Get32(body);
    if (flags & ExtClip::ActionCaps) {
        ExtClip::TCaps caps;
        if (ExtClip::ParseCaps(body, qsizetype(size), caps)) FHandler.ClipboardCaps(caps);
        return;
    }
    if (flags & ExtClip::ActionProvide)
        FHandler.ClipboardProvide(body, qsizetype(size));
    else
        FHandler.ClipboardFlags(flags);
}

void TMsgReader::ReadFence() {
    const uint8_t* head = FTransport.ReadSpan(FenceHeaderBytes);
    const quint32 flags = Get32(head + 3);
    const int length = head[7];
    if (length > MaxFencePayload)
        FailUpdate(QStringLiteral("The server sent a fence with %1 bytes of data; at most %2 are allowed")
                       .arg(length)
                       .arg(MaxFencePayload));
    FHandler.Fence(flags, QByteArray(reinterpret_cast<const char*>(FTransport.ReadSpan(length)), length));
}
