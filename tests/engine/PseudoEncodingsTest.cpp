// The pseudo-rectangles of an update, in true colour and in palette mode, over a real loopback socket
// against the scripted server: the pointer shape, a new desktop size (plain and extended) and a new
// desktop name; what each changes in the engine and what the window hears of it through the listener.
#include "tests/engine/EngineFixture.h"
#include "tests/engine/RecordingListener.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/fakeserver/RfbWire.h"

#include <QImage>
#include <QRegion>

#include <gtest/gtest.h>

#include <vector>

using namespace fakerfb;
using enginetest::PixelAt;
using enginetest::Stored;
using enginetest::TEngineSession;

namespace {

// The desktop size the scripted server announces at connect. The ExtendedDesktopSize tests send it
// back unchanged to show that the same size is no resize.
constexpr int kWidth = 40;
constexpr int kHeight = 30;

// TrueColourPixels packs every true-colour pixel in this format, so the bytes the tests send
// follow the format a true-colour session works in.
const PixelFormat kTrueColour = PixelFormat::viewerTrueColour();

// What the listener was told, in order.
struct THookLog : TRecordingListener {
    // TPseudoSession calls this before Connect, so the log also hears what the engine reports
    // while connecting.
    void Attach(TVNCProto& vnc) { vnc.SetListener(this); }
};

// A session connected in the chosen pixel mode with the pointer and the desktop size offered.
struct TPseudoSession {
    // The engine, its loopback socket and the scripted server; hooks records what this engine
    // tells its listener.
    TEngineSession s;
    THookLog hooks;

    // The order matters: the listener and the two options are set before Connect, so the pointer
    // and the desktop size are offered during the handshake. The pixel mode is chosen only
    // afterwards, through SetPixelFormat.
    explicit TPseudoSession(bool bPalette = false) {
        hooks.Attach(s.vnc);
        s.vnc.Options().RemoteCursor = true;
        s.vnc.Options().DesktopResize = true;
        // Announces a kWidth x kHeight desktop named "pseudo".
        bConnected = s.Connect({.serverInit = {kWidth, kHeight, PixelFormat{}, "pseudo", {}}});
        s.vnc.SetTrueColor(!bPalette);
        // SetPixelFormat sends the 20-byte RFB SetPixelFormat message. Draining it here means that
        // later reads of client bytes start at the first update request.
        bConnected = bConnected && s.vnc.SetPixelFormat() && s.NextClientBytes(20).size() == 20;
    }

    // Sends the messages and runs one update cycle once they have begun to arrive.
    bool Update(const Bytes& messages) {
        s.server.send(messages);
        // Waiting for at least one buffered byte lets UpdateFrameBuffer find the server's messages
        // already arriving, instead of finding an empty socket.
        EXPECT_TRUE(s.WaitBuffered(1));
        const bool bResult = s.vnc.UpdateFrameBuffer(0, 0, s.vnc.Width(), s.vnc.Height(), true);
        // Drains the 10-byte FramebufferUpdateRequest for the whole current size, whose bytes the
        // DesktopSize test spells out.
        s.NextClientBytes(10);
        return bResult;
    }

