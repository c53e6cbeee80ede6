// RRE rectangles: a background colour and a list of single-colour subrectangles.
#pragma once

#include "engine/decoders/Decoder.h"

class TRREDecoder : public TDecoder {
  public:
    void DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) override;

  private:
    template <class Mode> static void Decode(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb);
};
