// Debian's libvncclient, a peer viewer, following the demo server's animation with CopyRect, Hextile
// and RRE in two pixel formats: once the picture is still, its framebuffer must match what our engine
// gets in one full Raw update.
#include "tests/demo/DemoServerProcess.h"
#include "tests/demo/EngineCycle.h"

#include <rfb/rfbclient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

struct PeerCase {
    const char* name;
    int bitsPerSample, bytesPerPixel;
    const char* password; // empty: none
};

class DemoLibVncClientTest : public ::testing::TestWithParam<PeerCase> {
  protected:
    static void SetUpTestSuite() { rfbEnableClientLogging = FALSE; }
    void TearDown() override { CloseClient(); }

    // libvncclient leaves the framebuffer it allocated to its user.
    void CloseClient() {
        // The null check lets TearDown call this again after the test body has already closed the
        // client, or after a failed rfbInitClient has cleared FClient.
        if (!FClient) return;
        free(FClient->frameBuffer);
        FClient->frameBuffer = nullptr;
        rfbClientCleanup(FClient);
        FClient = nullptr;
    }

    // libvncclient's password callback: it returns a strdup'd copy of the password that the test
    // stored as client data under the null tag in rfbClientSetClientData.
    static char* GivePassword(rfbClient* client) {
        return strdup(static_cast<const char*>(rfbClientGetClientData(client, nullptr)));
    }

    // Handles server messages (libvncclient asks for the next update by itself) until `done` holds.
    bool PumpUntil(const std::function<bool()>& done) {
        // The deadline is checked once per loop, and each WaitForMessage waits at most 100000
        // microseconds, so a pump overruns kWaitMs by about one wait plus one message.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            const int ready = WaitForMessage(FClient, 100000);
            // A negative result ends the pump with false, and so does a failed
            // HandleRFBServerMessage. A result of 0 only means nothing arrived in 100 ms, so
            // `done` is checked again.
            if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(FClient))) return false;
        }
        return true;
    }

    // Pixels that differ from the reference by more than the client's channel precision allows.
    int Mismatches(const QImage& reference, std::string* first) {
        const rfbPixelFormat& f = FClient->format;
        // Pixels are packed in rows with no padding, bitsPerPixel / 8 bytes each: 16 bits per
        // pixel gives 2 bytes, and pixel (x, y) starts at (y * width + x) * 2.
        const int bytes = f.bitsPerPixel / 8;
        int wrong = 0;
        for (int y = 0; y < FClient->height; ++y)
            for (int x = 0; x < FClient->width; ++x) {
                const uint8_t* p = FClient->frameBuffer + (size_t(y) * FClient->width + x) * bytes;
                // The bytes are assembled in the client's byte order. Two bytes {0x12, 0x34} give
                // 0x1234 when bigEndian is set and 0x3412 when it is not.
                uint32_t value = 0;
                for (int i = 0; i < bytes; ++i)
                    value |= uint32_t(p[i]) << (8 * (f.bigEndian ? bytes - 1 - i : i));
                // The reference image is read as 4 bytes per pixel, and channel c of the decoded
                // pixel is compared with byte c of that pixel.
                const uchar* shown = reference.constScanLine(y) + 4 * x;
                const std::pair<int, int> channels[] = {
                    {f.redMax, f.redShift}, {f.greenMax, f.greenShift}, {f.blueMax, f.blueShift}};
                for (int c = 0; c < 3; ++c) {
                    const auto [max, shift] = channels[c];
                    // The channel is scaled to 0..255 by its own maximum. With 5 bits (max 31), a
                    // raw 16 becomes 16 * 255 / 31, about 131.6.
                    const double decoded = double((value >> shift) & uint32_t(max)) * 255.0 / max;
                    // The tolerance is half a step of the channel plus 1. That is about 5.1 for
                    // max 31 and 1.5 for max 255.
                    if (std::abs(decoded - shown[c]) > 255.0 / max / 2 + 1) {
                        // Only the first bad pixel's position is kept. The break makes a pixel
                        // count once even when several of its channels are off.
                        if (wrong++ == 0) *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
                        break;
                    }
                }
            }
        return wrong;
    }

    rfbClient* FClient = nullptr;
};

