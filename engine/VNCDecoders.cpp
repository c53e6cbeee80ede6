// The data rectangles of a FramebufferUpdate (TMsgReader reads the update and its rectangle headers):
// Raw, CopyRect, RRE and Hextile, in true colour and in palette mode, and the dispatch to the decoders
// of ZRLE and Tight, which keep zlib state for the connection.
//
// Both modes share one decoder; they differ only in the size of a wire pixel and in the primitives
// that draw it. Blocks (raw pixels, subrectangle lists, tile headers) are taken from the transport's
// buffer in one read each; blocks a hostile server could make arbitrarily large are taken in bounded
// pieces so that nothing it announces makes the engine allocate without bound.
#include "engine/EncodingTypes.h"
#include "engine/FrameBufferOps.h"
#include "engine/StreamDecoders.h"
#include "engine/VNCProto.h"

#include <QtEndian>

namespace {

// Hextile sub-encoding bits.
constexpr quint8 HexRaw = 1;
constexpr quint8 HexBackground = 2;
constexpr quint8 HexForeground = 4;
constexpr quint8 HexAnySubrects = 8;
constexpr quint8 HexSubrectsColoured = 16;
constexpr int TileSide = 16;
// How far right of and below its tile's corner a Hextile subrectangle can reach: offset 15, size 16.
constexpr int SubrectReach = 2 * TileSide - 1;

// The largest piece of raw pixels or subrectangles taken from the transport at once: small enough to be
// drawn while it is still in the cache, and a bound on what a server can make the engine buffer.
constexpr qsizetype MaxPieceBytes = qsizetype(64) << 10;

quint16 Get16(const uint8_t* p) {
    return qFromBigEndian<quint16>(p);
}
quint32 Get32(const uint8_t* p) {
    return qFromBigEndian<quint32>(p);
}

// What differs between the two pixel modes. Colour() turns a wire pixel value into a framebuffer
// colour, as the mode's fill primitive does, ColourAt() the wire pixel at a pointer; Paste() draws wire
// pixels as its paste primitive does.
struct TTrueColourMode {
    static constexpr int P = 4;
    static constexpr int BitsPerPixel = 32;
    static quint32 Pixel(const uint8_t* p) { return LoadWirePixel(p); }
    static quint32 Colour(const quint32*, quint32 pixel) { return WirePixelToColour(pixel); }
    static quint32 ColourAt(const quint32*, const uint8_t* p) { return LoadWireColour(p); }
    static void Paste(const TPixelSurface& fb, int x, int y, int w, int h, const uint8_t* data,
                      const quint32*) {
        FrameBufferOps::PasteTrueColour(fb, x, y, w, h, data);
    }
};

struct TPaletteMode {
    static constexpr int P = 1;
    static constexpr int BitsPerPixel = 8;
    static quint32 Pixel(const uint8_t* p) { return *p; }
    static quint32 Colour(const quint32* colours, quint32 index) { return colours[index]; }
    static quint32 ColourAt(const quint32* colours, const uint8_t* p) { return colours[*p]; }
    static void Paste(const TPixelSurface& fb, int x, int y, int w, int h, const uint8_t* data,
                      const quint32* colours) {
        FrameBufferOps::PastePalette(fb, x, y, w, h, data, colours);
    }
};

} // namespace

// Draws with the primitives of one pixel mode. A friend of the engine so that the decoder can stay
// one template for both modes.
//
// Whole rectangles go through the engine's primitives. The subrectangles of RRE and the tiles of
// Hextile, of which one frame can carry millions, are drawn on a surface taken once per rectangle:
// each primitive call looks the bitmap up afresh (QImage::bits() and its detach check), which costs
// more than filling a small subrectangle.
class TVNCDecoderAccess {
  public:
    template <class Mode> static void Decode(TVNCProto& vnc, int x, int y, int w, int ht, qint32 encoding);
    template <class Mode> static void Hextile(TVNCProto& vnc, int x, int y, int w, int h);

