// The demo server binary against the viewer's own engine: handshakes, full and incremental updates
// in both colour modes, exactness after scrolling, and the pointer cross.
#include "tests/demo/DemoServerProcess.h"
#include "tests/demo/EngineCycle.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <set>

namespace {

constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;

struct Encodings {
    bool hextile = true;
    bool rre = true;
    bool copyRect = true;
};
constexpr Encodings kAllEncodings{};
constexpr Encodings kRawOnly{false, false, false};

// A framebuffer pixel as 0xAARRGGBB.
uint32_t PixelAt(const QImage& image, int x, int y) {
    const uchar* p = image.constScanLine(y) + 4 * x; // RGBA in memory
    return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The first pixel (in row order) where two framebuffers differ, described; empty when equal.
std::string FirstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return "sizes differ";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (PixelAt(a, x, y) != PixelAt(b, x, y)) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): %08X vs %08X", x, y, PixelAt(a, x, y),
                              PixelAt(b, x, y));
                return text;
            }
    return {};
}

// Whether the two framebuffers are equal everywhere outside the box from (x0, y0) to (x1, y1).
bool SameOutside(const QImage& a, const QImage& b, int x0, int y0, int x1, int y1) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((x < x0 || x >= x1 || y < y0 || y >= y1) && PixelAt(a, x, y) != PixelAt(b, x, y))
                return false;
    return true;
}

class DemoEngineTest : public DemoServerTest {
  protected:
    bool Connect(TVNCProto& vnc, const QString& password = {}) {
        if (!password.isEmpty()) vnc.SetPassword(password);
        return vnc.Connect(QStringLiteral("127.0.0.1"), FServer->Port());
    }

    // Connects, offers the encodings and asks for the colour mode, as the viewer does after connecting.
    bool ConnectAndStart(TVNCProto& vnc, const Encodings& encodings, bool palette) {
        if (!Connect(vnc)) return false;
        vnc.Options().Hextile = encodings.hextile;
        vnc.Options().RRE = encodings.rre;
        vnc.Options().CopyRect = encodings.copyRect;
        vnc.SetTrueColor(!palette);
        return vnc.SetEncodings() && vnc.SetPixelFormat();
    }
};

TEST_F(DemoEngineTest, HandshakeWithoutPasswordAnnouncesTheDesktop) {
    if (!StartServer()) return;
    TVNCProto vnc;
    ASSERT_TRUE(Connect(vnc)) << vnc.FailureDetail().toStdString();
    EXPECT_EQ(vnc.ProtocolVersion(), TRFBVer::VER3_8);
    EXPECT_EQ(vnc.SecurityType(), 1);
    EXPECT_EQ(vnc.Width(), kDesktopWidth);
    EXPECT_EQ(vnc.Height(), kDesktopHeight);
    EXPECT_EQ(vnc.DesktopName(), QStringLiteral("VornVNC demo"));
    EXPECT_EQ(vnc.BitsPerPixel(), 32);
    EXPECT_TRUE(vnc.TrueColor());
    EXPECT_EQ(std::make_tuple(vnc.RedShift(), vnc.GreenShift(), vnc.BlueShift()), std::make_tuple(16, 8, 0));
    EXPECT_TRUE(FServer->WaitForLine("client 1 connected from 127.0.0.1:"));
}

struct PasswordCase {
    const char* name;
    std::string fileContent;
    QString typed;
    bool accepted;
};

class DemoPasswordTest : public DemoEngineTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(DemoPasswordTest, VncAuthenticationChecksThePassword) {
    const PasswordCase& c = GetParam();
    const TempFile passwordFile(c.fileContent);
    if (!StartServer({"--password-file", passwordFile.Path()})) return;

