// The demo server's message reader on its own: messages cut anywhere by the network must read the
// same as messages that arrive whole.
#include "tools/demo/ClientMessages.h"

#include "tests/fakeserver/RfbWire.h"

#include <gtest/gtest.h>

namespace {

using demo::ClientMessage;
using demo::ClientMessageReader;
using fakerfb::Bytes;

// A session's worth of client messages, with everything the reader must drop between them.
Bytes MixedStream() {
    // Eight messages are written. The reader returns five of them, dropping the cut texts and the
    // key event.
    fakerfb::Writer w;
    // SetPixelFormat: type 0, three padding bytes, then the 16-byte format.
    w.u8(0).zeros(3);
    fakerfb::writePixelFormat(w, fakerfb::PixelFormat::viewerPalette());
    w.u8(2).u8(0).u16(3).s32(5).s32(-223).s32(0);        // SetEncodings
    // The 5 text bytes start like other messages, and the reader must skip them as text by the
    // length given.
    w.u8(6).zeros(3).u32(5).bytes(Bytes{3, 0, 5, 0, 0}); // cut text that looks like messages
    w.u8(4).u8(1).zeros(2).u32(0xFF0D);                  // KeyEvent
    w.u8(3).u8(1).u16(1).u16(2).u16(300).u16(400);       // FramebufferUpdateRequest
    w.u8(6).zeros(3).u32(0);                             // empty cut text
    w.u8(5).u8(4).u16(1023).u16(767);                    // PointerEvent
    w.u8(2).u8(0).u16(0);                                // SetEncodings with no entries
    return w.take();
}

// The stream is fed `chunk` bytes at a time, and the last piece is shorter: 20 bytes in chunks of
// 7 go in as 7, 7 and 6. After each feed every complete message is drained, and next() comes back
// empty when none is whole.
std::vector<ClientMessage> ReadInChunks(const Bytes& stream, size_t chunk) {
    ClientMessageReader reader;
    std::vector<ClientMessage> out;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        reader.feed(stream.data() + at, std::min(chunk, stream.size() - at));
        while (auto msg = reader.next())
            out.push_back(*msg);
    }
    return out;
}

TEST(DemoMessageReader, ChunkingDoesNotChangeTheMessages) {
    const Bytes stream = MixedStream();
    // A chunk of the whole size feeds the stream in one call, which gives the baseline to compare
    // against.
    const std::vector<ClientMessage> whole = ReadInChunks(stream, stream.size());
    ASSERT_EQ(whole.size(), 5u);
    const auto& format = std::get<demo::SetPixelFormatMsg>(whole[0]).format;
    EXPECT_EQ(format, fakerfb::PixelFormat::viewerPalette());
    EXPECT_EQ(std::get<demo::SetEncodingsMsg>(whole[1]).encodings, (std::vector<int32_t>{5, -223, 0}));
    const auto& request = std::get<demo::UpdateRequestMsg>(whole[2]);
    EXPECT_EQ(std::make_tuple(request.incremental, request.x, request.y, request.w, request.h),
              std::make_tuple(true, uint16_t(1), uint16_t(2), uint16_t(300), uint16_t(400)));
    const auto& pointer = std::get<demo::PointerEventMsg>(whole[3]);
    EXPECT_EQ(std::make_tuple(pointer.buttons, pointer.x, pointer.y),
              std::make_tuple(uint8_t(4), uint16_t(1023), uint16_t(767)));
    EXPECT_TRUE(std::get<demo::SetEncodingsMsg>(whole[4]).encodings.empty());

    // A chunk of 1 splits every multi-byte field. The odd sizes cut messages at different offsets.
    for (size_t chunk : {1u, 2u, 3u, 7u, 13u}) {
        SCOPED_TRACE(chunk);
        const std::vector<ClientMessage> pieces = ReadInChunks(stream, chunk);
        ASSERT_EQ(pieces.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i)
            EXPECT_EQ(pieces[i].index(), whole[i].index()) << "message " << i;
        EXPECT_EQ(std::get<demo::SetEncodingsMsg>(pieces[1]).encodings,
                  std::get<demo::SetEncodingsMsg>(whole[1]).encodings);
        EXPECT_EQ(std::get<demo::PointerEventMsg>(pieces[3]).x, 1023);
    }
}

TEST(DemoMessageReader, UnknownMessageTypeIsAnError) {
    for (uint8_t type : {1, 7, 150, 255}) {
        ClientMessageReader reader;
        // A complete 10-byte FramebufferUpdateRequest for a 1 x 1 area, then a type byte the
        // reader has no message for, followed by three zero bytes.
        const Bytes stream = {3, 0, 0, 0, 0, 0, 0, 1, 0, 1, type, 0, 0, 0};
        reader.feed(stream.data(), stream.size());
        EXPECT_TRUE(reader.next()) << "the request before it still reads";
        EXPECT_THROW(reader.next(), demo::ProtocolError) << int(type);
    }
}

} // namespace
