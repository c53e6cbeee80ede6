// FramebufferUpdate and SetColorMapEntries, the server messages that change the framebuffer, and the
// PNG export.
//
// An update's rectangles of pixel data go to the decode manager (decoders/), its pseudo-rectangles to
// TPseudoEncodings. Blocks a hostile server could make arbitrarily large are taken in bounded pieces by
// the decoders, so that nothing it announces makes the engine allocate without bound.
#include "engine/EncodingTypes.h"
#include "engine/PseudoEncodings.h"
#include "engine/VNCProto.h"

#include <QtEndian>

void TVNCProto::HandleFrameBufUpdate() {
    // The colour mode of the pixels as they arrive: a switch sent while updates are pushed takes
    // effect later than the choice.
    const bool bTrueColour = WireTrueColour();
    // Pixels are read at the size the requested pixel format gives; any other size would misread the
    // stream, so such an update fails instead.
    if (FBitsPerPixel != (bTrueColour ? 32 : 8))
        throw TTransportError(TTransportError::Kind::Io,
                              QStringLiteral("Pixel format does not match the colour mode"));
    TDecoderIO in{wskCli, FBytesReceived};
    const uint8_t* head = in.Take(3);
    const int rects = qFromBigEndian<quint16>(head + 1);
    for (int r = 0; r < rects; ++r) {
        const uint8_t* h = in.Take(12);
        const int x = qFromBigEndian<quint16>(h), y = qFromBigEndian<quint16>(h + 2);
        const int w = qFromBigEndian<quint16>(h + 4), ht = qFromBigEndian<quint16>(h + 6);
        const qint32 encoding = qFromBigEndian<qint32>(h + 8);
        // After LastRect the update has no more rectangles, whatever its count said.
        if (encoding == Encoding::LastRect) break;
        if (TDecodeManager::Handles(encoding))
            FDecodeManager.DecodeRect(in, QRect(x, y, w, ht), encoding, FFrameBuffer, bTrueColour);
        else if (TPseudoEncodings::Handles(encoding))
            TPseudoEncodings::Handle(*this, encoding, x, y, w, ht, bTrueColour ? 4 : 1);
        // Nothing follows an unknown encoding's header that we could know the length of.
    }
    FFramesReceived += 1;
}

bool TVNCProto::HandleSetColorMapEntries() {
    wskCli.ReadByte();
    const quint32 first = wskCli.ReadUInt16();
    const quint32 count = wskCli.ReadUInt16();
    const uint8_t* entries = wskCli.ReadSpan(qsizetype(count) * 6);
    FBytesReceived += 5 + qint64(count) * 6;
    FFrameBuffer.SetColour(0, 0);
    // Entries that would land past the end of the table are consumed and dropped.
    const quint32 stored =
        first >= quint32(ColourMapSize) ? 0 : std::min(count, quint32(ColourMapSize) - first);
    for (quint32 k = 0; k < stored; ++k) {
        const uint8_t* e = entries + 6 * k; // red, green, blue: 16 bits each, the top byte counts
        FFrameBuffer.SetColour(int(first + k), quint32(e[4]) << 16 | quint32(e[2]) << 8 | e[0]);
    }
    return true;
}

void TVNCProto::SetPaletteEntry(int i, quint32 rgb) {
    FFrameBuffer.SetColour(i, rgb);
}

bool TVNCProto::SaveFrameBufToStream(QIODevice* ms) const {
    return FFrameBuffer.SavePng(ms);
}