    // Set by the constructor: true only if Connect, SetPixelFormat and the 20-byte drain all
    // succeeded.
    bool bConnected = false;
};

// Packs each colour in kTrueColour and joins the results back to back. For example, {1, 2} gives
// two packed pixels in that order.
Bytes TrueColourPixels(std::initializer_list<uint32_t> colours) {
    Bytes out;
    for (const uint32_t c : colours) {
        const Bytes p = packPixel(kTrueColour, c);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// ---- Cursor -----------------------------------------------------------------------------------------

TEST(CursorShape, BecomesAnImageWithAlphaFromTheMaskInBothPixelModes) {
    // A 9 x 2 shape: the mask's rows take two bytes each, and the ninth pixel is the top bit of the
    // second byte.
    const std::vector<bool> opaque = {true,  false, true, true, false, false, false, false, true, //
                                      false, true,  true, true, true,  true,  true,  true,  false};
    // The same shape and mask run once in each mode, so the cursor decoding is checked for 1-byte
    // palette indices as well as for packed true-colour pixels.
    for (const bool bPalette : {false, true}) {
        SCOPED_TRACE(bPalette ? "palette" : "true colour");
        TPseudoSession p(bPalette);
        ASSERT_TRUE(p.bConnected);
        Bytes pixels;
        Bytes messages;
        if (bPalette) {
            // Palette entry 7 gets 16-bit red, green and blue components. The expected cursor
            // pixels show that it reads back as 0xFF8000.
            messages = setColourMapEntries(7, {{0xFF00, 0x8000, 0}});
            // 9 x 2 = 18 pixels, each the one-byte index 7.
            pixels = Bytes(18, 7);
        } else {
            for (int i = 0; i < 18; ++i) {
                const Bytes px = TrueColourPixels({0xFF8000});
                pixels.insert(pixels.end(), px.begin(), px.end());
            }
        }
        // The cursor rectangle's x and y (3, 1) carry the hotspot, not a position. The 1 x 1 raw
        // rectangle after it shows where the reader stands once the shape's pixels and mask are
        // consumed.
        const Bytes update = UpdateBuilder()
                                 .any(3, 1, 9, 2, kEncodingCursor, cursorBody(pixels, 9, opaque))
                                 .raw(0, 0, 1, 1, bPalette ? Bytes{7} : TrueColourPixels({0x0000FF}))
                                 .build();
        messages.insert(messages.end(), update.begin(), update.end());
        ASSERT_TRUE(p.Update(messages)) << qPrintable(p.s.vnc.UpdateError());

        ASSERT_EQ(p.hooks.shapes.size(), 1u);
        const QImage& shape = p.hooks.shapes[0];
        ASSERT_EQ(shape.size(), QSize(9, 2));
        EXPECT_TRUE(shape.hasAlphaChannel());
        // Each pixel the mask marks opaque is 0xFFFF8000, full alpha over the colour. Each
        // transparent pixel is 0, so alpha and colour are both cleared.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 9; ++x)
                EXPECT_EQ(shape.pixel(x, y), opaque[size_t(y * 9 + x)] ? 0xFFFF8000u : 0u) << x << ", " << y;
        EXPECT_EQ(p.hooks.hotspots[0], QPoint(3, 1));
        EXPECT_EQ(p.s.vnc.CursorShape(), shape);
        // The bytes after the shape were read as the next rectangle, and the shape drew nothing.
        EXPECT_EQ(PixelAt(p.s.vnc, 0, 0), bPalette ? Stored(0xFF8000) : Stored(0x0000FF));
        // Stays 0 even though the hotspot is (3, 1): the shape goes only to the listener and
        // CursorShape(), never into the framebuffer.
        EXPECT_EQ(PixelAt(p.s.vnc, 3, 1), 0u);
    }
}

// A 2 x 1 shape with hotspot (50, 60) is told with hotspot (1, 0), the last column and row of the
// shape. A 0 x 0 cursor rectangle with no body is then told as a null image.
TEST(CursorShape, EmptyShapeHidesThePointerAndAHotspotOutsideIsBroughtIn) {
    TPseudoSession p;
    ASSERT_TRUE(p.bConnected);
    ASSERT_TRUE(p.Update(
        UpdateBuilder()
            .any(50, 60, 2, 1, kEncodingCursor, cursorBody(TrueColourPixels({1, 2}), 2, {true, true}))
            .any(0, 0, 0, 0, kEncodingCursor, {})
            .build()));
    ASSERT_EQ(p.hooks.shapes.size(), 2u);
    EXPECT_EQ(p.hooks.hotspots[0], QPoint(1, 0));
    EXPECT_TRUE(p.hooks.shapes[1].isNull());
    EXPECT_TRUE(p.s.vnc.CursorShape().isNull());
}

// ---- DesktopSize and ExtendedDesktopSize ------------------------------------------------------------

TEST(DesktopSize, ResizesKeepingTheSharedPixelsAndLaterRectanglesUseTheNewSize) {
    TPseudoSession p;
    ASSERT_TRUE(p.bConnected);
    ASSERT_TRUE(p.Update(UpdateBuilder().raw(2, 3, 1, 1, TrueColourPixels({0x123456})).build()));
    // Clears the damage from the first update, so the check after the resize sees only what the
    // resize marked.
    p.s.vnc.FrameBuffer().TakeChanged();

    // A DesktopSize rectangle carries the new size in its width and height and has no body. The
    // raw pixel at (90, 10) lies outside the old 40 x 30 and fits only the new 100 x 20.
    ASSERT_TRUE(p.Update(UpdateBuilder()
                             .any(0, 0, 100, 20, kEncodingDesktopSize, {})
                             .raw(90, 10, 1, 1, TrueColourPixels({0xABCDEF}))
                             .build()));
    EXPECT_EQ(p.s.vnc.Width(), 100);
    EXPECT_EQ(p.s.vnc.Height(), 20);
    EXPECT_EQ(p.s.vnc.FrameBuffer().Image().size(), QSize(100, 20));
    EXPECT_EQ(PixelAt(p.s.vnc, 2, 3), Stored(0x123456)) << "a pixel both sizes share was lost";
    EXPECT_EQ(PixelAt(p.s.vnc, 90, 10), Stored(0xABCDEF));
    // A pixel in the newly added area starts at 0.
    EXPECT_EQ(PixelAt(p.s.vnc, 60, 0), 0u);
    EXPECT_EQ(p.hooks.sizes, (std::vector<QSize>{QSize(100, 20)}));
    EXPECT_EQ(p.s.vnc.FrameBuffer().TakeChanged(), QRegion(0, 0, 100, 20)) << "the new size is shown afresh";

    // The next request covers the new size.
    ASSERT_TRUE(p.s.vnc.UpdateFrameBuffer(0, 0, p.s.vnc.Width(), p.s.vnc.Height(), true));
    // Type 3, incremental 1, then x 0, y 0, width 100, height 20, each as a big-endian 16-bit
    // value.
    EXPECT_EQ(p.s.NextClientBytes(10), (Bytes{3, 1, 0, 0, 0, 0, 0, 100, 0, 20}));
}

TEST(ExtendedDesktopSize, KeepsTheScreensAndResizesOnlyWhenTheSizeChangesOrIsNotRefused) {
    TPseudoSession p;
    ASSERT_TRUE(p.bConnected);
    // Each Screen is {id, x, y, width, height, flags}, as the TDesktopScreen check below shows.
    // Two 20-wide screens side by side fill the 40 x 30 desktop.
    const std::vector<Screen> two = {{1, 0, 0, 20, 30, 0}, {0xA0B0C0D0, 20, 0, 20, 30, 0x80000001}};
    // The answer to the first full request: the same size, a layout of two screens.
    ASSERT_TRUE(
        p.Update(UpdateBuilder()
                     .any(0, 0, kWidth, kHeight, kEncodingExtendedDesktopSize, extendedDesktopSizeBody(two))
                     .build()));
    EXPECT_TRUE(p.hooks.sizes.empty()) << "the same size is no resize";
    EXPECT_EQ(p.hooks.screensListed, 1);
    // The layout is stamped with the count of frames received when it arrived.
    EXPECT_EQ(p.s.vnc.LayoutUpdateFrame(), p.s.vnc.FramesReceived()) << "the layout's update is marked";
    const QList<TDesktopScreen> screens = p.s.vnc.DesktopScreens();
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[1], (TDesktopScreen{0xA0B0C0D0, QRect(20, 0, 20, 30), 0x80000001}));

    // For ExtendedDesktopSize, the rectangle's x carries the reason and its y the status. Only
    // reason 1, a change this client asked for, with a non-zero status counts as a refusal. That
    // case keeps the old size and records status 3. The other cases resize and record status 0,
    // even when a stray status 2 comes with reason 0.
    struct TCase {
        const char* name;
        uint16_t reason, status, w, h;
        QSize expected;
        int expectedStatus;
    };
    const TCase cases[] = {
        {"this client's request refused: nothing changes", 1, 3, 64, 64, QSize(kWidth, kHeight), 3},
        {"another client's change", 2, 0, 64, 48, QSize(64, 48), 0},
        {"a server-side change with a stray status", 0, 2, 32, 16, QSize(32, 16), 0},
        {"an unknown reason counts as the server's", 9, 0, 33, 17, QSize(33, 17), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(p.Update(UpdateBuilder()
                                 .any(c.reason, c.status, c.w, c.h, kEncodingExtendedDesktopSize,
                                      extendedDesktopSizeBody({{7, 0, 0, c.w, c.h, 0}}))
                                 .raw(0, 0, 1, 1, TrueColourPixels({0x00FF00}))
                                 .build()));
        EXPECT_EQ(QSize(p.s.vnc.Width(), p.s.vnc.Height()), c.expected);
        EXPECT_EQ(p.s.vnc.FrameBuffer().Image().size(), c.expected);
        EXPECT_EQ(p.s.vnc.LastResizeStatus(), c.expectedStatus);
        EXPECT_EQ(PixelAt(p.s.vnc, 0, 0), Stored(0x00FF00)) << "the bytes after the screens were misread";
    }
    // Only the three accepted sizes are told; the refused 64 x 64 is missing.
    EXPECT_EQ(p.hooks.sizes, (std::vector<QSize>{QSize(64, 48), QSize(32, 16), QSize(33, 17)}));
    EXPECT_EQ(p.hooks.refusals, (std::vector<int>{3})) << "only a refusal of this client's request is told";
    EXPECT_EQ(p.hooks.screensListed, 1) << "later layouts are no first listing";
    EXPECT_EQ(p.s.vnc.DesktopScreens().size(), 1);
}

TEST(SetDesktopSize, GoesOnlyToAServerThatListedScreensWithTheFirstScreensId) {
    TPseudoSession p;
    ASSERT_TRUE(p.bConnected);
    // Before any ExtendedDesktopSize arrives, there is no screen layout to base a request on.
    EXPECT_FALSE(p.s.vnc.SetDesktopSize(800, 600)) << "no ExtendedDesktopSize yet: nothing to ask";
    const std::vector<Screen> two = {{0x01020304, 0, 0, 20, 30, 0}, {9, 20, 0, 20, 30, 0}};
    ASSERT_TRUE(
        p.Update(UpdateBuilder()
                     .any(0, 0, kWidth, kHeight, kEncodingExtendedDesktopSize, extendedDesktopSizeBody(two))
                     .build()));

    // Each of these is refused before anything is sent: the current size, a zero width, and a side
    // above MaxFrameBufferSide.
    EXPECT_FALSE(p.s.vnc.SetDesktopSize(kWidth, kHeight)) << "the size it has already";
    EXPECT_FALSE(p.s.vnc.SetDesktopSize(0, 600));
    EXPECT_FALSE(p.s.vnc.SetDesktopSize(800, TVNCProto::MaxFrameBufferSide + 1));
    ASSERT_TRUE(p.s.vnc.SetDesktopSize(0x0123, 0x0456));
    // Message 251 with one screen. It carries the id of the first listed screen, 0x01020304, at
    // (0, 0) with the whole requested size and flags 0. The second screen's id, 9, does not
    // appear.
    EXPECT_EQ(p.s.NextClientBytes(24), (Bytes{251,  0,    0x01, 0x23, 0x04, 0x56, 1, 0,   // header
                                              1,    2,    3,    4,    0,    0,    0, 0,   // id, x, y
                                              0x01, 0x23, 0x04, 0x56, 0,    0,    0, 0})) // size, flags
        << "the refused sizes above must have sent nothing";

    // The server refuses: the size stays and the status tells why.
    ASSERT_TRUE(p.Update(UpdateBuilder()
                             .any(1, 1, 0x0123, 0x0456, kEncodingExtendedDesktopSize,
                                  extendedDesktopSizeBody({{0x01020304, 0, 0, kWidth, kHeight, 0}}))
                             .build()));
    EXPECT_EQ(p.s.vnc.LastResizeStatus(), 1);
    EXPECT_EQ(QSize(p.s.vnc.Width(), p.s.vnc.Height()), QSize(kWidth, kHeight));
}

TEST(DesktopSize, WorksInPaletteModeToo) {
    TPseudoSession p(true);
    ASSERT_TRUE(p.bConnected);
    // Palette entry 3 holds full blue. The raw pixel at (7, 199) exists only in the new 8 x 200
    // size, which is taller than the old height of 30.
    ASSERT_TRUE(p.Update(concat(
        {setColourMapEntries(3, {{0, 0, 0xFF00}}),
         UpdateBuilder().any(0, 0, 8, 200, kEncodingDesktopSize, {}).raw(7, 199, 1, 1, {3}).build()})));
    EXPECT_EQ(p.s.vnc.FrameBuffer().Image().size(), QSize(8, 200));
    EXPECT_EQ(PixelAt(p.s.vnc, 7, 199), Stored(0x0000FF));
}

// ---- DesktopName ------------------------------------------------------------------------------------

TEST(DesktopName, NewNameInUtf8IsTakenAndToldOnlyWhenItChanges) {
    TPseudoSession p;
    ASSERT_TRUE(p.bConnected);
    // The same name arrives twice in one update. The listener hears it once, because a name equal
    // to the current one is not told again.
    ASSERT_TRUE(
        p.Update(UpdateBuilder()
                     .any(0, 0, 0, 0, kEncodingDesktopName, desktopNameBody("Bür\xC3\xB6 \xE2\x82\xAC"))
                     .any(0, 0, 0, 0, kEncodingDesktopName, desktopNameBody("Bür\xC3\xB6 \xE2\x82\xAC"))
                     .build()));
    EXPECT_EQ(p.s.vnc.DesktopName(), QStringLiteral("Bür\u00F6 \u20AC"));
    EXPECT_EQ(p.hooks.names, (std::vector<QString>{QStringLiteral("Bür\u00F6 \u20AC")}));
    // An empty name differs from the current one, so it is taken and told, making a second entry.
    ASSERT_TRUE(p.Update(UpdateBuilder().any(0, 0, 0, 0, kEncodingDesktopName, desktopNameBody("")).build()));
    EXPECT_TRUE(p.s.vnc.DesktopName().isEmpty());
    EXPECT_EQ(p.hooks.names.size(), 2u);
}

// ---- A new connection ---------------------------------------------------------------------------------

TEST(PseudoEncodings, ANewConnectionForgetsThePointerShapeAndTheScreens) {
    TPseudoSession p;
    ASSERT_TRUE(p.bConnected);
    ASSERT_TRUE(p.Update(UpdateBuilder()
                             .any(0, 0, 1, 1, kEncodingCursor, cursorBody(TrueColourPixels({5}), 1, {true}))
                             .any(0, 0, kWidth, kHeight, kEncodingExtendedDesktopSize,
                                  extendedDesktopSizeBody({{1, 0, 0, kWidth, kHeight, 0}}))
                             .build()));
    ASSERT_FALSE(p.s.vnc.CursorShape().isNull());
    // Ends the first session before a second engine connects. That engine starts with a null
    // pointer shape and no screens.
    p.s.vnc.Disconnect();
    TEngineSession again;
    ASSERT_TRUE(again.Connect());
    EXPECT_TRUE(again.vnc.CursorShape().isNull());
    EXPECT_TRUE(again.vnc.DesktopScreens().isEmpty());
}

} // namespace
