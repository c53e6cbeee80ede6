// The viewer's window against the scriptable fake server: connecting through the dialogs, the server's
// picture on the panel pixel for pixel, the keys and pointer actions that reach the server, Disconnect,
// the same picture and pointer at a scale factor of 2, and what the user is told when a connection fails.
#include "tests/e2e/E2eFixture.h"
#include "tests/fakeserver/ClientMessages.h"
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/interop/TestServers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace fakerfb;

constexpr int PictureWidth = 300;
constexpr int PictureHeight = 200;
constexpr char DesktopName[] = "E2E fake desktop";
const std::string ConnectedCaption = std::string(ViewerTitle) + " - " + DesktopName;

// The server's waits for the client include the time it takes to type into the dialogs.
constexpr int ServerWaitMs = 60000;
constexpr int ClientWaitMs = 20000;

constexpr QRgb PanelBackground = 0x000020;
// While disconnected the toolbar's reflection falls on the top of the panel: half of the 65-pixel
// toolbar.
constexpr int ReflectionRows = 33;

uint32_t Noise(int x, int y) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ h >> 12;
}

// Red grows to the right, green downwards and blue is noise, so that a shifted, flipped or scaled copy
// differs from it everywhere.
RgbImage TestPicture() {
    RgbImage picture(PictureWidth, PictureHeight);
    for (int y = 0; y < PictureHeight; ++y)
        for (int x = 0; x < PictureWidth; ++x)
            picture.at(x, y) = uint32_t(x * 255 / (PictureWidth - 1)) << 16 |
                               uint32_t(y * 255 / (PictureHeight - 1)) << 8 | (Noise(x, y) & 0xFF);
    return picture;
}

QImage ToQImage(const RgbImage& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGBA8888);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            image.setPixel(x, y, 0xFF000000u | picture.at(x, y));
    return image;
}

HandshakeOptions DesktopHandshake() {
    HandshakeOptions options;
    options.serverInit = {PictureWidth, PictureHeight, PixelFormat::viewerTrueColour(), DesktopName, {}};
    options.clientTimeoutMs = ServerWaitMs;
    return options;
}

template <typename T> std::string Listed(const std::vector<T>& items) {
    std::ostringstream out;
    for (const T& item : items)
        out << "\n  " << item;
    return out.str();
}

// One xdotool command line made of two.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& next) {
    first.insert(first.end(), next.begin(), next.end());
    return first;
}

PointerEventMsg PointerAt(QPoint pixel, uint8_t mask) {
    // The position goes out as the low 16 bits, also for places left of or above the framebuffer.
    return {mask, uint16_t(pixel.x()), uint16_t(pixel.y())};
}

class TFakeServerE2eTest : public TViewerE2eTest {
  protected:
    // A member, so that the connection stays up until the fixture's TearDown has taken its screenshot.
    FakeRfbServer FServer;

    // The client's messages after the handshake, from message `first` on; an incomplete one at the end
    // is left out.
    std::vector<ClientMessage> SentFrom(size_t first = 0) const {
        std::vector<ClientMessage> messages =
            splitClientMessages(FServer.receivedFrom(FServer.handshakeClientBytes()));
        messages.erase(messages.begin(), messages.begin() + std::ptrdiff_t(std::min(first, messages.size())));
        return messages;
    }

