// The view's size goes to the server only once it has settled: one request for a series of resizes.
#include "ui/RemoteResize.h"

#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/VornUtils.h"
#include "ui/frmVNCLogWnd.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmVNCLogWnd.h"
#include "ui_frmVornVNCWnd.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The callback records every size it is handed and reports it sent; four resizes within the settle
// time, one of them empty, must reach the callback once, with only the final 1024 x 768.
TEST(RemoteResize, ASeriesOfResizesAsksOnceForTheLastSize) {
    std::vector<QSize> asked;
    TRemoteResize resize([&](QSize size) {
        asked.push_back(size);
        return true;
    });
    EXPECT_FALSE(resize.Pending());
    resize.ViewResized(QSize(640, 480));
    resize.ViewResized(QSize(0, 480)); // an empty view (minimised) is no size to ask for
    resize.ViewResized(QSize(700, 500));
    resize.ViewResized(QSize(1024, 768));
    EXPECT_TRUE(resize.Pending());
    EXPECT_TRUE(asked.empty()) << "asked before the size settled";
    // QTRY_VERIFY_WITH_TIMEOUT keeps running the event loop until Pending turns false or 5000 ms
    // pass, so the settle timer can fire inside the test.
    QTRY_VERIFY_WITH_TIMEOUT(!resize.Pending(), 5000);
    EXPECT_EQ(asked, (std::vector<QSize>{QSize(1024, 768)}));
    // LastRequested is the size of the one request that went out, and LastSent holds the
    // callback's true for it.
    EXPECT_EQ(resize.LastRequested(), QSize(1024, 768));
    EXPECT_TRUE(resize.LastSent());
}

// Here the callback refuses every size by returning false.
TEST(RemoteResize, CancelDropsTheWaitingRequestAndARefusalIsKept) {
    std::vector<QSize> asked;
    TRemoteResize resize([&](QSize size) {
        asked.push_back(size);
        return false; // not sent: no server that takes it
    });
    resize.ViewResized(QSize(800, 600));
    // Cancel ends the wait for 800 x 600 before it fires, so that size never reaches the callback.
    resize.Cancel();
    EXPECT_FALSE(resize.Pending());
    resize.ViewResized(QSize(0, 0));
    EXPECT_FALSE(resize.Pending()) << "an empty size starts no wait";

    resize.ViewResized(QSize(320, 200));
    QTRY_VERIFY_WITH_TIMEOUT(!resize.Pending(), 5000);
    // Only 320 x 200 reached the callback, and once the wait is over LastSent still reports the
    // callback's false.
    EXPECT_EQ(asked, (std::vector<QSize>{QSize(320, 200)})) << "the cancelled size went out";
    EXPECT_FALSE(resize.LastSent());
}

// A listing from the server asks for the view's size without waiting for it to settle, but only
// after the current event is done, so nothing is asked until processEvents runs.
TEST(RemoteResize, TheServersFirstScreensAskAtOnceReplacingAWaitingSize) {
    std::vector<QSize> asked;
    TRemoteResize resize([&](QSize size) {
        asked.push_back(size);
        return true;
    });
    resize.ViewResized(QSize(640, 480));
    resize.ServerListedScreens(QSize(0, 0));
    EXPECT_TRUE(resize.Pending()) << "an empty view is no size to ask for; the waiting one stays";
    // 700 x 500 takes the place of the waiting 640 x 480, so that size is never asked for and
    // nothing is pending once the request has gone.
    resize.ServerListedScreens(QSize(700, 500));
    EXPECT_TRUE(asked.empty()) << "asked inside the engine's update";
    // Once the current event is done, well before the settle time.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, (std::vector<QSize>{QSize(700, 500)}));
    EXPECT_FALSE(resize.Pending());

    // Later resizes wait for the size to settle again.
    resize.ViewResized(QSize(800, 600));
    // One pass of the event loop sends a deferred listing request but does not end a settle wait.
    QCoreApplication::processEvents();
    EXPECT_TRUE(resize.Pending());
    QTRY_VERIFY_WITH_TIMEOUT(!resize.Pending(), 5000);
    EXPECT_EQ(asked, (std::vector<QSize>{QSize(700, 500), QSize(800, 600)}));
}

// Listing screens at 1024 x 700 makes that the last requested size, which RefusalText puts in its
// message. Statuses 1 to 3 have reasons of their own; any other status, up to the 16-bit maximum
// 65535, reads as unknown with its number.
TEST(RemoteResize, ARefusalNamesTheSizeAndTheReasonOfItsStatus) {
    TRemoteResize resize([](QSize) { return true; });
    resize.ServerListedScreens(QSize(1024, 700));
    QCoreApplication::processEvents();
    const std::pair<int, QString> cases[] = {
        {1, QStringLiteral("resize is administratively prohibited")},
        {2, QStringLiteral("out of resources")},
        {3, QStringLiteral("invalid screen layout")},
        {4, QStringLiteral("unknown reason (status 4)")},
        {65535, QStringLiteral("unknown reason (status 65535)")},
    };
    for (const auto& [status, reason] : cases) {
        EXPECT_EQ(resize.RefusalText(status),
                  QStringLiteral("The server refused the desktop size of 1024 x 700 pixels: ") + reason);
        // DesktopSizeRefusedNote is the short form used in the caption, without the size.
        EXPECT_EQ(DesktopSizeRefusedNote(status), QStringLiteral("size refused: ") + reason);
    }
}