  private:
    template <class Mode> static void Paste(TVNCProto& vnc, int x, int y, int w, int h, const uint8_t* data) {
        if constexpr (Mode::P == 4)
            vnc.PasteRectToDIBits(x, y, w, h, data);
        else
            vnc.PasteRectToDIBits256(x, y, w, h, data);
    }
    template <class Mode> static void Fill(TVNCProto& vnc, int x, int y, int w, int h, quint32 pixel) {
        if constexpr (Mode::P == 4)
            vnc.FillDIBRectTrueColor(x, y, w, h, pixel);
        else
            vnc.FillDIBRect256(x, y, w, h, quint8(pixel));
    }
    template <class Mode> static void CopyRect(TVNCProto& vnc, int x, int y, int w, int h, int sx, int sy) {
        if constexpr (Mode::P == 4)
            vnc.CopyDIBRect(x, y, w, h, sx, sy);
        else
            vnc.CopyDIBRect256(x, y, w, h, sx, sy);
    }
    template <class Mode, bool Coloured>
    static void HextileSubrects(const TPixelSurface& fb, int tx, int ty, const uint8_t* s, int count,
                                quint32 foreground, const quint32* colours);
    // Marks the area that a Hextile tile's subrectangles (count of them at s) cover.
    static void MarkSubrectReach(TVNCProto& vnc, int tx, int ty, const uint8_t* s, int count,
                                 int subrectBytes);
    template <class Mode> static void Raw(TVNCProto& vnc, int x, int y, int w, int h);
    template <class Mode> static void RRE(TVNCProto& vnc, int x, int y, int w, int h);
    // ZRLE and Tight draw only inside the framebuffer; the whole rectangle counts as changed.
    template <class Mode> static TRectTarget Target(TVNCProto& vnc, int x, int y, int w, int h) {
        vnc.MarkChanged(x, y, w, h);
        return {TPixelSurface::Of(vnc.FFrameBuf), vnc.FFrameBufColors.data(), Mode::P == 4, x, y, w, h};
    }
    static TDecoderIO IO(TVNCProto& vnc) { return {vnc.wskCli}; }

    // The next n bytes of the transport.
    static const uint8_t* Take(TVNCProto& vnc, qsizetype n) { return vnc.wskCli.ReadSpan(n); }
};

template <class Mode>
void TVNCDecoderAccess::Decode(TVNCProto& vnc, int x, int y, int w, int ht, qint32 encoding) {
    switch (encoding) {
    case Encoding::Raw:
        Raw<Mode>(vnc, x, y, w, ht);
        break;
    case Encoding::CopyRect: {
        const uint8_t* src = Take(vnc, 4);
        CopyRect<Mode>(vnc, x, y, w, ht, Get16(src), Get16(src + 2));
        break;
    }
    case Encoding::RRE:
        RRE<Mode>(vnc, x, y, w, ht);
        break;
    case Encoding::Hextile:
        if constexpr (Mode::P == 4)
            vnc.HandleHexTileDecode(x, y, w, ht);
        else
            vnc.HandleHexTileDecode256(x, y, w, ht);
        break;
    case Encoding::Tight: {
        TDecoderIO io = IO(vnc);
        vnc.StreamDecoders().Tight.Decode(io, Target<Mode>(vnc, x, y, w, ht));
        break;
    }
    case Encoding::ZRLE: {
        TDecoderIO io = IO(vnc);
        vnc.StreamDecoders().Zrle.Decode(io, Target<Mode>(vnc, x, y, w, ht));
        break;
    }
    default:
        break; // nothing follows an unknown encoding's header that we could know the length of
    }
}

template <class Mode> void TVNCDecoderAccess::Raw(TVNCProto& vnc, int x, int y, int w, int h) {
    const qsizetype rowBytes = qsizetype(w) * Mode::P;
    if (rowBytes == 0 || h == 0) return;
    const int rowsPerPiece = int(std::max<qsizetype>(1, MaxPieceBytes / rowBytes));
    for (int row = 0; row < h; row += rowsPerPiece) {
        const int rows = std::min(rowsPerPiece, h - row);
        Paste<Mode>(vnc, x, y + row, w, rows, Take(vnc, rowBytes * rows));
    }
}

template <class Mode> void TVNCDecoderAccess::RRE(TVNCProto& vnc, int x, int y, int w, int h) {
    const uint8_t* head = Take(vnc, 4 + Mode::P);
    quint64 subrects = Get32(head);
    Fill<Mode>(vnc, x, y, w, h, Mode::Pixel(head + 4));
    const TPixelSurface fb = TPixelSurface::Of(vnc.FFrameBuf);
    const quint32* colours = vnc.FFrameBufColors.data();
    constexpr qsizetype SubrectBytes = Mode::P + 8;
    constexpr quint64 SubrectsPerPiece = MaxPieceBytes / SubrectBytes;
    // Subrectangles are not clipped to their rectangle; the background fill has marked the rectangle
    // changed, and how far any subrectangle reaches beyond it is marked after each piece.
    int reachX = w, reachY = h;
    while (subrects > 0) {
        const qsizetype n = qsizetype(std::min(subrects, SubrectsPerPiece));
        const uint8_t* s = Take(vnc, n * SubrectBytes);
        for (qsizetype i = 0; i < n; ++i, s += SubrectBytes) {
            const uint8_t* g = s + Mode::P;
            const int sx = Get16(g), sy = Get16(g + 2), sw = Get16(g + 4), sh = Get16(g + 6);
            reachX = std::max(reachX, sx + sw);
            reachY = std::max(reachY, sy + sh);
            FrameBufferOps::Fill(fb, x + sx, y + sy, sw, sh, Mode::ColourAt(colours, s));
        }
        subrects -= quint64(n);
        if (reachX > w || reachY > h) vnc.MarkChanged(x, y, reachX, reachY);
    }
}

