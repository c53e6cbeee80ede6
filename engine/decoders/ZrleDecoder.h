// ZRLE rectangles: one zlib stream for the whole connection, carrying 64 x 64 tiles that are raw,
// solid, packed palette (2 to 16 colours), plain RLE or palette RLE. A compressed pixel (CPIXEL) is
// three bytes B, G, R in true colour and one colour-map index in palette mode.
#pragma once

#include "engine/decoders/Decoder.h"
#include "engine/decoders/ZlibStream.h"

#include <array>

class TZrleDecoder : public TDecoder {
  public:
    // The whole rectangle counts as changed; it is drawn only inside the framebuffer.
    void DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) override;
    void Reset() override { FStream.Reset(); }

  private:
    // Decodes the rectangle's data (length and zlib bytes) from io into target.
    void Decode(TDecoderIO& io, const TRectTarget& target);
    template <int CP> void DecodeTiles(const TRectTarget& target);
    template <int CP> void Tile(const TRectTarget& target, int tx, int ty, int tw, int th);
    template <int CP> void ReadPalette(const TRectTarget& target, int size);
    // The run-length tiles fill the tile buffer in pixel order.
    template <int CP> void PlainRle(const quint32* colours, int count);
    void PaletteRle(int count, int size);
    void PackedPalette(const TRectTarget& target, int tx, int ty, int tw, int th, int size);
    // A run's length: 1 plus its length bytes, which go on while they are 255; at most `left`.
    int RunLength(int left);

    TZlibStream FStream{"ZRLE"};
    std::array<quint32, 128> FPalette{};
    std::array<quint32, 64 * 64> FTile{};
};
