// Tight rectangles: a fill colour, a JPEG picture, or pixels through one of four zlib streams, each
// with a filter (copy, palette of 2 to 256 colours, gradient). A Tight pixel (TPIXEL) is three bytes
// R, G, B in true colour and one colour-map index in palette mode; JPEG and the gradient filter exist
// only in true colour.
#pragma once

#include "engine/decoders/Decoder.h"
#include "engine/decoders/ZlibStream.h"

#include <array>
#include <vector>

class TTightDecoder : public TDecoder {
  public:
    TTightDecoder() = default;
    ~TTightDecoder() override;
    TTightDecoder(const TTightDecoder&) = delete;
    TTightDecoder& operator=(const TTightDecoder&) = delete;

    // The whole rectangle counts as changed; it is drawn only inside the framebuffer.
    void DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) override;
    void Reset() override;

    // The most bytes a compact length can give.
    static constexpr quint32 MaxCompactLength = (1u << 22) - 1;

  private:
    // Decodes the rectangle's data (from the compression control byte on) from io into target.
    void Decode(TDecoderIO& io, const TRectTarget& target);

    enum class TFilter { Copy, Palette, Gradient };

    void Jpeg(TDecoderIO& io, const TRectTarget& target);
    void Basic(TDecoderIO& io, const TRectTarget& target, int streamId, bool bExplicitFilter);
    // Draws rows [first, first + count) of the rectangle from their filtered bytes.
    void DrawRows(const TRectTarget& target, TFilter filter, int first, int count, const uint8_t* src);
    void GradientRow(quint32* dst, const uint8_t* src, int w);
    static quint32 CompactLength(TDecoderIO& io);

    TZlibStream FStreams[4]{"Tight", "Tight", "Tight", "Tight"};
    void* FJpeg = nullptr; // the TurboJPEG decompressor, made on first use
    std::array<quint32, 256> FPalette{};
    int iPaletteSize = 0;
    // The gradient filter predicts from the row above: the previous and the current row, as R, G, B.
    std::vector<uint8_t> FAbove, FCurrent;
};