// The exact SetDesktopSize for one screen with this id covering `size`.
fakerfb::Bytes SetDesktopSizeMessage(QSize size, uint32_t id) {
    // Each dimension is split into high and low byte, most significant first: a width of 1024
    // gives 4 and 0.
    const uint8_t w1 = uint8_t(size.width() >> 8), w0 = uint8_t(size.width());
    const uint8_t h1 = uint8_t(size.height() >> 8), h0 = uint8_t(size.height());
    // RFB SetDesktopSize layout: type 251, a padding byte, width, height, a screen count of 1, a
    // padding byte, then the one screen as its 32-bit id, x and y of zero, width and height again,
    // and four zero flag bytes.
    return {251,
            0,
            w1,
            w0,
            h1,
            h0,
            1,
            0,
            uint8_t(id >> 24),
            uint8_t(id >> 16),
            uint8_t(id >> 8),
            uint8_t(id),
            0,
            0,
            0,
            0,
            w1,
            w0,
            h1,
            h0,
            0,
            0,
            0,
            0};
}

// The SetDesktopSize messages among the client's messages after `from`.
std::vector<fakerfb::Bytes> SetDesktopSizesAfter(const fakerfb::FakeRfbServer& server, size_t from) {
    std::vector<fakerfb::Bytes> found;
    for (const fakerfb::ClientMessage& m : uitest::MessagesAfter(server, from))
        if (m.bytes.at(0) == 251) found.push_back(m.bytes);
    return found;
}

// The window with the choice on: a new window size, once settled, goes to a server that listed its
// screens as one SetDesktopSize with the server's screen id.
class RemoteResizeWindowTest : public uitest::FormsTest {};

TEST_F(RemoteResizeWindowTest, TheSettledViewSizeGoesToTheServerWithItsScreenId) {
    using namespace fakerfb;
    TVornVNCWnd* wnd = VornVNCWnd;
    // The window is shown and connected with the choice still off, so neither showing it nor the
    // server's listing may bring a request.
    wnd->resize(500, 400);
    wnd->show();
    FakeRfbServer server;
    HandshakeOptions options;
    options.serverInit = {64, 48, PixelFormat{}, "resize", {}};
    const size_t start = server.scriptHandshake(options);
    server.send(UpdateBuilder()
                    .any(0, 0, 64, 48, kEncodingExtendedDesktopSize,
                         extendedDesktopSizeBody({{0x0A0B0C0D, 0, 0, 64, 48, 0}}))
                    .build());
    uitest::AnswerConnectDialog(server.port());
    wnd->cmdConnectClick();
    ASSERT_TRUE(wnd->vncCli->Connected());
    ASSERT_TRUE(uitest::WaitUntil([&] { return !wnd->vncCli->DesktopScreens().isEmpty(); }));
    size_t from = start;
    // This moves `from` past the messages sent so far, so later checks see only what the resize
    // brings.
    uitest::SentSince(server, from);

    wnd->regSettings->SetResizeRemote(true);
    wnd->resize(600, 450);
    // The request carries device pixels: the scroll box's content size times the device pixel
    // ratio.
    const QSize want = wnd->ui->sbxClient->contentsRect().size() * wnd->devicePixelRatioF();
    ASSERT_FALSE(want.isEmpty());
    const auto resizes = [&] {
        std::vector<Bytes> found;
        for (const ClientMessage& m : uitest::MessagesAfter(server, from))
            if (m.bytes.at(0) == 251) found.push_back(m.bytes);
        return found;
    };
    ASSERT_TRUE(uitest::WaitUntil([&] { return !resizes().empty(); })) << "no SetDesktopSize";
    const uint8_t w1 = uint8_t(want.width() >> 8), w0 = uint8_t(want.width());
    const uint8_t h1 = uint8_t(want.height() >> 8), h0 = uint8_t(want.height());
    // The expected message is one screen, with the id 0x0A0B0C0D that the server gave in its
    // listing.
    EXPECT_EQ(resizes(), (std::vector<Bytes>{{251, 0, w1, w0, h1, h0, 1,  0,  0x0A, 0x0B, 0x0C, 0x0D,
                                              0,   0, 0,  0,  w1, w0, h1, h0, 0,    0,    0,    0}}));
}

TEST_F(RemoteResizeWindowTest, TheChoiceOffersTheDesktopSizeEncodingsItNeeds) {
    TVornVNCWnd* wnd = VornVNCWnd;
    // CopyOptionsToEngine passes the settings to the engine. ExtendedDesktopSize is offered only
    // while the choice is on.
    wnd->CopyOptionsToEngine();
    EXPECT_FALSE(wnd->vncCli->OfferedEncodings().contains(fakerfb::kEncodingExtendedDesktopSize));
    wnd->regSettings->SetResizeRemote(true);
    wnd->CopyOptionsToEngine();
    EXPECT_TRUE(wnd->vncCli->OfferedEncodings().contains(fakerfb::kEncodingExtendedDesktopSize));
}

