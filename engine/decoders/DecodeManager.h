// Hands each rectangle of pixel data to the decoder of its encoding. The decoders come from one table
// keyed by encoding number (DecodeManager.cpp); each is made on the first rectangle of its encoding, so
// that a connection that never sees Tight holds nothing for it. The engine owns one manager and resets
// it at every connect, so that each connection starts with fresh zlib streams.
#pragma once

#include "engine/decoders/Decoder.h"

#include <QRect>

#include <memory>
#include <vector>

class TFrameBuffer;

class TDecodeManager {
  public:
    TDecodeManager();
    ~TDecodeManager();
    TDecodeManager(const TDecodeManager&) = delete;
    TDecodeManager& operator=(const TDecodeManager&) = delete;

    // Whether rectangles of this encoding are decoded here (the pseudo-encodings are not).
    static bool Handles(qint32 encoding);
    // Reads one rectangle of a handled encoding (its header already read) and draws it into fb, which
    // marks what was drawn. bTrueColour: four-byte wire pixels; else one-byte colour-map indices.
    void DecodeRect(TDecoderIO& in, const QRect& rect, qint32 encoding, TFrameBuffer& fb, bool bTrueColour);
    // Starts every decoder made so far afresh, as at the start of a connection.
    void Reset();
    // Whether the decoder of this encoding has been made (for the tests of lazy making).
    bool HasDecoder(qint32 encoding) const;

  private:
    // One per table row, in its order; empty until its first rectangle.
    std::vector<std::unique_ptr<TDecoder>> FDecoders;
};