    TVNCProto vnc;
    EXPECT_EQ(Connect(vnc, c.typed), c.accepted) << vnc.FailureDetail().toStdString();
    EXPECT_EQ(vnc.SecurityType(), 2);
    if (c.accepted) {
        EXPECT_TRUE(vnc.LastError().isEmpty());
        EXPECT_EQ(vnc.Width(), kDesktopWidth);
    } else {
        EXPECT_EQ(vnc.LastError(), QStringLiteral("Authentication failed"));
        EXPECT_TRUE(FServer->WaitForLine("client 1 disconnected (authentication failed)"));
    }
    vnc.Disconnect();
    ASSERT_TRUE(FServer->WaitForLine("client 1 disconnected"));
    // Whatever happens, the password never appears in the log.
    const std::string firstLine = c.fileContent.substr(0, c.fileContent.find_first_of("\r\n"));
    EXPECT_EQ(FServer->Output().find(firstLine.substr(0, 8)), std::string::npos) << FServer->Output();
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, DemoPasswordTest,
    ::testing::Values(PasswordCase{"right", "Secret42\n", QStringLiteral("Secret42"), true},
                      PasswordCase{"wrong", "Secret42\n", QStringLiteral("Secret43"), false},
                      PasswordCase{"crlf_line_end", "pa55\r\nsecond line\n", QStringLiteral("pa55"), true},
                      PasswordCase{"no_line_end", "pa55", QStringLiteral("pa55"), true},
                      PasswordCase{"second_line_is_not_it", "pa55\nother\n", QStringLiteral("other"), false},
                      // Only eight characters count: the file's ninth and later are not needed.
                      PasswordCase{"long_cut_to_eight", "LongPassword\n", QStringLiteral("LongPass"), true},
                      PasswordCase{"long_eighth_differs", "LongPassword\n", QStringLiteral("LongPasX"),
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

class DemoColourModeTest : public DemoEngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DemoColourModeTest, FullUpdatePaintsTheWholeDesktop) {
    const bool palette = GetParam();
    if (!StartServer()) return;
    TVNCProto vnc;
    ASSERT_TRUE(ConnectAndStart(vnc, kAllEncodings, palette)) << vnc.FailureDetail().toStdString();
    ASSERT_TRUE(FullUpdate(vnc));

    ASSERT_EQ(vnc.FrameBuffer().Image().size(), QSize(kDesktopWidth, kDesktopHeight));
    std::set<uint32_t> colours;
    int unpainted = 0;
    for (int y = 0; y < kDesktopHeight; ++y)
        for (int x = 0; x < kDesktopWidth; ++x) {
            const uint32_t p = PixelAt(vnc.FrameBuffer().Image(), x, y);
            unpainted += (p >> 24) != 0xFF; // a pixel no rectangle covered stays transparent
            colours.insert(p);
        }
    EXPECT_EQ(unpainted, 0);
    // A desktop with a gradient, text, a photo and shapes; the colour map still has dozens of them.
    EXPECT_GT(colours.size(), palette ? 30u : 1000u);
    if (palette) {
        EXPECT_LE(colours.size(), 256u);
    }
}

// Over a second the clock, the shapes and the text all move; incremental updates must bring that.
TEST_P(DemoColourModeTest, IncrementalUpdatesShowChanges) {
    const bool palette = GetParam();
    if (!StartServer()) return;
    TVNCProto vnc;
    ASSERT_TRUE(ConnectAndStart(vnc, kAllEncodings, palette));
    ASSERT_TRUE(FullUpdate(vnc));
    const QImage first = vnc.FrameBuffer().Image().copy();
    const qint64 framesAfterFull = vnc.FramesReceived();

    ASSERT_TRUE(CycleUntil(vnc, false, [&] { return vnc.FramesReceived() >= framesAfterFull + 5; }));
    EXPECT_FALSE(FirstDifference(first, vnc.FrameBuffer().Image()).empty()) << "five updates changed nothing";
}

// The server's picture is still after --frames; a viewer that followed every change with CopyRect,
// Hextile and RRE must then hold exactly what a Raw-only viewer gets in one full update.
TEST_P(DemoColourModeTest, IncrementalPictureStaysExactThroughScrolling) {
    const bool palette = GetParam();
    if (!StartServer({"--frames", "60"})) return;
    TVNCProto follower;
    ASSERT_TRUE(ConnectAndStart(follower, kAllEncodings, palette));
    // Follow the animation until it stops: the text window scrolls 15 lines meanwhile.
    bool stopped = false;
    ASSERT_TRUE(CycleUntil(follower, true, [&] {
        stopped = stopped || FServer->WaitForLine("animation stopped after 60 frames", 0);
        return stopped;
    }));

    TVNCProto reference;
    ASSERT_TRUE(ConnectAndStart(reference, kRawOnly, palette));
    ASSERT_TRUE(FullUpdate(reference));
    // The follower may still have the last updates to come.
    std::string difference;
    CycleUntil(follower, false, [&] {
        difference = FirstDifference(follower.FrameBuffer().Image(), reference.FrameBuffer().Image());
        return difference.empty();
    });
    EXPECT_EQ(difference, "") << "follower vs full Raw update";

    follower.Disconnect();
    reference.Disconnect();
    // Each part of the picture went with its own encoding.
    const auto followerLine = FServer->WaitForLine("client 1 disconnected");
    ASSERT_TRUE(followerLine) << FServer->Output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*followerLine, m,
                                  std::regex(R"((\d+) CopyRect, (\d+) Hextile, (\d+) RRE, (\d+) Raw)")))
        << *followerLine;
    EXPECT_GE(std::stoi(m[1]), 5) << "the text window scrolled by CopyRect: " << *followerLine;
    EXPECT_GT(std::stoi(m[2]), 0) << *followerLine;
    EXPECT_GT(std::stoi(m[3]), 0) << *followerLine;
    EXPECT_GT(std::stoi(m[4]), 0) << *followerLine;
    const auto referenceLine = FServer->WaitForLine("client 2 disconnected");
    ASSERT_TRUE(referenceLine);
    EXPECT_NE(referenceLine->find("0 CopyRect, 0 Hextile, 0 RRE,"), std::string::npos) << *referenceLine;
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoColourModeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Palette" : "TrueColour"; });

// Every palette pixel is the true-colour pixel moved to a colour of a 6-level cube or a grey: at most
// half a cube step (25.5) off in each channel, so within 44.2 of it.
TEST_F(DemoEngineTest, PalettePictureIsTheTrueColourPictureQuantised) {
    if (!StartServer({"--frames", "1"})) return;
    TVNCProto trueColour, palette;
    ASSERT_TRUE(ConnectAndStart(trueColour, kAllEncodings, false));
    ASSERT_TRUE(ConnectAndStart(palette, kAllEncodings, true));
    ASSERT_TRUE(FullUpdate(trueColour));
    ASSERT_TRUE(FullUpdate(palette));

    double worst = 0;
    int worstX = 0, worstY = 0;
    for (int y = 0; y < kDesktopHeight; ++y)
        for (int x = 0; x < kDesktopWidth; ++x) {
            const uint32_t a = PixelAt(trueColour.FrameBuffer().Image(), x, y),
                           b = PixelAt(palette.FrameBuffer().Image(), x, y);
            double sum = 0;
            for (int shift : {16, 8, 0}) {
                const int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
                sum += d * d;
            }
            if (std::sqrt(sum) > worst) {
                worst = std::sqrt(sum);
                worstX = x;
                worstY = y;
            }
        }
    EXPECT_LE(worst, 44.2) << "at (" << worstX << ", " << worstY << ")";
}

// A click lands where the cross is drawn; when the pointer moves on, the old place is restored exactly.
TEST_F(DemoEngineTest, PointerCrossFollowsThePointer) {
    if (!StartServer({"--frames", "1"})) return;
    TVNCProto vnc;
    ASSERT_TRUE(ConnectAndStart(vnc, kAllEncodings, false));
    ASSERT_TRUE(FullUpdate(vnc));
    const QImage still = vnc.FrameBuffer().Image().copy();

    const auto waitForCrossAt = [&](int x, int y) {
        return CycleUntil(vnc, false,
                          [&] { return PixelAt(vnc.FrameBuffer().Image(), x, y) == 0xFFFFFFFFu; });
    };
    struct Spot {
        int x, y;
    };
    // On the paper of a window, on the desktop background, and at the very corner (clipped).
    for (const Spot spot : {Spot{470, 690}, Spot{1010, 20}, Spot{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "pointer at " << spot.x << ", " << spot.y);
        ASSERT_TRUE(vnc.PointerEvent(1, spot.x, spot.y));
        ASSERT_TRUE(waitForCrossAt(spot.x, spot.y));
        // White arms with a black outline, and nothing changed beyond the cross.
        if (spot.x > 0) {
            EXPECT_EQ(PixelAt(vnc.FrameBuffer().Image(), spot.x - 6, spot.y), 0xFFFFFFFFu);
        }
        EXPECT_EQ(PixelAt(vnc.FrameBuffer().Image(), spot.x, spot.y + 6), 0xFFFFFFFFu);
        EXPECT_EQ(PixelAt(vnc.FrameBuffer().Image(), spot.x + 1, spot.y + 1), 0xFF000000u);
        EXPECT_TRUE(
            SameOutside(vnc.FrameBuffer().Image(), still, spot.x - 7, spot.y - 7, spot.x + 8, spot.y + 8));
    }
    // Off to a place far from all three: each old place shows the still picture again.
    ASSERT_TRUE(vnc.PointerEvent(0, 300, 300));
    ASSERT_TRUE(waitForCrossAt(300, 300));
    EXPECT_TRUE(SameOutside(vnc.FrameBuffer().Image(), still, 293, 293, 308, 308));
}

} // namespace