    // Connects through the connect dialog, waits for the desktop's name in the caption, serves
    // `picture` once the viewer has asked for it and expects the panel to show it.
    void ConnectAndShow(const RgbImage& picture) {
        ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer.port()));
        ASSERT_TRUE(FViewer->WaitForCaption(ConnectedCaption, ClientWaitMs))
            << "caption: " << FViewer->Caption();
        // The picture goes out in the pixel format the viewer asks for after the handshake.
        ASSERT_TRUE(PollUntil(ClientWaitMs, [&] { return !messagesOfType(SentFrom(), 3).empty(); }))
            << "no FramebufferUpdateRequest arrived";
        UpdateBuilder update;
        addEncodedRect(update, kEncodingRaw, PixelFormat::viewerTrueColour(), picture, fullRect(picture));
        FServer.send(update.build());
        ExpectPanelShows(ToQImage(picture), QStringLiteral("panel"));
    }

    // Runs one xdotool command line, then waits until the server has `count` messages of `type` from
    // message `first` on.
    void ActAndWait(const std::vector<std::string>& command, size_t first, uint8_t type, size_t count) {
        ASSERT_TRUE(FSession->XDoTool(command));
        EXPECT_TRUE(
            PollUntil(ClientWaitMs, [&] { return messagesOfType(SentFrom(first), type).size() >= count; }))
            << "after xdotool " << command.front() << ": fewer than " << count << " messages of type "
            << int(type);
    }
};

TEST_F(TFakeServerE2eTest, ShowsThePictureForwardsKeysAndPointerAndDisconnects) {
    FServer.scriptHandshake(DesktopHandshake());
    const RgbImage picture = TestPicture();
    StartViewer();
    if (!FViewer) return;
    ConnectAndShow(picture);
    if (HasFailure()) return;

    // Keys typed into the window, with Shift where the characters need it. xdotool lets go of Shift
    // before the character's key, as quick typists do; that key then goes up as the character it
    // produces without Shift, since every key event is named by the character the key gives at the
    // moment.
    ASSERT_TRUE(FViewer->WaitForFocus());
    const size_t first = SentFrom().size();
    const std::vector<KeyEventMsg> typed = {
        {true, 0xFFE1}, {true, 0x48},    {false, 0xFFE1}, {false, 0x68}, // H, up as h
        {true, 0x69},   {false, 0x69},                                   // i
        {true, 0xFFE1}, {true, 0x21},    {false, 0xFFE1}, {false, 0x31}, // !, up as 1
        {true, 0xFF0D}, {false, 0xFF0D},                                 // Return
    };
    ActAndWait({"type", "Hi!"}, first, 4, 10);
    ActAndWait({"key", "Return"}, first, 4, typed.size());

    // A left click, a right click, and a drag that leaves the panel to the left.
    const QPoint left(37, 23), right(251, 163), dragStart(12, 150), dragEnd(-20, 150);
    const std::vector<PointerEventMsg> pointed = {
        PointerAt(left, 0),    PointerAt(left, 1),    PointerAt(left, 0),      PointerAt(right, 0),
        PointerAt(right, 4),   PointerAt(right, 0),   PointerAt(dragStart, 0), PointerAt(dragStart, 1),
        PointerAt(dragEnd, 1), PointerAt(dragEnd, 0),
    };
    ActAndWait(Then(FViewer->PointAt(left), {"click", "1"}), first, 5, 3);
    ActAndWait(Then(FViewer->PointAt(right), {"click", "3"}), first, 5, 6);
    ActAndWait(Then(Then(FViewer->PointAt(dragStart), {"mousedown", "1"}),
                    Then(FViewer->PointAt(dragEnd), {"mouseup", "1"})),
               first, 5, pointed.size());

    ASSERT_TRUE(FViewer->ClickDisconnect());
    EXPECT_TRUE(FServer.waitClientClosed(ClientWaitMs)) << "Disconnect left the connection open";
    EXPECT_TRUE(FViewer->WaitForCaption(ViewerTitle, ClientWaitMs)) << "caption: " << FViewer->Caption();
    ExpectPanelFilled(QRect(0, ReflectionRows, PictureWidth, PictureHeight - ReflectionRows), PanelBackground,
                      QStringLiteral("panel after Disconnect"));

    // With the connection closed the stream is complete: nothing more than the input above was sent.
    const std::vector<ClientMessage> sent = SentFrom(first);
    EXPECT_EQ(keyEvents(sent), typed) << "key events:" << Listed(keyEvents(sent));
    EXPECT_EQ(pointerEvents(sent), pointed) << "pointer events:" << Listed(pointerEvents(sent));
}

