/*
 * Decodes Tight rectangles. A control byte resets the chosen zlib streams and selects fill, JPEG
 * or basic compression. Basic compression reads an optional filter (copy, palette or gradient). It
 * then takes the row data, raw when short or inflated through one of four zlib streams kept across
 * rectangles, and draws one piece of rows at a time straight onto the framebuffer surface. The
 * palette and the two gradient row buffers are members, shared between Basic, DrawRows and
 * GradientRow. The JPEG handle is made on first use and kept until destruction.
 */
#include "engine/decoders/TightDecoder.h"

#include "engine/FrameBuffer.h"

#include <turbojpeg.h>

#include <algorithm>

namespace {

// Compression types (the high four bits of the control byte) beyond basic compression.
constexpr int TypeFill = 8;
constexpr int TypeJpeg = 9;
// Bits of a basic-compression type.
constexpr int ExplicitFilterBit = 4;

// Filter ids.
constexpr int FilterCopy = 0;
constexpr int FilterPalette = 1;
constexpr int FilterGradient = 2;

// Data shorter than this are sent as they are, without zlib and without a length.
constexpr qsizetype MinToCompress = 12;
// Filtered rows are inflated and drawn at most this many bytes at a time (but at least one row).
constexpr qsizetype RowPieceBytes = qsizetype(64) << 10;

// Raises the bad-rectangle error naming Tight and never returns, so callers need no code after it.
[[noreturn]] void Fail(const QString& what) {
    ThrowBadRectangle("Tight", what);
}

// A TPIXEL as a framebuffer colour: bytes R, G, B in true colour (already the framebuffer's order),
// a colour-map index in palette mode.
inline quint32 TpixelColour(const uint8_t* p, bool bTrueColour, const quint32* colours) {
    // Alpha is forced opaque and p[0] goes into the lowest byte, so no reordering is needed to
    // match the framebuffer.
    if (bTrueColour) return 0xFF000000u | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    return colours[*p];
}

void ConvertRgbRow(quint32* __restrict dst, const uint8_t* __restrict src, int n) {
    for (int i = 0; i < n; ++i, src += 3)
        dst[i] = 0xFF000000u | quint32(src[2]) << 16 | quint32(src[1]) << 8 | src[0];
}

} // namespace

TTightDecoder::~TTightDecoder() {
    // The handle exists only if a JPEG rectangle was decoded.
    if (FJpeg) tjDestroy(FJpeg);
}

void TTightDecoder::DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) {
    // All drawing below stays inside the rectangle, which Decode checks against the framebuffer
    // before anything is drawn.
    fb.MarkChanged(rect.x(), rect.y(), rect.width(), rect.height());
    Decode(in,
           {fb.Surface(), fb.Colours().data(), bTrueColour, rect.x(), rect.y(), rect.width(), rect.height()});
}

void TTightDecoder::Reset() {
    for (TZlibStream& stream : FStreams)
        stream.Reset();
}

