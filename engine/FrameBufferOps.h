// Row-wise pixel primitives over the framebuffer. Each clips its rectangle once and then works on
// whole rows; the results equal storing one pixel at a time through a bounds-tested store.
#pragma once

#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>

// A view of 32-bit pixels, rows top first.
struct TPixelSurface {
    quint32* bits = nullptr;
    int width = 0;
    int height = 0;
    qsizetype stride = 0; // in pixels

    static TPixelSurface Of(QImage& image);
    quint32* Row(int y) const { return bits + qsizetype(y) * stride; }
};

// Four wire bytes B, G, R, X as a framebuffer pixel: bytes R, G, B, 255 in memory.
inline quint32 WirePixelToColour(quint32 wire) {
    return 0xFF000000u | (wire & 0xFF00u) | ((wire >> 16) & 0xFFu) | ((wire & 0xFFu) << 16);
}

// Reads four wire bytes in arrival order as a little-endian word.
inline quint32 LoadWirePixel(const uint8_t* p) {
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// WirePixelToColour(LoadWirePixel(p)) for one pixel: read big-endian, the bytes B, G, R, X are already
// in place once X is shifted out, so this is a byte-swapping load and two operations. (The masks of
// WirePixelToColour are the form that vectorises on the baseline instruction set.)
inline quint32 LoadWireColour(const uint8_t* p) {
    return 0xFF000000u | qFromBigEndian<quint32>(p) >> 8;
}

namespace FrameBufferOps {

// The part of a rectangle that lies inside the surface, in surface coordinates. The far corner is
// summed in 64 bits, so any position and size is safe; sizes of zero or less give an empty part.
struct TClipped {
    int x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

inline TClipped Clip(const TPixelSurface& fb, int x, int y, int width, int height) {
    return {std::max(x, 0), std::max(y, 0), int(std::min<qint64>(qint64(x) + std::max(width, 0), fb.width)),
            int(std::min<qint64>(qint64(y) + std::max(height, 0), fb.height))};
}

// Stores colour into n pixels. The inner loop of eight has a fixed count, so the compiler turns it
// into vector stores even at -O2.
inline void FillPixels(quint32* __restrict dst, int n, quint32 colour) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            dst[i + k] = colour;
    for (; i < n; ++i)
        dst[i] = colour;
}

// width x height wire pixels of four bytes, row by row.
void PasteTrueColour(const TPixelSurface& fb, int x, int y, int width, int height, const uint8_t* data);
// width x height framebuffer pixels (bytes R, G, B, A; rows srcStride pixels apart) as 0xFFRRGGBB words
// (QImage::Format_RGB32, what X11 windows show) at dst, rows dstStride pixels apart: the true-colour
// conversion's byte swap, with its vectorised rows.
void CopyAsRgb32(quint32* dst, qsizetype dstStride, const quint32* src, qsizetype srcStride, int width,
                 int height);
// width x height colour-map indices, row by row.
void PastePalette(const TPixelSurface& fb, int x, int y, int width, int height, const uint8_t* data,
                  const quint32* colours);

// Stores colour into a width x height block that lies wholly inside the surface; no clipping. Width and
// height must be at least 1.
inline void FillInside(quint32* topLeft, qsizetype stride, int width, int height, quint32 colour) {
    // Blocks of up to 2 x 2 pixels, nearly all subrectangles of photo-like content, take four stores
    // and no loop: the second column and row indices stop at the block's last ones, so an extra store
    // repeats a pixel of the block. Loops over such small, varying sizes mispredict at nearly every block.
    if (width <= 2 && height <= 2) {
        const int last = width - 1;
        quint32* const second = topLeft + (height > 1 ? stride : 0);
        topLeft[0] = colour;
        topLeft[last] = colour;
        second[0] = colour;
        second[last] = colour;
        return;
    }
    for (int r = 0; r < height; ++r, topLeft += stride)
        FillPixels(topLeft, width, colour);
}

// Inline: decoders fill millions of small subrectangles per frame.
inline void Fill(const TPixelSurface& fb, int x, int y, int width, int height, quint32 colour) {
    const TClipped c = Clip(fb, x, y, width, height);
    if (c.empty()) return;
    const int n = c.x1 - c.x0;
    quint32* const first = fb.Row(c.y0) + c.x0;
    // Narrow rows are cheaper to store than a call; wide rows are copied from the first one.
    constexpr int CopyFromWidth = 64;
    if (n < CopyFromWidth) {
        FillInside(first, fb.stride, n, c.y1 - c.y0, colour);
        return;
    }
    FillPixels(first, n, colour);
    quint32* row = first;
    for (int r = c.y0 + 1; r < c.y1; ++r) {
        row += fb.stride;
        std::memcpy(row, first, size_t(n) * 4);
    }
}

// Every destination pixel gets what its source pixel held before the copy; sources outside read 0.
void Copy(const TPixelSurface& fb, int x, int y, int width, int height, int srcX, int srcY);

} // namespace FrameBufferOps
