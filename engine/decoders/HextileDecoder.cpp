#include "engine/decoders/HextileDecoder.h"

#include "engine/decoders/PixelModes.h"

#include <algorithm>

using namespace DecoderPixels;

namespace {

// Sub-encoding bits.
constexpr quint8 HexRaw = 1;
constexpr quint8 HexBackground = 2;
constexpr quint8 HexForeground = 4;
constexpr quint8 HexAnySubrects = 8;
constexpr quint8 HexSubrectsColoured = 16;
constexpr int TileSide = 16;
// How far right of and below its tile's corner a subrectangle can reach: offset 15, size 16.
constexpr int SubrectReach = 2 * TileSide - 1;

} // namespace

void THextileDecoder::DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) {
    if (bTrueColour)
        Decode<TTrueColourMode>(in, rect, fb);
    else
        Decode<TPaletteMode>(in, rect, fb);
}

template <class Mode> void THextileDecoder::Decode(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb) {
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // The tiles, of which one frame can carry thousands, are drawn on a surface taken once per
    // rectangle (see RREDecoder.cpp).
    const TPixelSurface surface = fb.Surface();
    const quint32* colours = fb.Colours().data();
    // Kept as framebuffer colours; the wire value 0 until a tile specifies another.
    quint32 background = Mode::Colour(colours, 0), foreground = background;
    fb.MarkChanged(x, y, w, h);
    for (int ty = y; ty < y + h; ty += TileSide) {
        const int th = std::min(TileSide, y + h - ty);
        for (int tx = x; tx < x + w; tx += TileSide) {
            const int tw = std::min(TileSide, x + w - tx);
            const quint8 sub = *in.Take(1);
            if (sub & HexRaw) {
                Mode::Paste(surface, tx, ty, tw, th, in.Take(qsizetype(tw) * th * Mode::P), colours);
                continue;
            }
            const qsizetype headerBytes = ((sub & HexBackground) ? Mode::P : 0) +
                                          ((sub & HexForeground) ? Mode::P : 0) +
                                          ((sub & HexAnySubrects) ? 1 : 0);
            const uint8_t* hdr = in.Take(headerBytes);
            if (sub & HexBackground) {
                background = Mode::ColourAt(colours, hdr);
                hdr += Mode::P;
            }
            if (sub & HexForeground) {
                foreground = Mode::ColourAt(colours, hdr);
                hdr += Mode::P;
            }
            const int count = (sub & HexAnySubrects) ? *hdr : 0;
            const bool coloured = sub & HexSubrectsColoured;
            const qsizetype subrectBytes = coloured ? Mode::P + 2 : 2;
            const uint8_t* s = in.Take(count * subrectBytes);
            FrameBufferOps::Fill(surface, tx, ty, tw, th, background);
            if (coloured)
                Subrects<Mode, true>(surface, tx, ty, s, count, foreground, colours);
            else
                Subrects<Mode, false>(surface, tx, ty, s, count, foreground, colours);
            // Only a tile this close to the rectangle's right or bottom edge can have subrectangles
            // that reach beyond it.
            if (count > 0 && (tx + SubrectReach > x + w || ty + SubrectReach > y + h))
                MarkSubrectReach(fb, tx, ty, s, count, int(subrectBytes));
        }
    }
}

void THextileDecoder::MarkSubrectReach(TFrameBuffer& fb, int tx, int ty, const uint8_t* s, int count,
                                       int subrectBytes) {
    int reachX = 0, reachY = 0;
    for (int i = 0; i < count; ++i, s += subrectBytes) {
        const uint8_t xy = s[subrectBytes - 2], wh = s[subrectBytes - 1];
        reachX = std::max(reachX, (xy >> 4) + (wh >> 4) + 1);
        reachY = std::max(reachY, (xy & 15) + (wh & 15) + 1);
    }
    fb.MarkChanged(tx, ty, reachX, reachY);
}

template <class Mode, bool Coloured>
void THextileDecoder::Subrects(const TPixelSurface& fb, int tx, int ty, const uint8_t* s, int count,
                               quint32 foreground, const quint32* colours) {
    constexpr int SubrectBytes = Coloured ? Mode::P + 2 : 2;
    auto colour = [&](const uint8_t* p) { return Coloured ? Mode::ColourAt(colours, p) : foreground; };
    // Not clipped to the tile: only the framebuffer's edges clip a subrectangle. Most tiles lie so far
    // inside that none of their subrectangles can reach an edge; those skip the clip.
    if (tx >= 0 && ty >= 0 && tx + SubrectReach <= fb.width && ty + SubrectReach <= fb.height) {
        quint32* const corner = fb.Row(ty) + tx;
        for (int i = 0; i < count; ++i, s += SubrectBytes) {
            const uint8_t xy = s[SubrectBytes - 2], wh = s[SubrectBytes - 1];
            FrameBufferOps::FillInside(corner + (xy & 15) * fb.stride + (xy >> 4), fb.stride, (wh >> 4) + 1,
                                       (wh & 15) + 1, colour(s));
        }
        return;
    }
    for (int i = 0; i < count; ++i, s += SubrectBytes) {
        const uint8_t xy = s[SubrectBytes - 2], wh = s[SubrectBytes - 1];
        FrameBufferOps::Fill(fb, tx + (xy >> 4), ty + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1, colour(s));
    }
}
