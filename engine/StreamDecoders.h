// The decoders that keep state for the whole connection: ZRLE's zlib stream, Tight's four zlib streams
// and its JPEG decompressor. The engine makes them on the first rectangle that needs them and drops them
// at every connect, so that each connection starts with fresh streams.
#pragma once

#include "engine/TightDecoder.h"
#include "engine/ZrleDecoder.h"

struct TStreamDecoders {
    TZrleDecoder Zrle;
    TTightDecoder Tight;
};
