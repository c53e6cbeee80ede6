// One zlib stream of a connection, inflated rectangle by rectangle.
//
// The stream lives as long as the connection: each rectangle's compressed bytes continue it. For each
// rectangle the decoder says how many compressed bytes follow and how many inflated bytes the rectangle
// can need at most; the stream takes the compressed bytes from the transport in bounded pieces and
// never inflates beyond that need. Data that end before the rectangle is decoded, corrupt data, and
// compressed bytes that inflate to more than the rectangle used all raise TTransportError.
#pragma once

#include "engine/FrameBufferOps.h"
#include "engine/decoders/DecoderIO.h"

#include <QString>

#include <zlib.h>

#include <cstdint>
#include <vector>

// The rectangle being decoded and how its wire pixels become framebuffer colours.
struct TRectTarget {
    TPixelSurface fb;
    const quint32* colours; // the colour map, for palette mode
    bool bTrueColour;
    int x, y, w, h;

    quint32* Row(int row) const { return fb.Row(y + row) + x; }
};

// Bad data in a compressed rectangle: the update fails and the connection ends.
[[noreturn]] void ThrowBadRectangle(const char* encoding, const QString& what);

// Whether a rectangle lies wholly inside the framebuffer. The compressed encodings draw only there: a
// rectangle outside would make the engine inflate data it never shows.
bool RectInsideFrameBuffer(const TPixelSurface& fb, int x, int y, int w, int h);

// The most compressed bytes a rectangle may take when it inflates to at most rawBytes: zlib's worst
// case for data that does not compress is well under an eighth more, and a flush adds a few bytes.
inline quint64 MaxCompressedBytes(quint64 rawBytes) {
    return rawBytes + rawBytes / 8 + 4096;
}

class TZlibStream {
  public:
    TZlibStream(const char* encoding) : sEncoding(encoding) {}
    ~TZlibStream();
    TZlibStream(const TZlibStream&) = delete;
    TZlibStream& operator=(const TZlibStream&) = delete;

    // Starts the stream afresh: the next rectangle's bytes begin a new zlib stream.
    void Reset();

    // A rectangle whose compressed data are the next compressedBytes of io and inflate to at most
    // maxOutput bytes.
    void Begin(TDecoderIO& io, quint64 compressedBytes, quint64 maxOutput);
    // The next n inflated bytes of the rectangle; valid until the next call. n at most MaxNeed.
    const uint8_t* Need(qsizetype n) {
        if (iEnd - iPos >= n) {
            const uint8_t* p = FBuffer.data() + iPos;
            iPos += n;
            return p;
        }
        return Refill(n);
    }
    // Ends the rectangle: its remaining compressed bytes are taken and must inflate to nothing more.
    void End();

    // The largest single Need.
    static constexpr qsizetype MaxNeed = qsizetype(256) << 10;

  private:
    const uint8_t* Refill(qsizetype n);
    // Inflates into the buffer's free part; returns false when nothing more can come.
    bool InflateMore(qsizetype wanted);
    // Makes compressed input available when zlib has used up what it had.
    void TakeInput();
    void Init();
    void SkipChecksum();
    [[noreturn]] void Fail(const QString& what) const;

    const char* sEncoding;
    z_stream FZ{};
    bool bInitialised = false;
    TDecoderIO* FIO = nullptr;
    quint64 iCompressedLeft = 0;
    quint64 iOutputLeft = 0; // what the rectangle may still inflate to
    std::vector<uint8_t> FBuffer;
    qsizetype iPos = 0, iEnd = 0;
};
