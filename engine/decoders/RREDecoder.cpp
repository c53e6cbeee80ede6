#include "engine/decoders/RREDecoder.h"

#include "engine/decoders/PixelModes.h"

#include <algorithm>

using namespace DecoderPixels;

void TRREDecoder::DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) {
    if (bTrueColour)
        Decode<TTrueColourMode>(in, rect, fb);
    else
        Decode<TPaletteMode>(in, rect, fb);
}

template <class Mode> void TRREDecoder::Decode(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb) {
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const uint8_t* head = in.Take(4 + Mode::P);
    quint64 subrects = Get32(head);
    const quint32* colours = fb.Colours().data();
    fb.Fill(x, y, w, h, Mode::Colour(colours, Mode::Pixel(head + 4)));
    // The subrectangles, of which one frame can carry millions, are drawn on a surface taken once per
    // rectangle: each call of the framebuffer's primitives looks the bitmap up afresh (QImage::bits()
    // and its detach check), which costs more than filling a small subrectangle.
    const TPixelSurface surface = fb.Surface();
    constexpr qsizetype SubrectBytes = Mode::P + 8;
    constexpr quint64 SubrectsPerPiece = MaxPieceBytes / SubrectBytes;
    // Subrectangles are not clipped to their rectangle; the background fill has marked the rectangle
    // changed, and how far any subrectangle reaches beyond it is marked after each piece.
    int reachX = w, reachY = h;
    while (subrects > 0) {
        const qsizetype n = qsizetype(std::min(subrects, SubrectsPerPiece));
        const uint8_t* s = in.Take(n * SubrectBytes);
        for (qsizetype i = 0; i < n; ++i, s += SubrectBytes) {
            const uint8_t* g = s + Mode::P;
            const int sx = Get16(g), sy = Get16(g + 2), sw = Get16(g + 4), sh = Get16(g + 6);
            reachX = std::max(reachX, sx + sw);
            reachY = std::max(reachY, sy + sh);
            FrameBufferOps::Fill(surface, x + sx, y + sy, sw, sh, Mode::ColourAt(colours, s));
        }
        subrects -= quint64(n);
        if (reachX > w || reachY > h) fb.MarkChanged(x, y, reachX, reachY);
    }
}
