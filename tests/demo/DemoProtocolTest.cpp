// The demo server binary byte by byte: every protocol version and security outcome, pixel formats
// other than the viewer's, messages it must skip, and bad input that must end only its own client.
#include "tests/demo/DemoServerProcess.h"
#include "tests/demo/EngineCycle.h"
#include "tests/demo/RawRfbClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

namespace {

using fakerfb::Bytes;
using fakerfb::PixelFormat;

// The demo desktop size, used for full-screen requests and for counting decoded pixels.
constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;

std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Reads a big-endian 32-bit value: bytes {0, 0, 0, 12} give 12.
uint32_t U32At(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Tests return early when StartServer from DemoServerTest reports false. FServer is the running
// server.
class DemoProtocolTest : public DemoServerTest {
  protected:
    // A password file for the server that lives as long as the test.
    std::string PasswordFile(const std::string& password) {
        // The files are kept in FFiles so they outlive the server that reads them. The password is
        // written as the first line.
        FFiles.push_back(std::make_unique<TempFile>(password + '\n'));
        return FFiles.back()->Path();
    }

    // The ServerInit of the demo desktop in the server's own format, after which comes the name.
    static void ExpectDemoServerInit(const Bytes& init) {
        // The 24 bytes are width and height (2 bytes each), the 16-byte pixel format, and the
        // 4-byte name length.
        ASSERT_EQ(init.size(), 24u);
        const Bytes expected = {0x04, 0x00, 0x03, 0x00, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0};
        // Only the first 17 bytes are compared, which leaves the format's three padding bytes
        // unchecked.
        EXPECT_EQ(Bytes(init.begin(), init.begin() + 17), expected);
        // The name length of 12 matches the 12 name bytes the version test reads next.
        EXPECT_EQ(U32At(init, 20), 12u);
    }

    std::vector<std::unique_ptr<TempFile>> FFiles;
};

// One client ProtocolVersion line, and whether the server has a password and the client answers it
// correctly.
struct VersionCase {
    const char* name;
    std::string line; // the client's ProtocolVersion
    int agreedMinor;  // what the server must speak: 3, 7 or 8
    bool password;
    bool rightAnswer;
};

class DemoVersionTest : public DemoProtocolTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(DemoVersionTest, SpeaksTheClientsVersion) {
    const VersionCase& c = GetParam();
    const std::string password = "Tr1cky!";
    if (!StartServer(c.password ? std::vector<std::string>{"--password-file", PasswordFile(password)}
                                : std::vector<std::string>{}))
        return;
    RawRfbClient client(FServer->Port());
    ASSERT_TRUE(client.Connected());
    // The server greets with 3.8 whatever the client will answer.
    ASSERT_EQ(client.Read(12).value_or(Bytes{}), fakerfb::greeting(3, 8));
    ASSERT_TRUE(client.Send(c.line));

    // Security type 2 is VNC authentication and 1 is None.
    const uint8_t type = c.password ? 2 : 1;
    // Under 3.3 the server picks the type as a 32-bit value. Under 3.7 and later it sends a count
    // of 1 and the type, and the client must send its choice back.
    if (c.agreedMinor == 3) {
        EXPECT_EQ(client.ReadU32(), type) << "3.3: the server names the type";
    } else {
        EXPECT_EQ(client.Read(2), (Bytes{1, type})) << "3.7 and later: a list of types";
        ASSERT_TRUE(client.Send(Bytes{type}));
    }
    if (c.password) {
        const auto challenge = client.Read(16);
        ASSERT_TRUE(challenge);
        // The wrong answer uses a password that differs only in its last character.
        ASSERT_TRUE(client.Send(VncAuthResponse(*challenge, c.rightAnswer ? password : "Tr1cky?")));
        // SecurityResult 0 means success and 1 means failure.
        EXPECT_EQ(client.ReadU32(), c.rightAnswer ? 0u : 1u);
        if (!c.rightAnswer) {
            // Only 3.8 follows a failure with a length-prefixed reason.
            if (c.agreedMinor == 8) {
                const auto length = client.ReadU32();
                ASSERT_TRUE(length);
                EXPECT_EQ(AsText(client.Read(*length).value_or(Bytes{})), "Authentication failed");
            }
            EXPECT_TRUE(client.ServerCloses()) << "nothing more after a failure";
            return;
        }
    } else if (c.agreedMinor == 8) {
        EXPECT_EQ(client.ReadU32(), 0u) << "3.8 confirms None";
    }
    // Under 3.3 and 3.7 no SecurityResult follows None: the next bytes are already ServerInit.
    ASSERT_TRUE(client.Send(Bytes{1}));
    const auto init = client.Read(24);
    ASSERT_TRUE(init);
    ExpectDemoServerInit(*init);
    EXPECT_EQ(AsText(client.Read(12).value_or(Bytes{})), "VornVNC demo");
    // The server logs the connection only once the handshake has completed.
    EXPECT_TRUE(FServer->WaitForLine("client 1 connected"));
}

// The cases show that 3.5 is answered as 3.3 and 3.889 as 3.8.
INSTANTIATE_TEST_SUITE_P(
    Versions, DemoVersionTest,
    ::testing::Values(VersionCase{"v3_3_none", "RFB 003.003\n", 3, false, false},
                      VersionCase{"v3_5_is_3_3", "RFB 003.005\n", 3, false, false},
                      VersionCase{"v3_7_none", "RFB 003.007\n", 7, false, false},
                      VersionCase{"v3_8_none", "RFB 003.008\n", 8, false, false},
                      VersionCase{"v3_889_is_3_8", "RFB 003.889\n", 8, false, false},
                      VersionCase{"v3_3_vnc_auth", "RFB 003.003\n", 3, true, true},
                      VersionCase{"v3_7_vnc_auth", "RFB 003.007\n", 7, true, true},
                      VersionCase{"v3_8_vnc_auth", "RFB 003.008\n", 8, true, true},
                      VersionCase{"v3_3_wrong_password", "RFB 003.003\n", 3, true, false},
                      VersionCase{"v3_7_wrong_password", "RFB 003.007\n", 7, true, false},
                      VersionCase{"v3_8_wrong_password", "RFB 003.008\n", 8, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixed challenge would let an eavesdropper replay an old answer.
TEST_F(DemoProtocolTest, EachConnectionGetsAFreshChallenge) {
    if (!StartServer({"--password-file", PasswordFile("pw")})) return;
    std::vector<Bytes> challenges;
    // Each of three connections gets its challenge compared with all earlier ones, so any repeat
    // among the three fails.
    for (int i = 0; i < 3; ++i) {
        RawRfbClient client(FServer->Port());
        ASSERT_TRUE(client.Read(12));
        ASSERT_TRUE(client.Send(std::string("RFB 003.008\n")));
        ASSERT_EQ(client.Read(2), (Bytes{1, 2}));
        ASSERT_TRUE(client.Send(Bytes{2}));
        const auto challenge = client.Read(16);
        ASSERT_TRUE(challenge);
        for (const Bytes& earlier : challenges)
            EXPECT_NE(*challenge, earlier);
        challenges.push_back(*challenge);
    }
}

// One way a client misbehaves, and the words the server must log when it drops that client.
struct BadInputCase {
    const char* name;
    std::string versionLine;
    bool completeHandshake; // send `input` after ServerInit, or else right after the version line
    Bytes input;
    const char* logged;       // part of the reason in the server's log line
    bool stopSending = false; // close the client's side of the connection after the input
};

class DemoBadInputTest : public DemoProtocolTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(DemoBadInputTest, EndsOnlyThatClient) {
    const BadInputCase& c = GetParam();
    if (!StartServer()) return;
    // A well-behaved client is being served all the while.
    TVNCProto bystander;
    ASSERT_TRUE(bystander.Connect(QStringLiteral("127.0.0.1"), FServer->Port()));
    ASSERT_TRUE(bystander.SetEncodings());

    {
        // The scope destroys the raw client before the log line is awaited.
        RawRfbClient client(FServer->Port());
        ASSERT_TRUE(client.Connected());
        if (c.completeHandshake) {
            ASSERT_TRUE(client.Handshake(c.versionLine));
        } else {
            ASSERT_TRUE(client.Read(12));
            ASSERT_TRUE(client.Send(c.versionLine));
        }
        ASSERT_TRUE(client.Send(c.input));
        // Closing the sending side after a partial message gives the server end-of-stream in the
        // middle of the message.
        if (c.stopSending) client.StopSending();
        EXPECT_TRUE(client.ServerCloses());
    }
    const auto line = FServer->WaitForLine("client 2 disconnected");
    ASSERT_TRUE(line) << FServer->Output();
    EXPECT_NE(line->find(c.logged), std::string::npos) << *line;

    // The bystander still gets a full update and a newcomer still completes a handshake, so the
    // server kept serving.
    EXPECT_TRUE(FullUpdate(bystander));
    RawRfbClient newcomer(FServer->Port());
    EXPECT_TRUE(newcomer.Handshake());
}

// The depth equals bpp, the three maxima are equal, only red gets a shift, and the format is
// little-endian.
PixelFormat Format(uint8_t bpp, bool trueColour, uint16_t max, uint8_t redShift) {
    return PixelFormat{bpp, bpp, false, trueColour, max, max, max, redShift, 0, 0};
}

// In channel_outside_pixel, red with max 255 at shift 11 needs bits 11 to 18 of a 16-bit pixel.
// The closed_mid_message input is the first 3 bytes of a 10-byte update request.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DemoBadInputTest,
    ::testing::Values(
        BadInputCase{"not_rfb", "HELLO WORLD\n", false, {}, "not an RFB viewer"},
        BadInputCase{"major_version_4", "RFB 004.000\n", false, {}, "unsupported RFB version 4.0"},
        BadInputCase{"security_type_not_offered", "RFB 003.008\n", false, {2}, "not offered"},
        BadInputCase{"unknown_message", "RFB 003.008\n", true, {0x7F, 0, 0, 0}, "unknown message type 127"},
        BadInputCase{"pixel_format_24_bits", "RFB 003.008\n", true,
                     SetPixelFormatMessage({24, 24, false, true, 255, 255, 255, 16, 8, 0}),
                     "24 bits per pixel"},
        BadInputCase{"colour_map_16_bits", "RFB 003.008\n", true,
                     SetPixelFormatMessage(Format(16, false, 0, 0)), "colour map of 16 bits"},
        BadInputCase{"channel_outside_pixel", "RFB 003.008\n", true,
                     SetPixelFormatMessage(Format(16, true, 255, 11)), "does not fit"},
        BadInputCase{"zero_maximum", "RFB 003.008\n", true, SetPixelFormatMessage(Format(32, true, 0, 16)),
                     "maximum 0"},
        BadInputCase{"closed_mid_message", "RFB 003.008\n", true, {3, 0, 0}, "closed by the viewer", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys, pointer moves, clipboard text of any length and unknown encodings are all taken in stride;
// a request for part of the desktop gets that part.
TEST_F(DemoProtocolTest, SkipsWhatItIgnoresAndAnswersPartialRequests) {
    if (!StartServer()) return;
    RawRfbClient client(FServer->Port());
    ASSERT_TRUE(client.Handshake());

    // Pseudo-encodings and encodings the server does not use, with Raw the only one it does.
    ASSERT_TRUE(client.Send(SetEncodingsMessage({-223, 16, 7, -239, 0})));
    constexpr uint32_t kCutLength = 100000;
    // The cut text header: type 6, three padding bytes, and a length of 100000.
    ASSERT_TRUE(client.Send(fakerfb::Writer().u8(6).zeros(3).u32(kCutLength).take()));
    // The text comes in pieces that each look like messages of other kinds.
    for (uint32_t sent = 0; sent < kCutLength;) {
        // There are 14 pieces of 7001 bytes and a last one of 1986. Each piece is filled with sent
        // % 7, giving 0, 1, 2 and so on, which are valid message type bytes.
        const uint32_t piece = std::min<uint32_t>(7001, kCutLength - sent);
        ASSERT_TRUE(client.Send(Bytes(piece, uint8_t(sent % 7))));
        sent += piece;
    }
    ASSERT_TRUE(client.Send(fakerfb::Writer().u8(4).u8(1).zeros(2).u32(0x61).take())); // key 'a' down
    ASSERT_TRUE(client.Send(fakerfb::Writer().u8(4).u8(0).zeros(2).u32(0x61).take())); // and up
    ASSERT_TRUE(client.Send(fakerfb::Writer().u8(5).u8(1).u16(900).u16(700).take()));  // a click far away

    struct Area {
        uint16_t x, y, w, h;
    };
    for (const Area a : {Area{100, 100, 50, 50}, Area{1000, 750, 24, 18}, Area{0, 0, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "request " << a.x << ", " << a.y << ", " << a.w << " x " << a.h);
        ASSERT_TRUE(client.Send(UpdateRequestMessage(false, a.x, a.y, a.w, a.h)));
        // The client kept the server's format, so pixels are 4 bytes.
        const auto rects = ReadRawUpdate(client, 4);
        ASSERT_TRUE(rects) << "no Raw update came";
        // Rectangles stay within the 16-pixel tiles the request touches, and cover all of it.
        std::vector<uint8_t> covered(size_t(a.w) * a.h, 0);
        for (const UpdateRect& r : *rects) {
            // The bounds round out to 16-pixel tiles. For x 1000 and width 24, rectangles must lie
            // between 992 and (1024 + 15) / 16 * 16 = 1024. For y 750 and height 18, they must lie
            // between 736 and 768.
            EXPECT_GE(r.x, a.x / 16 * 16);
            EXPECT_GE(r.y, a.y / 16 * 16);
            EXPECT_LE(r.x + r.w, (a.x + a.w + 15) / 16 * 16);
            EXPECT_LE(r.y + r.h, (a.y + a.h + 15) / 16 * 16);
            // Only the part of each rectangle inside the requested area is marked, because
            // rectangles may reach beyond it to whole tiles.
            for (int y = std::max<int>(r.y, a.y); y < std::min(r.y + r.h, a.y + a.h); ++y)
                for (int x = std::max<int>(r.x, a.x); x < std::min(r.x + r.w, a.x + a.w); ++x)
                    covered[size_t(y - a.y) * a.w + size_t(x - a.x)] = 1;
        }
        // Every requested pixel must have been marked by at least one rectangle.
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 0), 0);
    }
}

struct FormatCase {
    const char* name;
    PixelFormat format;
};

class DemoPixelFormatTest : public DemoProtocolTest, public ::testing::WithParamInterface<FormatCase> {};

// A full Raw update in the client's format decodes, by the format's own maxima and shifts, to the
// picture the viewer's engine shows in its format, up to the rounding of the narrower channels.
TEST_P(DemoPixelFormatTest, FullUpdateInTheClientsFormat) {
    const PixelFormat& pf = GetParam().format;
    if (!StartServer({"--frames", "1"})) return;
    TVNCProto reference;
    ASSERT_TRUE(reference.Connect(QStringLiteral("127.0.0.1"), FServer->Port()));
    reference.SetTrueColor(true);
    ASSERT_TRUE(reference.SetEncodings() && reference.SetPixelFormat());
    ASSERT_TRUE(FullUpdate(reference));

    RawRfbClient client(FServer->Port());
    ASSERT_TRUE(client.Handshake("RFB 003.008\n"));
    ASSERT_TRUE(client.Send(SetPixelFormatMessage(pf)));
    ASSERT_TRUE(client.Send(SetEncodingsMessage({0})));
    ASSERT_TRUE(client.Send(UpdateRequestMessage(false, 0, 0, kDesktopWidth, kDesktopHeight)));
    // Pixel size follows the requested format: 2 bytes for the 16-bit cases and 1 for bgr233.
    const auto rects = ReadRawUpdate(client, pf.bitsPerPixel / 8u);
    ASSERT_TRUE(rects);

    const unsigned bytes = pf.bitsPerPixel / 8u;
    int checked = 0, wrong = 0;
    std::string firstWrong;
    for (const UpdateRect& r : *rects)
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const uint8_t* p = r.body.data() + (size_t(y) * r.w + size_t(x)) * bytes;
                uint32_t value = 0;
                for (unsigned i = 0; i < bytes; ++i)
                    value |= uint32_t(p[i]) << (8 * (pf.bigEndian ? bytes - 1 - i : i));
                const uchar* shown = reference.FrameBuffer().Image().constScanLine(r.y + y) + 4 * (r.x + x);
                const std::pair<uint16_t, uint8_t> channels[] = {
                    {pf.redMax, pf.redShift}, {pf.greenMax, pf.greenShift}, {pf.blueMax, pf.blueShift}};
                for (int c = 0; c < 3; ++c) {
                    const auto [max, shift] = channels[c];
                    // For bgr233's blue channel (max 3, shift 6), a raw 2 decodes to 170.
                    const double decoded = double((value >> shift) & max) * 255.0 / max;
                    // Within half a step of the channel (plus rounding) of the true value.
                    if (std::abs(decoded - shown[c]) > 255.0 / max / 2 + 1) {
                        if (wrong++ == 0)
                            firstWrong = "(" + std::to_string(r.x + x) + ", " + std::to_string(r.y + y) +
                                         ") channel " + std::to_string(c);
                    }
                }
                ++checked;
            }
    // Pixels are counted across all rectangles, so the total must equal the desktop area.
    EXPECT_EQ(checked, kDesktopWidth * kDesktopHeight);
    EXPECT_EQ(wrong, 0) << "first at " << firstWrong;
}

// rgb555 has depth 15 in 16-bit pixels, and bgr888 puts red at shift 0 and blue at 16.
INSTANTIATE_TEST_SUITE_P(
    Formats, DemoPixelFormatTest,
    ::testing::Values(FormatCase{"rgb565_big_endian", {16, 16, true, true, 31, 63, 31, 11, 5, 0}},
                      FormatCase{"rgb555_little_endian", {16, 15, false, true, 31, 31, 31, 10, 5, 0}},
                      FormatCase{"bgr888_big_endian", {32, 24, true, true, 255, 255, 255, 0, 8, 16}},
                      FormatCase{"bgr233", {8, 8, false, true, 7, 7, 3, 0, 3, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

// The colour map arrives before the first update and holds the cube and the greys.
TEST_F(DemoProtocolTest, ColourMapModeSendsThePaletteFirst) {
    if (!StartServer()) return;
    RawRfbClient client(FServer->Port());
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(client.Send(SetPixelFormatMessage(PixelFormat::viewerPalette())));
    ASSERT_TRUE(client.Send(UpdateRequestMessage(false, 0, 0, 16, 16)));
    const auto header = client.Read(6);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (Bytes{1, 0, 0, 0, 1, 0})) << "SetColourMapEntries, first colour 0, 256 colours";
    // Each of the 256 entries is 6 bytes: red, green and blue as big-endian 16-bit values.
    const auto entries = client.Read(256 * 6);
    ASSERT_TRUE(entries);
    std::set<std::array<uint16_t, 3>> colours;
    for (size_t i = 0; i < 256; ++i) {
        const auto at = [&](size_t k) {
            // Reads the big-endian 16-bit value at offset k within entry i.
            return uint16_t((*entries)[i * 6 + k] << 8 | (*entries)[i * 6 + k + 1]);
        };
        colours.insert({at(0), at(2), at(4)});
    }
    // A set of 256 means no colour appears twice in the map.
    EXPECT_EQ(colours.size(), 256u) << "256 different colours";
    // Black, white and the three full primaries must all be in the map.
    EXPECT_TRUE(colours.count({0, 0, 0}) && colours.count({0xFFFF, 0xFFFF, 0xFFFF}) &&
                colours.count({0xFFFF, 0, 0}) && colours.count({0, 0xFFFF, 0}) &&
                colours.count({0, 0, 0xFFFF}));
    // After the palette, pixels are one byte each, as colour-map indices.
    const auto rects = ReadRawUpdate(client, 1);
    ASSERT_TRUE(rects) << "then the update, one byte per pixel";
    EXPECT_FALSE(rects->empty());
}

} // namespace
