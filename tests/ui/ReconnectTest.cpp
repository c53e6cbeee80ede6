// Reconnecting the window after the server dropped the connection: a second scripted server takes over
// the first one's port, as a restarted server would.
#include "engine/FrameUpdateThrd.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AutoReconnect.h"
#include "ui/ReconnectOffer.h"
#include "ui/VornUtils.h"
#include "ui/frmVNCPasswordDlg.h"
#include "ui_frmVNCPasswordDlg.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;
using TState = TAutoReconnect::TState;

class ReconnectTest : public uitest::FormsTest {
  protected:
    static TVornVNCWnd* wnd() { return VornVNCWnd; }
    static TAutoReconnect& Series() { return VornVNCWnd->Session()->AutoReconnect(); }

    // Connects through the dialogs; with VNC authentication it types the password.
    static void Connect(FakeRfbServer& server, const HandshakeOptions& options = {}) {
        server.scriptHandshake(options);
        if (options.security == SecurityKind::None) {
            uitest::AnswerConnectDialog(server.port());
        } else {
            uitest::AnswerConnectDialog(server.port(), [](QWidget*) {
                QTest::keyClicks(VNCPasswordDlg->ui->txtPassword, QStringLiteral("s3cret"));
                QTest::keyClick(VNCPasswordDlg, Qt::Key_Return);
            });
        }
        wnd()->cmdConnectClick();
        ASSERT_TRUE(wnd()->Session()->Engine()->Connected());
        ASSERT_NE(wnd()->Session()->FrameThread(), nullptr);
    }

    // The frame threads still running, the window's and any it told to stop.
    static int RunningFrameThreads() {
        int running = 0;
        for (TFrameUpdateThrd* thread : wnd()->findChildren<TFrameUpdateThrd*>())
            running += thread->isRunning() ? 1 : 0;
        return running;
    }

    static bool WaitForState(TState state, int attempt) {
        return uitest::WaitUntil([=] { return Series().State() == state && Series().Attempt() == attempt; });
    }

    void SetUp() override {
        uitest::FormsTest::SetUp();
        wnd()->show();
        // No attempt may ask for a password: a dialog here is a failure, closed so that the test goes on.
        QObject::connect(&noDialogs, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "a reconnect opened " << modal->objectName().toStdString();
                modal->close();
            }
        });
    }

    QTimer noDialogs;
};

TEST_F(ReconnectTest, ADroppedConnectionIsMadeAgainToTheSameServerWithTheStoredPassword) {
    wnd()->regSettings->SetAutoReconnect(true);
    const HandshakeOptions vncAuth{.security = SecurityKind::VncAuth};
    auto first = std::make_unique<FakeRfbServer>();
    Connect(*first, vncAuth);
    const Bytes typedResponse = first->clientAuthResponse();
    ASSERT_EQ(typedResponse.size(), 16u);

    FakeRfbServer second(first->port());
    second.scriptHandshake(vncAuth);
    noDialogs.start(5);
    first->reset();
    ASSERT_TRUE(WaitForState(TState::Waiting, 1));
    EXPECT_EQ(wnd()->windowTitle(), AppTitle + " - Reconnecting (attempt 1 of 10)");

    ASSERT_TRUE(WaitForState(TState::Connected, 1));
    EXPECT_TRUE(wnd()->Session()->Engine()->Connected());
    EXPECT_EQ(second.clientAuthResponse(), typedResponse);
    EXPECT_EQ(wnd()->windowTitle(), AppTitle + " - fake desktop");
    // One connection, one frame thread: the dropped one's thread had ended before the attempt.
    EXPECT_EQ(RunningFrameThreads(), 1);

    // An update proves the connection: the series is over.
    second.send(UpdateBuilder().raw(0, 0, 1, 1, {0, 0, 255, 0}).build());
    EXPECT_TRUE(WaitForState(TState::Idle, 0));
    EXPECT_TRUE(second.scriptErrors().empty());
}

TEST_F(ReconnectTest, AServerThatDropsDuringAnAttemptLeavesNoConnectionAndAKeyEndsTheSeries) {
    wnd()->regSettings->SetAutoReconnect(true);
    auto first = std::make_unique<FakeRfbServer>();
    Connect(*first);
    // The restarted server greets and drops the connection in the middle of the handshake.
    FakeRfbServer second(first->port());
    second.send(Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});
    second.close();
    noDialogs.start(5);
    first->reset();

    ASSERT_TRUE(WaitForState(TState::Waiting, 2));
    EXPECT_TRUE(second.acceptedConnection());
    EXPECT_FALSE(wnd()->Session()->Engine()->Connected());
    EXPECT_EQ(wnd()->Session()->FrameThread(), nullptr);
    EXPECT_EQ(RunningFrameThreads(), 0);
    EXPECT_EQ(wnd()->windowTitle(), AppTitle + " - Reconnecting (attempt 2 of 10)");

    // A key ends the series, and is not taken for the remote desktop.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
    QApplication::sendEvent(wnd(), &press);
    EXPECT_EQ(Series().State(), TState::Idle);
    EXPECT_EQ(wnd()->windowTitle(), AppTitle);
}

TEST_F(ReconnectTest, DisconnectEndsTheSeries) {
    wnd()->regSettings->SetAutoReconnect(true);
    auto first = std::make_unique<FakeRfbServer>();
    Connect(*first);
    first->reset();
    ASSERT_TRUE(WaitForState(TState::Waiting, 1));
    wnd()->cmdDisconnectClick();
    EXPECT_EQ(Series().State(), TState::Idle);
    EXPECT_EQ(wnd()->windowTitle(), AppTitle);
    EXPECT_FALSE(wnd()->ReconnectOffer()->isVisible());
}

TEST_F(ReconnectTest, WithoutAutomaticReconnectTheWindowOffersItAndConnectsWhenAsked) {
    auto first = std::make_unique<FakeRfbServer>();
    Connect(*first);
    FakeRfbServer second(first->port());
    second.scriptHandshake();
    first->reset();

    ASSERT_TRUE(uitest::WaitUntil([] { return wnd()->ReconnectOffer()->isVisible(); }));
    EXPECT_EQ(Series().State(), TState::Idle);
    EXPECT_FALSE(second.acceptedConnection()) << "reconnected without being asked";
    EXPECT_TRUE(wnd()->ReconnectOffer()->Text().startsWith(
        QStringLiteral("The connection to 127.0.0.1:%1 was lost.").arg(first->port())));
    // The offer leaves the keyboard with the window.
    EXPECT_EQ(wnd()->ReconnectOffer()->ReconnectButton()->focusPolicy(), Qt::NoFocus);

    wnd()->ReconnectOffer()->ReconnectButton()->click();
    EXPECT_TRUE(second.acceptedConnection());
    EXPECT_TRUE(wnd()->Session()->Engine()->Connected());
    EXPECT_FALSE(wnd()->ReconnectOffer()->isVisible());

    // A disconnect of the user's offers nothing.
    wnd()->cmdDisconnectClick();
    EXPECT_FALSE(wnd()->ReconnectOffer()->isVisible());
}

} // namespace
