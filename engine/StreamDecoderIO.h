// What the decoders of compressed rectangles (ZRLE, Tight) work with: the transport (which counts the
// bytes taken), and the rectangle they draw, which lies wholly inside the framebuffer.
#pragma once

#include "engine/FrameBufferOps.h"
#include "engine/Transport.h"

#include <QString>

#include <cstdint>

// The transport of the connection.
struct TDecoderIO {
    TTcpTransport& transport;

    // The next n bytes.
    const uint8_t* Take(qsizetype n) { return transport.ReadSpan(n); }
};

// The rectangle being decoded and how its wire pixels become framebuffer colours.
struct TRectTarget {
    TPixelSurface fb;
    const quint32* colours; // the colour map, for palette mode
    bool bTrueColour;
    int x, y, w, h;

    quint32* Row(int row) const { return fb.Row(y + row) + x; }
};

// Bad data in a compressed rectangle: the update fails and the connection ends.
[[noreturn]] void ThrowBadRectangle(const char* encoding, const QString& what);

// Whether a rectangle lies wholly inside the framebuffer. The compressed encodings draw only there: a
// rectangle outside would make the engine inflate data it never shows.
bool RectInsideFrameBuffer(const TPixelSurface& fb, int x, int y, int w, int h);

// The most compressed bytes a rectangle may take when it inflates to at most rawBytes: zlib's worst
// case for data that does not compress is well under an eighth more, and a flush adds a few bytes.
inline quint64 MaxCompressedBytes(quint64 rawBytes) {
    return rawBytes + rawBytes / 8 + 4096;
}