template <class Mode> void TVNCDecoderAccess::Hextile(TVNCProto& vnc, int x, int y, int w, int h) {
    const TPixelSurface fb = TPixelSurface::Of(vnc.FFrameBuf);
    const quint32* colours = vnc.FFrameBufColors.data();
    // Kept as framebuffer colours; the wire value 0 until a tile specifies another.
    quint32 background = Mode::Colour(colours, 0), foreground = background;
    vnc.MarkChanged(x, y, w, h);
    for (int ty = y; ty < y + h; ty += TileSide) {
        const int th = std::min(TileSide, y + h - ty);
        for (int tx = x; tx < x + w; tx += TileSide) {
            const int tw = std::min(TileSide, x + w - tx);
            const quint8 sub = *Take(vnc, 1);
            if (sub & HexRaw) {
                Mode::Paste(fb, tx, ty, tw, th, Take(vnc, qsizetype(tw) * th * Mode::P), colours);
                continue;
            }
            const qsizetype headerBytes = ((sub & HexBackground) ? Mode::P : 0) +
                                          ((sub & HexForeground) ? Mode::P : 0) +
                                          ((sub & HexAnySubrects) ? 1 : 0);
            const uint8_t* hdr = Take(vnc, headerBytes);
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
            const uint8_t* s = Take(vnc, count * subrectBytes);
            FrameBufferOps::Fill(fb, tx, ty, tw, th, background);
            if (coloured)
                HextileSubrects<Mode, true>(fb, tx, ty, s, count, foreground, colours);
            else
                HextileSubrects<Mode, false>(fb, tx, ty, s, count, foreground, colours);
            // Only a tile this close to the rectangle's right or bottom edge can have subrectangles
            // that reach beyond it.
            if (count > 0 && (tx + SubrectReach > x + w || ty + SubrectReach > y + h))
                MarkSubrectReach(vnc, tx, ty, s, count, int(subrectBytes));
        }
    }
}

void TVNCDecoderAccess::MarkSubrectReach(TVNCProto& vnc, int tx, int ty, const uint8_t* s, int count,
                                         int subrectBytes) {
    int reachX = 0, reachY = 0;
    for (int i = 0; i < count; ++i, s += subrectBytes) {
        const uint8_t xy = s[subrectBytes - 2], wh = s[subrectBytes - 1];
        reachX = std::max(reachX, (xy >> 4) + (wh >> 4) + 1);
        reachY = std::max(reachY, (xy & 15) + (wh & 15) + 1);
    }
    vnc.MarkChanged(tx, ty, reachX, reachY);
}

template <class Mode, bool Coloured>
void TVNCDecoderAccess::HextileSubrects(const TPixelSurface& fb, int tx, int ty, const uint8_t* s, int count,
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

TWireFormat TVNCProto::FramebufferUpdateStart() {
    // The colour mode of the pixels as they arrive: a switch sent while updates are pushed takes
    // effect later than the choice. Pixels are read at the size the requested pixel format gives; any
    // other size would misread the stream, so such an update fails instead.
    bUpdateTrueColour = WireTrueColour();
    if (FBitsPerPixel != (bUpdateTrueColour ? TTrueColourMode::BitsPerPixel : TPaletteMode::BitsPerPixel))
        throw TTransportError(TTransportError::Kind::Io,
                              QStringLiteral("Pixel format does not match the colour mode"));
    return {bUpdateTrueColour, FFrameBufColors.data()};
}

void TVNCProto::DataRect(const QRect& rect, qint32 encoding) {
    DecodeRect(rect, encoding);
}

void TVNCProto::FramebufferUpdateEnd() {
    FFramesReceived += 1;
    SendRoundTripFence();
}

void TVNCProto::DecodeRect(const QRect& r, qint32 encoding) {
    if (bUpdateTrueColour)
        TVNCDecoderAccess::Decode<TTrueColourMode>(*this, r.x(), r.y(), r.width(), r.height(), encoding);
    else
        TVNCDecoderAccess::Decode<TPaletteMode>(*this, r.x(), r.y(), r.width(), r.height(), encoding);
}

void TVNCProto::HandleHexTileDecode(int x, int y, int width, int height) {
    TVNCDecoderAccess::Hextile<TTrueColourMode>(*this, x, y, width, height);
}

void TVNCProto::HandleHexTileDecode256(int x, int y, int width, int height) {
    TVNCDecoderAccess::Hextile<TPaletteMode>(*this, x, y, width, height);
}
