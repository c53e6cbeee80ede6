// One decoder per encoding of pixel data (Raw, CopyRect, RRE, Hextile, Tight, ZRLE), each in a file of
// its own; TDecodeManager makes them from its table and hands each rectangle to the one its encoding
// names.
//
// A decoder is called once per rectangle: the pixel mode comes with the rectangle, and each decoder
// picks the code of that mode once, so that neither mode pays for a call per pixel or per subrectangle.
#pragma once

#include "engine/decoders/DecoderIO.h"

#include <QRect>

class TFrameBuffer;

class TDecoder {
  public:
    virtual ~TDecoder() = default;

    // Reads one rectangle's data (its header already read) from in and draws it into fb, marking what
    // it drew as changed. bTrueColour: wire pixels are four bytes B, G, R, X; else one colour-map index.
    // Bad data raise TTransportError.
    virtual void DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) = 0;
    // Forgets what a connection left behind (zlib streams): the next rectangle is a new connection's
    // first.
    virtual void Reset() {}
};
