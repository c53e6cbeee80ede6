// The view's size goes to the server only once it has settled: one request for a series of resizes.
#include "ui/RemoteResize.h"

#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmVornVNCWnd.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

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
    QTRY_VERIFY_WITH_TIMEOUT(!resize.Pending(), 5000);
    EXPECT_EQ(asked, (std::vector<QSize>{QSize(1024, 768)}));
    EXPECT_EQ(resize.LastRequested(), QSize(1024, 768));
    EXPECT_TRUE(resize.LastSent());
}

TEST(RemoteResize, CancelDropsTheWaitingRequestAndARefusalIsKept) {
    std::vector<QSize> asked;
    TRemoteResize resize([&](QSize size) {
        asked.push_back(size);
        return false; // not sent: no server that takes it
    });
    resize.ViewResized(QSize(800, 600));
    resize.Cancel();
    EXPECT_FALSE(resize.Pending());
    resize.ViewResized(QSize(0, 0));
    EXPECT_FALSE(resize.Pending()) << "an empty size starts no wait";

    resize.ViewResized(QSize(320, 200));
    QTRY_VERIFY_WITH_TIMEOUT(!resize.Pending(), 5000);
    EXPECT_EQ(asked, (std::vector<QSize>{QSize(320, 200)})) << "the cancelled size went out";
    EXPECT_FALSE(resize.LastSent());
}

// The window with the choice on: a new window size, once settled, goes to a server that listed its
// screens as one SetDesktopSize with the server's screen id.
class RemoteResizeWindowTest : public uitest::FormsTest {};

TEST_F(RemoteResizeWindowTest, TheSettledViewSizeGoesToTheServerWithItsScreenId) {
    using namespace fakerfb;
    TVornVNCWnd* wnd = VornVNCWnd;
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
    uitest::SentSince(server, from);

    wnd->regSettings->SetResizeRemote(true);
    wnd->resize(600, 450);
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
    EXPECT_EQ(resizes(), (std::vector<Bytes>{{251, 0, w1, w0, h1, h0, 1,  0,  0x0A, 0x0B, 0x0C, 0x0D,
                                              0,   0, 0,  0,  w1, w0, h1, h0, 0,    0,    0,    0}}));
}

TEST_F(RemoteResizeWindowTest, TheChoiceOffersTheDesktopSizeEncodingsItNeeds) {
    TVornVNCWnd* wnd = VornVNCWnd;
    wnd->CopyEncodingChoicesToEngine();
    EXPECT_FALSE(wnd->vncCli->OfferedEncodings().contains(fakerfb::kEncodingExtendedDesktopSize));
    wnd->regSettings->SetResizeRemote(true);
    wnd->CopyEncodingChoicesToEngine();
    EXPECT_TRUE(wnd->vncCli->OfferedEncodings().contains(fakerfb::kEncodingExtendedDesktopSize));
}

} // namespace
