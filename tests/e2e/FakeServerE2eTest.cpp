// The viewer's window against the scriptable fake server: connecting through the dialogs, the server's
// picture on the panel pixel for pixel, the keys and pointer actions that reach the server, Disconnect,
// the same picture and pointer at a scale factor of 2, what the user is told when a connection fails,
// and the bytes of clipboard text in both directions.
#include "tests/e2e/FakeServerFixture.h"
#include "tests/e2e/XClipboard.h"
#include "tests/interop/TestServers.h"

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;

constexpr QRgb PanelBackground = 0x000020;
// While disconnected the toolbar's reflection falls on the top of the panel: half of the 65-pixel
// toolbar.
constexpr int ReflectionRows = 33;

// One xdotool command line made of two.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& next) {
    first.insert(first.end(), next.begin(), next.end());
    return first;
}

PointerEventMsg PointerAt(QPoint pixel, uint8_t mask) {
    // The position goes out as the low 16 bits, also for places left of or above the framebuffer.
    return {mask, uint16_t(pixel.x()), uint16_t(pixel.y())};
}

TEST_F(TFakeServerE2eTest, ShowsThePictureForwardsKeysAndPointerAndDisconnects) {
    const RgbImage picture = TestPicture();
    if (!StartShowingDesktop(picture)) return;

    // Keys typed into the window, with Shift where the characters need it. xdotool lets go of Shift
    // before the character's key, as quick typists do; that key still goes up as the character its
    // press sent, so that the server sees the same key go down and up.
    ASSERT_TRUE(FViewer->WaitForFocus());
    const size_t first = SentFrom().size();
    const std::vector<KeyEventMsg> typed = {
        {true, 0xFFE1}, {true, 0x48},    {false, 0xFFE1}, {false, 0x48}, // H, up as H
        {true, 0x69},   {false, 0x69},                                   // i
        {true, 0xFFE1}, {true, 0x21},    {false, 0xFFE1}, {false, 0x21}, // !, up as !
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
    const RgbImage picture = TestPicture();
    // The window is twice as large on the screen; a screen of its own size keeps it whole.
    if (!StartShowingDesktop(picture, 2, QSize(1920, 1200))) return;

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

// Xvnc reads cut text as Latin-1, so characters that only Windows-1252 has are checked here, byte for
// byte.
TEST_F(TFakeServerE2eTest, CarriesClipboardTextInWindows1252BothWays) {
    if (!ProgramAvailable("xclip")) GTEST_SKIP() << "not installed: xclip";
    if (!StartShowingDesktop(TestPicture())) return;
    const std::string workDir = FWorkDir->path().toStdString();
    std::string why;

    // Text copied on the viewer's desktop goes out once, in Windows-1252.
    const size_t first = SentFrom().size();
    const std::unique_ptr<TCopiedText> local =
        TCopiedText::Copy(FSession->DisplayEnv(), "café € 5", workDir, &why);
    ASSERT_TRUE(local) << why;
    ASSERT_TRUE(PollUntil(ClientWaitMs, [&] { return !messagesOfType(SentFrom(first), 6).empty(); }))
        << "no ClientCutText arrived";
    const Bytes copiedLocally = {6, 0, 0, 0, 0, 0, 0, 8, 'c', 'a', 'f', 0xE9, ' ', 0x80, ' ', '5'};
    EXPECT_EQ(messagesOfType(SentFrom(first), 6).front().bytes, copiedLocally);

    // The server's text in Windows-1252 lands on the viewer's clipboard, and is not sent back: the next
    // ClientCutText is what is copied locally after it.
    const Bytes serverText = {'P', 'r', 'e',  'i', 's',  ' ', 0x80, ' ',
                              '9', ' ', 0x96, ' ', 0xE0, ' ', 'l',  'a'};
    FServer.send(serverCutText(serverText));
    std::optional<std::string> pasted;
    EXPECT_TRUE(PollUntil(ClientWaitMs,
                          [&] {
                              pasted = PasteText(FSession->DisplayEnv());
                              return pasted == "Preis € 9 – à la";
                          }))
        << "the viewer's clipboard: " << pasted.value_or("(no text)");
    const std::unique_ptr<TCopiedText> later =
        TCopiedText::Copy(FSession->DisplayEnv(), "next", workDir, &why);
    ASSERT_TRUE(later) << why;
    ASSERT_TRUE(PollUntil(ClientWaitMs, [&] { return messagesOfType(SentFrom(first), 6).size() >= 2; }))
        << "the text copied later did not arrive";
    const Bytes copiedLater = {6, 0, 0, 0, 0, 0, 0, 4, 'n', 'e', 'x', 't'};
    EXPECT_EQ(messagesOfType(SentFrom(first), 6).at(1).bytes, copiedLater);
}

} // namespace
