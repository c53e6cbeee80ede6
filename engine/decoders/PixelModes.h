// What differs between the two pixel modes for the decoders that take wire pixels as they come (Raw,
// RRE, Hextile): the size of a wire pixel, and how it becomes a framebuffer colour. Each decoder is a
// template over these, instantiated for both modes.
#pragma once

#include "engine/FrameBuffer.h"
#include "engine/FrameBufferOps.h"

#include <QtEndian>

#include <cstdint>

namespace DecoderPixels {

inline quint16 Get16(const uint8_t* p) {
    return qFromBigEndian<quint16>(p);
}
inline quint32 Get32(const uint8_t* p) {
    return qFromBigEndian<quint32>(p);
}

// Colour() turns a wire pixel value into a framebuffer colour, ColourAt() the wire pixel at a pointer;
// Paste() draws wire pixels onto a surface, Draw() into the framebuffer (marking them changed).
struct TTrueColourMode {
    static constexpr int P = 4;
    static quint32 Pixel(const uint8_t* p) { return LoadWirePixel(p); }
    static quint32 Colour(const quint32*, quint32 pixel) { return WirePixelToColour(pixel); }
    static quint32 ColourAt(const quint32*, const uint8_t* p) { return LoadWireColour(p); }
    static void Paste(const TPixelSurface& fb, int x, int y, int w, int h, const uint8_t* data,
                      const quint32*) {
        FrameBufferOps::PasteTrueColour(fb, x, y, w, h, data);
    }
    static void Draw(TFrameBuffer& fb, int x, int y, int w, int h, const uint8_t* data) {
        fb.PasteTrueColour(x, y, w, h, data);
    }
};

struct TPaletteMode {
    static constexpr int P = 1;
    static quint32 Pixel(const uint8_t* p) { return *p; }
    static quint32 Colour(const quint32* colours, quint32 index) { return colours[index]; }
    static quint32 ColourAt(const quint32* colours, const uint8_t* p) { return colours[*p]; }
    static void Paste(const TPixelSurface& fb, int x, int y, int w, int h, const uint8_t* data,
                      const quint32* colours) {
        FrameBufferOps::PastePalette(fb, x, y, w, h, data, colours);
    }
    static void Draw(TFrameBuffer& fb, int x, int y, int w, int h, const uint8_t* data) {
        fb.PastePalette(x, y, w, h, data);
    }
};

// The largest piece of raw pixels or subrectangles taken from the transport at once: small enough to be
// drawn while it is still in the cache, and a bound on what a server can make the engine buffer.
constexpr qsizetype MaxPieceBytes = qsizetype(64) << 10;

} // namespace DecoderPixels