TEST_P(DemoLibVncClientTest, FollowsTheAnimationExactly) {
    const PeerCase& c = GetParam();
    std::vector<std::string> args{"--frames", "45"};
    const TempFile passwordFile(std::string(c.password) + '\n');
    if (*c.password) args.insert(args.end(), {"--password-file", passwordFile.Path()});
    std::string why;
    const auto server = DemoServerProcess::Listening(args, &why);
    ASSERT_TRUE(server) << why;

    // Three samples per pixel, with the sample width and pixel size taken from the case. The
    // true-colour 16 case asks for 5 bits in 2 bytes.
    FClient = rfbGetClient(c.bitsPerSample, 3, c.bytesPerPixel);
    // The host string the client came with is freed before a heap copy of the loopback address
    // replaces it.
    free(FClient->serverHost);
    FClient->serverHost = strdup("127.0.0.1");
    FClient->serverPort = server->Port();
    FClient->appData.encodingsString = "hextile copyrect rre raw";
    // The pointer is to a string literal, so it stays valid for the whole connection. The
    // const_cast only fits the API's non-const parameter.
    rfbClientSetClientData(FClient, nullptr, const_cast<char*>(c.password));
    FClient->GetPassword = GivePassword;
    if (!rfbInitClient(FClient, nullptr, nullptr)) {
        FClient = nullptr; // rfbInitClient has freed it
        FAIL() << "libvncclient could not connect:\n" << server->Output();
    }
    // The demo desktop is 1024 x 768; the comparison in Mismatches walks this whole size.
    ASSERT_EQ(FClient->width, 1024);
    ASSERT_EQ(FClient->height, 768);
    // A zero timeout makes WaitForLine a poll, so libvncclient keeps handling updates between
    // checks until the server logs the end of its 45 frames.
    ASSERT_TRUE(PumpUntil([&] { return server->WaitForLine("animation stopped", 0).has_value(); }));

    TVNCProto reference;
    if (*c.password) reference.SetPassword(QString::fromLatin1(c.password));
    ASSERT_TRUE(reference.Connect(QStringLiteral("127.0.0.1"), server->Port()));
    reference.SetTrueColor(true);
    ASSERT_TRUE(reference.SetEncodings() && reference.SetPixelFormat());
    // The reference is a single full update taken through the engine after the animation has
    // stopped.
    ASSERT_TRUE(FullUpdate(reference));

    std::string first;
    int wrong = 0;
    // Pumping goes on until the frames match, because updates already queued for libvncclient may
    // still be arriving. On timeout `wrong` keeps the last count, which the next line reports.
    PumpUntil([&] { return (wrong = Mismatches(reference.FrameBuffer().Image(), &first)) == 0; });
    EXPECT_EQ(wrong, 0) << "first at " << first;
    // The client is closed first, because the per-client log line awaited next comes only with the
    // disconnect.
    CloseClient();
    const auto line = server->WaitForLine("client 1 disconnected");
    ASSERT_TRUE(line);
    // That disconnect line lists what the client was sent. Not finding " 0 CopyRect" in it means
    // CopyRect was used during the scroll.
    EXPECT_EQ(line->find(" 0 CopyRect"), std::string::npos) << "the scroll went by CopyRect: " << *line;
}

INSTANTIATE_TEST_SUITE_P(Formats, DemoLibVncClientTest,
                         ::testing::Values(PeerCase{"TrueColour32", 8, 4, ""},
                                           PeerCase{"TrueColour16", 5, 2, ""},
                                           PeerCase{"TrueColour32WithPassword", 8, 4, "peer-pw"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
