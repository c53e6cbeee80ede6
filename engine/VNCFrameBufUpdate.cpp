// The data rectangles of a FramebufferUpdate, SetColorMapEntries, and the PNG export.
//
// TMsgReader reads the update and its rectangle headers, and parses the pseudo-rectangles itself
// (VNCDesktopChanges.cpp); each rectangle of pixel data reaches DataRect, which hands it to the decoder
// of its encoding through the decode manager (decoders/), drawing into the framebuffer. Blocks a hostile
// server could make arbitrarily large are taken in bounded pieces by the decoders, so that nothing it
// announces makes the engine allocate without bound.
#include "engine/VNCProto.h"

TWireFormat TVNCProto::FramebufferUpdateStart() {
    // The colour mode of the pixels as they arrive: a switch sent while updates are pushed takes
    // effect later than the choice. Pixels are read at the size the requested pixel format gives; any
    // other size would misread the stream, so such an update fails instead.
    bUpdateTrueColour = WireTrueColour();
    if (FBitsPerPixel != (bUpdateTrueColour ? 32 : 8))
        throw TTransportError(TTransportError::Kind::Io,
                              QStringLiteral("Pixel format does not match the colour mode"));
    return {bUpdateTrueColour, FFrameBuffer.Colours().data()};
}

void TVNCProto::FramebufferUpdateEnd() {
    FFramesReceived += 1;
    SendRoundTripFence();
}

void TVNCProto::DataRect(const QRect& rect, qint32 encoding) {
    // An encoding without a decoder is skipped: nothing follows its header that we could know the
    // length of.
    TDecoderIO in{wskCli};
    FDecodeManager.DecodeRect(in, rect, encoding, FFrameBuffer, bUpdateTrueColour);
}

void TVNCProto::SetColourMapEntries(quint32 first, quint32 count, const uint8_t* entries) {
    FFrameBuffer.SetColour(0, 0);
    // Entries that would land past the end of the table are consumed and dropped.
    const quint32 stored =
        first >= quint32(ColourMapSize) ? 0 : std::min(count, quint32(ColourMapSize) - first);
    for (quint32 k = 0; k < stored; ++k) {
        const uint8_t* e = entries + 6 * k; // red, green, blue: 16 bits each, the top byte counts
        FFrameBuffer.SetColour(int(first + k), quint32(e[4]) << 16 | quint32(e[2]) << 8 | e[0]);
    }
}

void TVNCProto::SetPaletteEntry(int i, quint32 rgb) {
    FFrameBuffer.SetColour(i, rgb);
}

bool TVNCProto::SaveFrameBufToStream(QIODevice* ms) const {
    return FFrameBuffer.SavePng(ms);
}
