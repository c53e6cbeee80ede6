/*
 * Decodes ZRLE rectangles into the framebuffer. Decode reads the length, checks the rectangle lies
 * inside the framebuffer, bounds its inflated size and brackets the tiles between FStream.Begin
 * and End. DecodeTiles walks the tiles and Tile reads each subencoding byte and dispatches on it.
 * Raw, solid and packed-palette tiles draw straight into the framebuffer; run-length tiles fill
 * FTile first and are then copied out. The template parameter CP, 3 or 1 bytes per CPIXEL, picks
 * true colour or palette mode at compile time.
 */
#include "engine/decoders/ZrleDecoder.h"

#include "engine/FrameBuffer.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr int TileSide = 64;

// Tile subencodings.
constexpr int SubRaw = 0;
constexpr int SubSolid = 1;
constexpr int SubPackedFirst = 2, SubPackedLast = 16;
constexpr int SubPlainRle = 128;
constexpr int SubPaletteRleFirst = 130;

[[noreturn]] void Fail(const QString& what) {
    ThrowBadRectangle("ZRLE", what);
}

// A CPIXEL as a framebuffer colour: bytes B, G, R in true colour, a colour-map index in palette mode.
template <int CP> quint32 CpixelColour(const uint8_t* p, const quint32* colours) {
    // Alpha is forced opaque; the first byte lands in bits 16 to 23 and the last in bits 0 to 7.
    // In palette mode the single byte indexes the colour map.
    if constexpr (CP == 3)
        return 0xFF000000u | quint32(p[0]) << 16 | quint32(p[1]) << 8 | p[2];
    else
        return colours[*p];
}

template <int CP> void ConvertCpixels(quint32* dst, const uint8_t* src, int n, const quint32* colours) {
    for (int i = 0; i < n; ++i, src += CP)
        dst[i] = CpixelColour<CP>(src, colours);
}

} // namespace

void TZrleDecoder::DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) {
    fb.MarkChanged(rect.x(), rect.y(), rect.width(), rect.height());
    Decode(in,
           {fb.Surface(), fb.Colours().data(), bTrueColour, rect.x(), rect.y(), rect.width(), rect.height()});
}

void TZrleDecoder::Decode(TDecoderIO& io, const TRectTarget& target) {
    const quint32 length = qFromBigEndian<quint32>(io.Take(4));
    if (!RectInsideFrameBuffer(target.fb, target.x, target.y, target.w, target.h))
        Fail(QStringLiteral("it reaches outside the framebuffer"));
    // What the tiles can inflate to at most: a subencoding byte and a full palette per tile, and per
    // pixel a CPIXEL and its run-length byte (plain RLE of one-pixel runs), with a byte to spare.
    const quint64 cp = target.bTrueColour ? 3 : 1;
    const quint64 tiles =
        quint64((target.w + TileSide - 1) / TileSide) * quint64((target.h + TileSide - 1) / TileSide);
    // For a 64 x 64 true-colour rectangle: one tile gives 382, and 4096 pixels give 4096 x 5 =
    // 20480, so at most 20862 bytes.
    const quint64 maxOutput = tiles * (1 + 127 * cp) + quint64(target.w) * quint64(target.h) * (cp + 2);
    FStream.Begin(io, length, maxOutput);
    if (target.bTrueColour)
        DecodeTiles<3>(target);
    else
        DecodeTiles<1>(target);
    FStream.End();
}

template <int CP> void TZrleDecoder::DecodeTiles(const TRectTarget& target) {
    for (int ty = 0; ty < target.h; ty += TileSide)
        for (int tx = 0; tx < target.w; tx += TileSide)
            Tile<CP>(target, tx, ty, std::min(TileSide, target.w - tx), std::min(TileSide, target.h - ty));
}

