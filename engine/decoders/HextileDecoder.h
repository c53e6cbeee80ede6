// Hextile rectangles: 16 x 16 tiles, each raw or a background with subrectangles of one colour or of
// their own colours; background and foreground carry over from tile to tile.
#pragma once

#include "engine/FrameBufferOps.h"
#include "engine/decoders/Decoder.h"

class THextileDecoder : public TDecoder {
  public:
    void DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) override;

  private:
    // One function per mode, kept apart: inlined together into DecodeRect they leave the compiler less
    // room to inline the per-tile code, which costs desktop content about a fifth.
    template <class Mode>
    [[gnu::noinline]] static void Decode(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb);
    template <class Mode, bool Coloured>
    static void Subrects(const TPixelSurface& fb, int tx, int ty, const uint8_t* s, int count,
                         quint32 foreground, const quint32* colours);
    // Marks the area that a tile's subrectangles (count of them at s) cover.
    static void MarkSubrectReach(TFrameBuffer& fb, int tx, int ty, const uint8_t* s, int count,
                                 int subrectBytes);
};
