#include "engine/FrameBufferOps.h"

#include <algorithm>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

TPixelSurface TPixelSurface::Of(QImage& image) {
    TPixelSurface s;
    if (image.isNull()) return s;
    s.bits = reinterpret_cast<quint32*>(image.bits());
    s.width = image.width();
    s.height = image.height();
    s.stride = image.bytesPerLine() / 4;
    return s;
}

namespace {

// rows x n wire pixels (B, G, R, X) to framebuffer colours. As in FillPixels, the inner loop has a
// fixed count so that the compiler vectorises it even at -O2.
void ConvertRowsPortable(quint32* __restrict dst, qsizetype dstStride, const uint8_t* __restrict src,
                         qsizetype srcStride, int n, int rows) {
    auto convert = [](const uint8_t* p) {
        quint32 wire;
        std::memcpy(&wire, p, 4); // little-endian hosts: the bytes in arrival order
        return WirePixelToColour(wire);
    };
    for (int r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
        int i = 0;
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; ++k)
                dst[i + k] = convert(src + 4 * (i + k));
        for (; i < n; ++i)
            dst[i] = convert(src + 4 * i);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define VORN_HAVE_AVX2_ROWS 1
// The same conversion where the processor has AVX2: one byte shuffle and one OR per eight pixels. The
// shuffle moves each pixel's B, G, R, X to R, G, B and a zero byte, which the OR makes 255.
__attribute__((target("avx2"))) void ConvertRowsAvx2(quint32* dst, qsizetype dstStride, const uint8_t* src,
                                                     qsizetype srcStride, int n, int rows) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128, //
                                           2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    for (int r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m256i wire = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                                _mm256_or_si256(_mm256_shuffle_epi8(wire, order), alpha));
        }
        for (; i < n; ++i)
            dst[i] = WirePixelToColour(LoadWirePixel(src + 4 * i));
    }
}
#endif

// The conversion is the hottest loop of Raw and Hextile; the rows loop sits inside it, so that a
// Hextile tile costs one dispatch, not sixteen.
void ConvertRows(quint32* dst, qsizetype dstStride, const uint8_t* src, qsizetype srcStride, int n,
                 int rows) {
#ifdef VORN_HAVE_AVX2_ROWS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        ConvertRowsAvx2(dst, dstStride, src, srcStride, n, rows);
        return;
    }
#endif
    ConvertRowsPortable(dst, dstStride, src, srcStride, n, rows);
}

} // namespace

namespace FrameBufferOps {

void PasteTrueColour(const TPixelSurface& fb, int x, int y, int width, int height, const uint8_t* data) {
    const TClipped c = Clip(fb, x, y, width, height);
    if (c.empty()) return;
    const qsizetype srcStride = qsizetype(width) * 4;
    const uint8_t* src = data + (qsizetype(c.y0) - y) * srcStride + (qsizetype(c.x0) - x) * 4;
    ConvertRows(fb.Row(c.y0) + c.x0, fb.stride, src, srcStride, c.x1 - c.x0, c.y1 - c.y0);
}

void CopyAsRgb32(quint32* dst, qsizetype dstStride, const quint32* src, qsizetype srcStride, int width,
                 int height) {
    // Bytes R, G, B, A read as a wire pixel (B, G, R, X) come out as B, G, R, 255 in memory.
    if (width > 0 && height > 0)
        ConvertRows(dst, dstStride, reinterpret_cast<const uint8_t*>(src), srcStride * 4, width, height);
}

void PastePalette(const TPixelSurface& fb, int x, int y, int width, int height, const uint8_t* data,
                  const quint32* colours) {
    const TClipped c = Clip(fb, x, y, width, height);
    if (c.empty()) return;
    const int n = c.x1 - c.x0;
    const uint8_t* src = data + (qsizetype(c.y0) - y) * width + (qsizetype(c.x0) - x);
    for (int row = c.y0; row < c.y1; ++row, src += width) {
        quint32* dst = fb.Row(row) + c.x0;
        for (int i = 0; i < n; ++i)
            dst[i] = colours[src[i]];
    }
}

void Copy(const TPixelSurface& fb, int x, int y, int width, int height, int srcX, int srcY) {
    const TClipped c = Clip(fb, x, y, width, height);
    if (c.empty()) return;
    // The source of destination column X is column X + dx, of row Y row Y + dy.
    const qint64 dx = qint64(srcX) - x, dy = qint64(srcY) - y;
    // Destination columns whose source column lies inside the surface.
    const int in0 = int(std::clamp<qint64>(-dx, c.x0, c.x1));
    const int in1 = int(std::clamp<qint64>(fb.width - dx, in0, c.x1));
    auto copyRow = [&](int row) {
        quint32* dst = fb.Row(row);
        const qint64 sy = row + dy;
        if (sy < 0 || sy >= fb.height || in0 >= in1) {
            std::fill(dst + c.x0, dst + c.x1, 0u);
            return;
        }
        // memmove first: it reads its whole source before the zero fills can touch it.
        std::memmove(dst + in0, fb.Row(int(sy)) + (in0 + dx), size_t(in1 - in0) * 4);
        std::fill(dst + c.x0, dst + in0, 0u);
        std::fill(dst + in1, dst + c.x1, 0u);
    };
    // Moving content down must start at the bottom so that no source row is overwritten before it is read.
    if (y > srcY) {
        for (int row = c.y1 - 1; row >= c.y0; --row)
            copyRow(row);
    } else {
        for (int row = c.y0; row < c.y1; ++row)
            copyRow(row);
    }
}

} // namespace FrameBufferOps