// Example: bytes 0x90 0x4E give 0x10 | 0x4E << 7 = 10000. A third byte, when reached, supplies
// bits 14 to 21 whole, so the largest length is 0x3FFFFF.
quint32 TTightDecoder::CompactLength(TDecoderIO& io) {
    // Seven bits a byte, least significant first, while the top bit is set; the third byte gives eight.
    quint32 length = 0;
    for (int i = 0; i < 3; ++i) {
        const quint32 b = *io.Take(1);
        // The third byte is taken whole, top bit included, and always ends the length.
        if (i == 2) return length | b << 14;
        length |= (b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
    }
    return length;
}

void TTightDecoder::Decode(TDecoderIO& io, const TRectTarget& target) {
    const int control = *io.Take(1);
    // The fill, JPEG and row paths below write through target.Row without clipping, so the
    // rectangle must lie inside the framebuffer.
    if (!RectInsideFrameBuffer(target.fb, target.x, target.y, target.w, target.h))
        Fail(QStringLiteral("it reaches outside the framebuffer"));
    // Each of bits 0 to 3 resets the zlib stream of that number before this rectangle can use it.
    for (int i = 0; i < 4; ++i)
        if (control & (1 << i)) FStreams[i].Reset();
    const int type = control >> 4;
    if (type == TypeFill) {
        const quint32 colour =
            TpixelColour(io.Take(target.bTrueColour ? 3 : 1), target.bTrueColour, target.colours);
        // An empty rectangle still consumes its colour but writes nothing.
        if (target.w > 0 && target.h > 0)
            FrameBufferOps::FillInside(target.Row(0), target.fb.stride, target.w, target.h, colour);
    } else if (type == TypeJpeg) {
        Jpeg(io, target);
    } else if (type < TypeFill) {
        Basic(io, target, type & 3, type & ExplicitFilterBit);
    } else {
        Fail(QStringLiteral("unknown compression type %1").arg(type));
    }
}

void TTightDecoder::Jpeg(TDecoderIO& io, const TRectTarget& target) {
    // JPEG gives RGB pixels, which only true-colour mode can store.
    if (!target.bTrueColour) Fail(QStringLiteral("JPEG in palette mode"));
    const quint32 length = CompactLength(io);
    const uint8_t* data = io.Take(length);
    // The decompressor is made on the first JPEG rectangle and reused for later ones.
    if (!FJpeg && !(FJpeg = tjInitDecompress())) Fail(QStringLiteral("JPEG decoder could not be made"));
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    auto* jpeg = const_cast<uint8_t*>(data);
    if (tjDecompressHeader3(FJpeg, jpeg, length, &width, &height, &subsampling, &colourspace) != 0)
        Fail(QStringLiteral("JPEG data that cannot be read (%1)").arg(QLatin1String(tjGetErrorStr2(FJpeg))));
    // The picture must match the rectangle exactly, because it is decompressed straight into the
    // framebuffer rows with the stride in bytes as the pitch and no clipping.
    if (width != target.w || height != target.h)
        Fail(QStringLiteral("a JPEG picture of %1 x %2 for a %3 x %4 rectangle")
                 .arg(width)
                 .arg(height)
                 .arg(target.w)
                 .arg(target.h));
    // Straight into the framebuffer: its bytes are R, G, B, A, and TurboJPEG sets the fourth to 255.
    if (tjDecompress2(FJpeg, jpeg, length, reinterpret_cast<unsigned char*>(target.Row(0)), width,
                      int(target.fb.stride * 4), height, TJPF_RGBX, 0) != 0)
        Fail(QStringLiteral("JPEG data that cannot be decoded (%1)")
                 .arg(QLatin1String(tjGetErrorStr2(FJpeg))));
}

void TTightDecoder::Basic(TDecoderIO& io, const TRectTarget& target, int streamId, bool bExplicitFilter) {
    const int pixelBytes = target.bTrueColour ? 3 : 1;
    TFilter filter = TFilter::Copy;
    // Row length in bytes before filtering: three per pixel in true colour, or one colour-map
    // index per pixel otherwise.
    qsizetype rowBytes = qsizetype(target.w) * pixelBytes;
    switch (bExplicitFilter ? *io.Take(1) : FilterCopy) {
    case FilterCopy:
        break;
    case FilterPalette: {
        filter = TFilter::Palette;
        // The byte holds the size minus one, so 0 gives 1 colour and 255 gives 256.
        iPaletteSize = *io.Take(1) + 1;
        const uint8_t* entries = io.Take(qsizetype(iPaletteSize) * pixelBytes);
        for (int i = 0; i < iPaletteSize; ++i)
            FPalette[size_t(i)] = TpixelColour(entries + i * pixelBytes, target.bTrueColour, target.colours);
        // Two colours pack one bit per pixel, with each row padded to a whole byte, so width 10
        // takes 2 bytes. Larger palettes use one index byte per pixel.
        rowBytes = iPaletteSize == 2 ? (target.w + 7) / 8 : target.w;
        break;
    }
    case FilterGradient:
        if (!target.bTrueColour) Fail(QStringLiteral("the gradient filter in palette mode"));
        filter = TFilter::Gradient;
        // Both buffers start zeroed, so the first row predicts from a row of zeros above.
        FAbove.assign(size_t(rowBytes), 0);
        FCurrent.assign(size_t(rowBytes), 0);
        break;
    default:
        Fail(QStringLiteral("unknown filter"));
    }

    const qsizetype rawBytes = rowBytes * target.h;
    // Example: a 2 x 1 true-colour rectangle has 6 bytes, under 12, so they arrive with no length
    // and no zlib.
    if (rawBytes < MinToCompress) {
        DrawRows(target, filter, 0, target.h, io.Take(rawBytes));
        return;
    }
    TZlibStream& stream = FStreams[streamId];
    // Begin is given the compressed length and the inflated size rawBytes; Need is then asked for
    // one piece of rows at a time.
    stream.Begin(io, CompactLength(io), quint64(rawBytes));
    // Example: true colour at width 1000 gives 3000-byte rows, so 65536 / 3000 = 21 rows a piece.
    const int rowsPerPiece = int(std::max<qsizetype>(1, RowPieceBytes / rowBytes));
    for (int row = 0; row < target.h; row += rowsPerPiece) {
        const int rows = std::min(rowsPerPiece, target.h - row);
        DrawRows(target, filter, row, rows, stream.Need(rowBytes * rows));
    }
    stream.End();
}

// Converts count rows, starting at row first, into framebuffer colours, advancing src by each
// row's filtered length. The palette and gradient state come from members set in Basic.
void TTightDecoder::DrawRows(const TRectTarget& target, TFilter filter, int first, int count,
                             const uint8_t* src) {
    const int w = target.w;
    for (int r = first; r < first + count; ++r) {
        quint32* dst = target.Row(r);
        switch (filter) {
        case TFilter::Copy:
            if (target.bTrueColour) {
                ConvertRgbRow(dst, src, w);
                src += qsizetype(w) * 3;
            } else {
                for (int i = 0; i < w; ++i)
                    dst[i] = target.colours[src[i]];
                src += w;
            }
            break;
        case TFilter::Palette:
            if (iPaletteSize == 2) {
                for (int i = 0; i < w; ++i)
                    dst[i] = FPalette[(src[i >> 3] >> (7 - (i & 7))) & 1];
                src += (w + 7) / 8;
            } else {
                for (int i = 0; i < w; ++i) {
                    // With more than two colours a byte can name an entry past the palette, so
                    // each index is checked before use.
                    if (src[i] >= iPaletteSize)
                        Fail(QStringLiteral("palette index %1 of a %2-colour palette")
                                 .arg(src[i])
                                 .arg(iPaletteSize));
                    dst[i] = FPalette[src[i]];
                }
                src += w;
            }
            break;
        case TFilter::Gradient:
            GradientRow(dst, src, w);
            src += qsizetype(w) * 3;
            break;
        }
    }
}

// Example: left 100, above 120 and above-left 110 predict 110. A data byte of 5 gives 115, and 250
// gives 360 modulo 256 = 104.
void TTightDecoder::GradientRow(quint32* dst, const uint8_t* src, int w) {
    // Each component is predicted as left + above - above-left, clamped to 0..255; the data are the
    // differences from the prediction, modulo 256. Outside the rectangle counts as 0.
    const uint8_t* above = FAbove.data();
    uint8_t* current = FCurrent.data();
    // Left and above-left start at 0 at the left edge of each row.
    int left[3] = {0, 0, 0}, aboveLeft[3] = {0, 0, 0};
    for (int i = 0; i < w; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int k = 3 * i + c;
            // The clamp matters at extremes: left 200, above 200 and above-left 10 predict 390,
            // which becomes 255.
            const int prediction = std::clamp(left[c] + above[k] - aboveLeft[c], 0, 255);
            current[k] = uint8_t(prediction + src[k]);
            left[c] = current[k];
            aboveLeft[c] = above[k];
        }
    }
    ConvertRgbRow(dst, current, w);
    // The row just decoded becomes the next row's above. FCurrent is written in full by the next
    // row, so its old contents are never read.
    FAbove.swap(FCurrent);
}