// A server of 64 x 48 pixels that lists one screen with this id right after the handshake.
size_t ScriptServerListingScreens(fakerfb::FakeRfbServer& server, uint32_t id) {
    using namespace fakerfb;
    HandshakeOptions options;
    options.serverInit = {64, 48, PixelFormat{}, "resize", {}};
    // The returned position marks where the client's messages after the handshake begin, and
    // callers check from there.
    const size_t start = server.scriptHandshake(options);
    server.send(
        UpdateBuilder()
            .any(0, 0, 64, 48, kEncodingExtendedDesktopSize, extendedDesktopSizeBody({{id, 0, 0, 64, 48, 0}}))
            .build());
    return start;
}

// The window shown at a size of its own, the choice turned on only then: no resize of the window is
// under way when it connects.
QSize ShowWithTheChoiceOn(TVornVNCWnd* wnd) {
    wnd->resize(500, 400);
    wnd->show();
    // Waiting for exposure and running pending events lets the window's own show and resize events
    // pass while the choice is still off.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(wnd));
    QCoreApplication::processEvents();
    wnd->regSettings->SetResizeRemote(true);
    return wnd->ui->sbxClient->contentsRect().size() * wnd->devicePixelRatioF();
}

TEST_F(RemoteResizeWindowTest, AsksForTheViewSizeAsSoonAsTheServerListsItsScreens) {
    TVornVNCWnd* wnd = VornVNCWnd;
    const QSize want = ShowWithTheChoiceOn(wnd);
    // The view's size must differ from the server's 64 x 48, so that the expected bytes can only
    // come from the view.
    ASSERT_NE(want, QSize(64, 48));
    fakerfb::FakeRfbServer server;
    size_t from = ScriptServerListingScreens(server, 0x01020304);
    uitest::AnswerConnectDialog(server.port());
    wnd->cmdConnectClick();
    ASSERT_TRUE(wnd->vncCli->Connected());
    // Without a resize of the window: the listing itself brings the request.
    ASSERT_TRUE(uitest::WaitUntil([&] { return !SetDesktopSizesAfter(server, from).empty(); }))
        << "no SetDesktopSize after the server listed its screens";
    std::vector<fakerfb::Bytes> resizes;
    for (const fakerfb::ClientMessage& m : uitest::SentSince(server, from))
        if (m.bytes.at(0) == 251) resizes.push_back(m.bytes);
    // Exactly one SetDesktopSize: the view's size, with the screen id the server listed.
    EXPECT_EQ(resizes, (std::vector<fakerfb::Bytes>{SetDesktopSizeMessage(want, 0x01020304)}));
}

TEST_F(RemoteResizeWindowTest, ARefusedSizeIsLoggedAndNotedInTheCaptionUntilTheNextRequest) {
    using namespace fakerfb;
    TVornVNCWnd* wnd = VornVNCWnd;
    const QSize want = ShowWithTheChoiceOn(wnd);
    VNCLogWnd->show(); // the log keeps lines only while it is shown
    FakeRfbServer server;
    const size_t start = ScriptServerListingScreens(server, 7);
    uitest::AnswerConnectDialog(server.port());
    wnd->cmdConnectClick();
    // The first request must have gone out before the server answers it.
    ASSERT_TRUE(uitest::WaitUntil([&] { return !SetDesktopSizesAfter(server, start).empty(); }));

    // The answer: this client's request (reason 1), status 3, the layout as it was.
    server.send(
        UpdateBuilder()
            .any(1, 3, 64, 48, kEncodingExtendedDesktopSize, extendedDesktopSizeBody({{7, 0, 0, 64, 48, 0}}))
            .build());
    // The caption adds the refusal note after the desktop name.
    const QString refused = AppTitle + QStringLiteral(" - resize - size refused: invalid screen layout");
    EXPECT_TRUE(uitest::WaitUntil([&] { return wnd->windowTitle() == refused; }))
        << "caption: " << wnd->windowTitle().toStdString();
    // The framebuffer keeps the listed 64 x 48, since the answer repeats the old layout.
    EXPECT_EQ(QSize(wnd->vncCli->Width(), wnd->vncCli->Height()), QSize(64, 48));
    // The log line names the size that was refused, which is the view's size in device pixels.
    const QString logLine =
        QStringLiteral("The server refused the desktop size of %1 x %2 pixels: invalid screen layout")
            .arg(want.width())
            .arg(want.height());
    EXPECT_TRUE(VNCLogWnd->ui->txtLog->toPlainText().contains(logLine))
        << VNCLogWnd->ui->txtLog->toPlainText().toStdString();

    // A new size asked for takes the note away.
    wnd->resize(540, 420);
    // A second SetDesktopSize marks the new request, and it must also clear the note from the
    // caption.
    EXPECT_TRUE(uitest::WaitUntil([&] { return SetDesktopSizesAfter(server, start).size() == 2; }));
    EXPECT_EQ(wnd->windowTitle(), AppTitle + QStringLiteral(" - resize"));
}

} // namespace
