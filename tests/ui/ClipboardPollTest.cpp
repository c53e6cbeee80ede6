// The clipboard poll against the fake server: local text goes out once per change, only while
// connected, only with sharing on; server text comes in and is not sent back.
#include "engine/FrameUpdateThrd.h"
#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/frmConnectDlg.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmConnectDlg.h"

#include <QClipboard>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;
using uitest::WaitUntil;

class ClipboardPollTest : public uitest::FormsTest {
  protected:
    void SetUp() override {
        uitest::FormsTest::SetUp();
        QGuiApplication::clipboard()->clear();
        // Ticks are driven by the test; the frame thread is held so that only the poll talks.
        wnd()->Session()->ClipboardPollTimer()->stop();
    }
    TVornVNCWnd* wnd() { return VornVNCWnd; }

    // Connects and returns where the client's messages after the connect's own begin.
    size_t Connect(FakeRfbServer& server) {
        const size_t start = uitest::ConnectWindow(server);
        EXPECT_TRUE(wnd()->Session()->Engine()->Connected());
        wnd()->Session()->FrameThread()->Suspend();
        // SetEncodings, SetPixelFormat and the six releases.
        EXPECT_TRUE(WaitUntil([&] { return server.received().size() >= start + 20 + 20 + 48; }));
        QApplication::processEvents();
        return start;
    }

    // The texts of the ClientCutText messages the server has received.
    static std::vector<std::string> CutTexts(const FakeRfbServer& server, size_t start) {
        std::vector<std::string> texts;
        for (const ClientMessage& m : messagesOfType(splitClientMessages(server.receivedFrom(start)), 6))
            texts.emplace_back(m.bytes.begin() + 8, m.bytes.end());
        return texts;
    }
};

TEST_F(ClipboardPollTest, ChangedLocalTextGoesOutOnceAndOnlyWhileConnected) {
    // Copied before any connection: nothing to send it to, and not recorded either.
    QGuiApplication::clipboard()->setText(QStringLiteral("early"));
    wnd()->Session()->ClipboardPollTick();
    EXPECT_EQ(wnd()->Session()->LastClipboardText(), "");

    FakeRfbServer server;
    const size_t start = Connect(server);
    wnd()->Session()->ClipboardPollTick(); // the text copied before goes out after the connect
    wnd()->Session()->ClipboardPollTick(); // unchanged: nothing more
    QGuiApplication::clipboard()->setText(QStringLiteral("caf\u00e9 \u20ac5"));
    wnd()->Session()->ClipboardPollTick();
    wnd()->Session()->ClipboardPollTick();
    // A picture in place of text counts as empty text.
    auto* picture = new QMimeData;
    picture->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(picture);
    wnd()->Session()->ClipboardPollTick();

    ASSERT_TRUE(WaitUntil([&] { return CutTexts(server, start).size() >= 3; }));
    QApplication::processEvents();
    // Windows-1252 on the wire: é is 0xE9 and the euro sign 0x80.
    EXPECT_EQ(CutTexts(server, start), (std::vector<std::string>{"early",
                                                                 "caf\xE9 \x80"
                                                                 "5",
                                                                 ""}));
}

TEST_F(ClipboardPollTest, WithSharingOffTextIsRecordedButNotSent) {
    wnd()->regSettings->SetSharedClipboard(false);
    FakeRfbServer server;
    const size_t start = Connect(server);
    QGuiApplication::clipboard()->setText(QStringLiteral("private"));
    wnd()->Session()->ClipboardPollTick();
    EXPECT_EQ(wnd()->Session()->LastClipboardText(), "private");
    // Sharing turned on later does not send the old text until the clipboard changes.
    wnd()->Session()->Engine()->Options().SharedClipboard = true;
    wnd()->Session()->ClipboardPollTick();
    QGuiApplication::clipboard()->setText(QStringLiteral("public"));
    wnd()->Session()->ClipboardPollTick();
    ASSERT_TRUE(WaitUntil([&] { return !CutTexts(server, start).empty(); }));
    EXPECT_EQ(CutTexts(server, start), std::vector<std::string>{"public"});
}

TEST_F(ClipboardPollTest, ServerTextReachesTheClipboardAndIsNotSentBack) {
    FakeRfbServer server;
    const size_t start = Connect(server);
    server.send(serverCutText(std::string_view("from the server \xE9")));
    wnd()->Session()->FrameThread()->Resume(); // the update cycle reads the server's message
    ASSERT_TRUE(WaitUntil([&] { return QGuiApplication::clipboard()->text() == "from the server \u00e9"; }));
    wnd()->Session()->FrameThread()->Suspend();
    QApplication::processEvents();
    wnd()->Session()->ClipboardPollTick();
    wnd()->Session()->ClipboardPollTick();
    // A local change after it is the first text to go out.
    QGuiApplication::clipboard()->setText(QStringLiteral("local"));
    wnd()->Session()->ClipboardPollTick();
    ASSERT_TRUE(WaitUntil([&] { return !CutTexts(server, start).empty(); }));
    QApplication::processEvents();
    EXPECT_EQ(CutTexts(server, start), std::vector<std::string>{"local"});
}

TEST_F(ClipboardPollTest, PollSleepsUntilTheClipboardReportsAChange) {
    // The offscreen platform's clipboard reports its changes, as X11's does.
    FakeRfbServer server;
    const size_t start = Connect(server);
    QGuiApplication::clipboard()->setText(QStringLiteral("first"));
    EXPECT_TRUE(wnd()->Session()->ClipboardPollTimer()->isActive());
    wnd()->Session()->ClipboardPollTick(); // reads and sends
    wnd()->Session()->ClipboardPollTick(); // nothing pending: the timer stops
    EXPECT_FALSE(wnd()->Session()->ClipboardPollTimer()->isActive());

    // The next change wakes it, and its own tick sends the text, then it sleeps again.
    QGuiApplication::clipboard()->setText(QStringLiteral("second"));
    EXPECT_TRUE(wnd()->Session()->ClipboardPollTimer()->isActive());
    ASSERT_TRUE(WaitUntil([&] { return CutTexts(server, start).size() >= 2; }));
    ASSERT_TRUE(WaitUntil([&] { return !wnd()->Session()->ClipboardPollTimer()->isActive(); }));
    EXPECT_EQ(CutTexts(server, start), (std::vector<std::string>{"first", "second"}));
}

} // namespace
