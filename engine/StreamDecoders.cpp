// The connection's ZRLE and Tight state, kept by the engine.
#include "engine/StreamDecoders.h"

#include "engine/VNCProto.h"

TStreamDecoders& TVNCProto::StreamDecoders() {
    if (!FStreamDecoders) FStreamDecoders = std::make_unique<TStreamDecoders>();
    return *FStreamDecoders;
}

void TVNCProto::ResetStreamDecoders() {
    FStreamDecoders.reset();
}