TEST_F(TFakeServerE2eTest, ShowsOneFramebufferPixelPerScreenPixelAtScaleFactorTwo) {
    FServer.scriptHandshake(DesktopHandshake());
    const RgbImage picture = TestPicture();
    // The window is twice as large on the screen; a screen of its own size keeps it whole.
    StartViewer(2, QSize(1920, 1200));
    if (!FViewer) return;
    ConnectAndShow(picture);
    if (HasFailure()) return;

    // A click reaches the server as the framebuffer pixel under the pointer, not in the window's own
    // (halved) coordinates: odd screen pixels, which fall inside a logical pixel, and the framebuffer's
    // last column and row too. (The move that brings the pointer onto the panel comes from Qt's
    // enter handling at a rounded position; it goes first, on its own.)
    ActAndWait(FViewer->PointAt(QPoint(20, 20)), SentFrom().size(), 5, 1);
    const size_t first = SentFrom().size();
    const QPoint inside(151, 77), last(PictureWidth - 1, PictureHeight - 1);
    const std::vector<PointerEventMsg> pointed = {PointerAt(inside, 0), PointerAt(inside, 1),
                                                  PointerAt(inside, 0), PointerAt(last, 0),
                                                  PointerAt(last, 1),   PointerAt(last, 0)};
    ActAndWait(Then(FViewer->PointAt(inside), {"click", "1"}), first, 5, 3);
    ActAndWait(Then(FViewer->PointAt(last), {"click", "1"}), first, 5, pointed.size());
    const std::vector<ClientMessage> sent = SentFrom(first);
    EXPECT_EQ(pointerEvents(sent), pointed) << "pointer events:" << Listed(pointerEvents(sent));
}

TEST_F(TFakeServerE2eTest, TellsTheServersReasonForAFailureAndNothingWithoutOne) {
    StartViewer();
    if (!FViewer) return;

    // A refused connection comes with no reason: no message box, and the window takes the next
    // Connect at once (a message box would hold it).
    const int closedPort = FreeLoopbackPort();
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", closedPort));
    ASSERT_TRUE(FViewer->ClickConnect());
    const std::optional<TWindowId> dialog = FSession->WaitForWindow(ExactName("Connect"), ClientWaitMs);
    ASSERT_TRUE(dialog) << "the connect dialog did not open again";
    EXPECT_EQ(FSession->VisibleWindows(ExactName(ViewerTitle)), std::vector<TWindowId>{FViewer->MainWindow()})
        << "a window besides the main one has the viewer's title";
    ASSERT_TRUE(FSession->WaitForFocus(*dialog, ClientWaitMs));
    ASSERT_TRUE(FSession->XDoTool({"key", "Escape"}));
    ASSERT_TRUE(FSession->WaitForWindowGone(*dialog, ClientWaitMs));

    // A server that refuses the password with a reason of its own: the reason is shown.
    const std::string reason = "Custom refusal: wrong password for e2e";
    HandshakeOptions options = DesktopHandshake();
    options.security = SecurityKind::VncAuth;
    options.authSucceeds = false;
    options.failureReason = reason;
    FServer.scriptHandshake(options);
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer.port()));
    ASSERT_TRUE(FViewer->EnterPassword("not-this-one"));

    const std::optional<TWindowId> box =
        FSession->WaitForWindow(ExactName(ViewerTitle), ClientWaitMs, {FViewer->MainWindow()});
    ASSERT_TRUE(box) << "no message box appeared";
    EXPECT_EQ(FServer.clientAuthResponse().size(), 16u) << "the viewer did not answer the challenge";
    EXPECT_EQ(CopyMessageText(*box), reason);
    ASSERT_TRUE(FSession->XDoTool({"key", "Return"}));
    EXPECT_TRUE(FSession->WaitForWindowGone(*box, ClientWaitMs));
    EXPECT_EQ(FViewer->Caption(), ViewerTitle);
}

} // namespace
