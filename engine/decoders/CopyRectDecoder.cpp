/*
 * Reads the big-endian source x then y, and copies that area of the framebuffer onto the
 * rectangle.
 */
#include "engine/decoders/CopyRectDecoder.h"

#include "engine/FrameBuffer.h"

#include <QtEndian>

void TCopyRectDecoder::DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool) {
    const uint8_t* src = in.Take(4);
    fb.Copy(rect.x(), rect.y(), rect.width(), rect.height(), qFromBigEndian<quint16>(src),
            qFromBigEndian<quint16>(src + 2));
}