template <int CP> void TZrleDecoder::Tile(const TRectTarget& target, int tx, int ty, int tw, int th) {
    const int sub = *FStream.Need(1);
    const int count = tw * th;
    if (sub == SubRaw) {
        const uint8_t* src = FStream.Need(qsizetype(count) * CP);
        for (int r = 0; r < th; ++r, src += tw * CP)
            ConvertCpixels<CP>(target.Row(ty + r) + tx, src, tw, target.colours);
        return;
    }
    if (sub == SubSolid) {
        FrameBufferOps::FillInside(target.Row(ty) + tx, target.fb.stride, tw, th,
                                   CpixelColour<CP>(FStream.Need(CP), target.colours));
        return;
    }
    if (sub >= SubPackedFirst && sub <= SubPackedLast) {
        ReadPalette<CP>(target, sub);
        PackedPalette(target, tx, ty, tw, th, sub);
        return;
    }
    // The run-length tiles are drawn into the tile buffer in pixel order, then copied row by row.
    if (sub == SubPlainRle) {
        PlainRle<CP>(target.colours, count);
    } else if (sub >= SubPaletteRleFirst) {
        ReadPalette<CP>(target, sub - 128);
        PaletteRle(count, sub - 128);
    } else {
        Fail(QStringLiteral("unknown tile subencoding %1").arg(sub));
    }
    // Rows in FTile are tw pixels apart, not 64, because the run-length tiles fill it densely in
    // pixel order.
    for (int r = 0; r < th; ++r)
        std::memcpy(target.Row(ty + r) + tx, FTile.data() + r * tw, size_t(tw) * 4);
}

template <int CP> void TZrleDecoder::ReadPalette(const TRectTarget& target, int size) {
    ConvertCpixels<CP>(FPalette.data(), FStream.Need(qsizetype(size) * CP), size, target.colours);
}

void TZrleDecoder::PackedPalette(const TRectTarget& target, int tx, int ty, int tw, int th, int size) {
    // Index width: 1 bit for 2 colours, 2 bits for 3 or 4, and 4 bits for 5 to 16.
    const int bits = size == 2 ? 1 : size <= 4 ? 2 : 4;
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    // Each row starts on a byte boundary: tw = 5 at 2 bits is 10 bits, so 2 bytes.
    const int rowBytes = (tw * bits + 7) / 8;
    const uint8_t* src = FStream.Need(qsizetype(rowBytes) * th);
    for (int r = 0; r < th; ++r, src += rowBytes) {
        quint32* dst = target.Row(ty + r) + tx;
        for (int i = 0; i < tw; ++i) {
            // Indices fill each byte from its most significant bits down.
            const unsigned index = src[i / perByte] >> (8 - bits * (i % perByte + 1)) & mask;
            if (index >= unsigned(size))
                Fail(QStringLiteral("palette index %1 of a %2-colour palette").arg(index).arg(size));
            dst[i] = FPalette[index];
        }
    }
}

int TZrleDecoder::RunLength(int left) {
    int length = 1;
    for (;;) {
        const int b = *FStream.Need(1);
        length += b;
        // Checked after each byte, so a chain of 255s fails once past the tile: bytes 255 then 3
        // give 259.
        if (length > left) Fail(QStringLiteral("a run goes past the end of its tile"));
        if (b != 255) return length;
    }
}

template <int CP> void TZrleDecoder::PlainRle(const quint32* colours, int count) {
    quint32* const tile = FTile.data();
    for (int pos = 0; pos < count;) {
        const quint32 colour = CpixelColour<CP>(FStream.Need(CP), colours);
        const int length = RunLength(count - pos);
        std::fill_n(tile + pos, length, colour);
        pos += length;
    }
}

void TZrleDecoder::PaletteRle(int count, int size) {
    quint32* const tile = FTile.data();
    for (int pos = 0; pos < count;) {
        const int b = *FStream.Need(1);
        // The top bit marks a run and the low seven bits are the palette index; without the top
        // bit the index is a single pixel.
        const int index = b & 127;
        if (index >= size)
            Fail(QStringLiteral("palette index %1 of a %2-colour palette").arg(index).arg(size));
        const int length = (b & 128) ? RunLength(count - pos) : 1;
        std::fill_n(tile + pos, length, FPalette[size_t(index)]);
        pos += length;
    }
}
