// CopyRect rectangles: the position of a rectangle of the framebuffer to copy here, the same in both
// pixel modes.
#pragma once

#include "engine/decoders/Decoder.h"

class TCopyRectDecoder : public TDecoder {
  public:
    void DecodeRect(TDecoderIO& in, const QRect& rect, TFrameBuffer& fb, bool bTrueColour) override;
};
