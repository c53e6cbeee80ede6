// Raw rectangles: width x height wire pixels, row by row.
#pragma once

#include "engine/decoders/Decoder.h"

class TRawDecoder : public TDecoder {
  public:
    void DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) override;

  private:
    template <class Mode> static void Decode(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb);
};
