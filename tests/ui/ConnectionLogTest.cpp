// The story of a connection in the log window: attempts, what the server announced, what the viewer
// asked for, failures with their reasons and the ends of connections; never a password.
#include "ui/ConnectionLog.h"
#include "engine/FrameUpdateThrd.h"
#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/RfbClipboard.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/frmVNCLogWnd.h"
#include "ui/frmVNCPasswordDlg.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmVNCLogWnd.h"
#include "ui_frmVNCPasswordDlg.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;
using uitest::kWaitMs;
using uitest::WaitUntil;

// The same text is typed into the password dialog and searched for in the log.
const QString kPassword = QStringLiteral("Pa55-log");

class ConnectionLogTest : public uitest::FormsTest {
  protected:
    // The messages of the log, without their time stamps.
    static QStringList Messages() {
        QStringList messages;
        // A line such as "[stamp] - Disconnected" yields "Disconnected"; a line without the stamp
        // fails the test and is still added with an empty capture.
        const QRegularExpression stamped(QStringLiteral("^\\[[^\\]]+\\] - (.*)$"));
        for (const QString& line : VNCLogWnd->ui->txtLog->toPlainText().split(u'\n', Qt::SkipEmptyParts)) {
            const auto match = stamped.match(line);
            EXPECT_TRUE(match.hasMatch()) << line.toStdString();
            messages << match.captured(1);
        }
        return messages;
    }

    // Connects through the dialogs, typing the password when the server asks for one; closes the
    // message box of a failure.
    void Connect(FakeRfbServer& server, const HandshakeOptions& options) {
        server.scriptHandshake(options);
        // With no security only the connect dialog appears; otherwise the next modal window is the
        // password dialog, answered by typing the password and pressing Return.
        if (options.security == SecurityKind::None) {
            uitest::AnswerConnectDialog(server.port());
        } else {
            uitest::AnswerConnectDialog(server.port(), [](QWidget*) {
                QTest::keyClicks(VNCPasswordDlg->ui->txtPassword, kPassword);
                QTest::keyClick(VNCPasswordDlg, Qt::Key_Return);
            });
        }
        // Every 5 ms any message box that is the active modal widget is accepted, so a failure box
        // cannot block cmdConnectClick; the timer stops when Connect returns and it is destroyed.
        QTimer boxCloser;
        QObject::connect(&boxCloser, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        boxCloser.start(5);
        VornVNCWnd->cmdConnectClick();
    }

    // Neither the password nor the answer to the challenge computed from it appears anywhere.
    static void ExpectNoSecret(const FakeRfbServer& server) {
        const QString text = VNCLogWnd->ui->txtLog->toPlainText();
        EXPECT_FALSE(text.contains(kPassword, Qt::CaseInsensitive)) << text.toStdString();
        const Bytes response = server.clientAuthResponse();
        // A response of any other length means no VNC authentication happened, and the assertion
        // stops the helper there.
        ASSERT_EQ(response.size(), 16u);
        const QByteArray raw(reinterpret_cast<const char*>(response.data()), 16);
        // The 16-byte answer is searched as plain hex, hex with spaces and base64, and by the
        // first eight characters of each, ignoring case, so a partial dump is caught too.
        for (const QByteArray& form : {raw.toHex(), raw.toHex(' '), raw.toBase64()}) {
            EXPECT_FALSE(text.contains(QString::fromLatin1(form), Qt::CaseInsensitive)) << form.toStdString();
            EXPECT_FALSE(text.contains(QString::fromLatin1(form.left(8)), Qt::CaseInsensitive))
                << form.toStdString();
        }
    }
};

TEST_F(ConnectionLogTest, TellsTheStoryOfAConnectionWithoutThePassword) {
    VNCLogWnd->show();
    FakeRfbServer server;
    HandshakeOptions options;
    options.security = SecurityKind::VncAuth;
    // Types 16 and 2 are offered and the log must show 2 chosen; the name and size in the server
    // init reappear in the connected line.
    options.offeredTypes = {16, 2};
    options.serverInit = {320, 240, PixelFormat{}, "log desk", {}};
    Connect(server, options);
    ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
    VornVNCWnd->cmdDisconnectClick();

    const QString port = QString::number(server.port());
    // The messages must come in this order, from the attempt through the handshake to the
    // disconnect, with the encodings and formats sent under default options.
    EXPECT_EQ(Messages(), (QStringList{
                              "Connecting to 127.0.0.1, port " + port,
                              "Server version 003.008; speaking RFB 3.8",
                              "Security types offered: 16, 2; chosen: 2 (VNC authentication)",
                              "The server asks for a password",
                              "Connected to the desktop \"log desk\", 320 x 240 pixels",
                              "Server pixel format: 32 bits per pixel, depth 24, little-endian, true colour, "
                              "red max 255 shift 16, green max 255 shift 8, blue max 255 shift 0",
                              "Encodings sent: Hextile, RRE, CopyRect, Raw",
                              "Clipboard: Windows-1252 (Unicode clipboard not chosen)",
                              "Pixel format sent: 32 bits per pixel, depth 24, little-endian, true colour, "
                              "red max 255 shift 16, green max 255 shift 8, blue max 255 shift 0",
                              "Disconnected",
                          }));
    ExpectNoSecret(server);
    // Long lines (a server's reason, a desktop name) wrap: the caret at the end of the newest line must
    // not scroll the starts of the lines out of view.
    VNCLogWnd->LogMsg(QStringLiteral("Connect failed: ") + QString(200, u'x'));
    QApplication::processEvents();
    EXPECT_EQ(VNCLogWnd->ui->txtLog->horizontalScrollBar()->value(), 0);
}

TEST_F(ConnectionLogTest, TellsTheClipboardPathOnceTheServerAnnouncesIt) {
    // With the Unicode clipboard chosen, the log first says Windows-1252 is used until the server
    // announces the Extended Clipboard.
    VornVNCWnd->regSettings->SetUnicodeClipboard(true);
    VNCLogWnd->show();
    FakeRfbServer server;
    Connect(server, {});
    ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
    EXPECT_TRUE(
        Messages().contains("Clipboard: Windows-1252 until the server announces the Extended Clipboard"));
    // The capabilities message carries text with a 4096-byte limit; it is read by the update
    // cycle, not at once, so the last message is polled for.
    server.send(extendedClipboard(clipCapsBody(kClipCaps | kClipNotify | kClipProvide | kClipText, {4096})));
    EXPECT_TRUE(WaitUntil([] {
        return Messages().last() ==
               "Clipboard: Extended Clipboard, UTF-8 (the server takes up to 4096 bytes of text unasked)";
    })) << Messages().join(u'\n').toStdString();
    VornVNCWnd->cmdDisconnectClick();
}

TEST_F(ConnectionLogTest, FailuresCarryTheirReasonAndALostConnectionIsTold) {
    VNCLogWnd->show();
    {
        FakeRfbServer server;
        HandshakeOptions options;
        options.security = SecurityKind::VncAuth;
        // The server refuses with a reason, which the log quotes after the failure.
        options.authSucceeds = false;
        options.failureReason = "Wrong password, go away";
        Connect(server, options);
        EXPECT_FALSE(VornVNCWnd->Session()->Engine()->Connected());
        EXPECT_EQ(Messages().last(),
                  "Connect failed: Authentication failed; the server's reason: \"Wrong password, go away\"");
        ExpectNoSecret(server);
    }
    {
        // The server is destroyed inside the inner scope, so its port is closed; the failure then
        // has no server reason to quote.
        int closedPort = 0;
        {
            FakeRfbServer gone;
            closedPort = gone.port();
        }
        uitest::AnswerConnectDialog(closedPort);
        VornVNCWnd->cmdConnectClick();
        EXPECT_TRUE(Messages().last().startsWith("Connect failed: ")) << Messages().last().toStdString();
        EXPECT_FALSE(Messages().last().contains("the server's reason"));
    }
    {
        // The server goes away while connected: the frame thread's update fails and ends it.
        FakeRfbServer server;
        Connect(server, HandshakeOptions{});
        ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
        // The session's frame thread becomes null once the failed update has ended the connection,
        // and only then is the last message checked.
        server.reset();
        EXPECT_TRUE(WaitUntil([] { return VornVNCWnd->Session()->FrameThread() == nullptr; }));
        EXPECT_EQ(Messages().last(), "The connection was lost");
    }
    {
        // An update out of bounds ends the connection too, and the log says why.
        FakeRfbServer server;
        server.scriptHandshake(HandshakeOptions{});
        // A DesktopSize rectangle of width 0 and height 10 follows the handshake; it ends the
        // connection and the log gives the size as the reason.
        server.send(UpdateBuilder().any(0, 0, 0, 10, kEncodingDesktopSize, {}).build());
        uitest::AnswerConnectDialog(server.port());
        VornVNCWnd->cmdConnectClick();
        EXPECT_TRUE(WaitUntil([] { return VornVNCWnd->Session()->FrameThread() == nullptr; }));
        EXPECT_TRUE(
            Messages().last().startsWith("The connection was lost: The server changed the desktop to 0 x 10 "
                                         "pixels"))
            << Messages().last().toStdString();
    }
}

TEST_F(ConnectionLogTest, NamesEveryEncodingOfferedAndTellsTheServersChanges) {
    // With these options the preferred encodings come first and Raw after them, then the compress
    // and quality levels and the pseudo-encodings.
    TVNCProto engine;
    engine.Options().Tight = true;
    engine.Options().ZRLE = true;
    engine.Options().Hextile = true;
    engine.Options().JPEGQuality = 7;
    engine.Options().CompressLevel = 0;
    engine.Options().RemoteCursor = true;
    engine.Options().DesktopResize = true;
    EXPECT_EQ(EncodingsSentText(engine),
              "Encodings sent: Tight, ZRLE, Hextile, Raw, CompressLevel 0, QualityLevel 7, "
              "Cursor, DesktopSize, ExtendedDesktopSize, DesktopName, LastRect");
    EXPECT_EQ(DesktopResizedText(QSize(1280, 720)), "The server changed the desktop to 1280 x 720 pixels");
    // The tab in the new name is shown as a question mark.
    EXPECT_EQ(DesktopRenamedText("new\tname"), "The server renamed the desktop \"new?name\"");
}

// With the log window never shown, a full connect and disconnect add nothing to it.
TEST_F(ConnectionLogTest, AHiddenLogWindowStaysEmpty) {
    FakeRfbServer server;
    Connect(server, HandshakeOptions{});
    ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
    VornVNCWnd->cmdDisconnectClick();
    EXPECT_TRUE(VNCLogWnd->ui->txtLog->toPlainText().isEmpty());
}

// The password of the command line's password file: used for its own server without a dialog, and
// given to no other.
TEST_F(ConnectionLogTest, AGivenPasswordAnswersItsOwnServerOnly) {
    HandshakeOptions options;
    options.security = SecurityKind::VncAuth;

    // The answer to the challenge with the password typed, for comparison.
    FakeRfbServer typed;
    // The answer from a server reached by typing the password is kept for comparison with the
    // given password's.
    Connect(typed, options);
    ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());

    VNCLogWnd->show();
    FakeRfbServer given;
    given.scriptHandshake(options);
    VornVNCWnd->Session()->SetGivenPassword(QStringLiteral("127.0.0.1"), given.port(), kPassword);
    VornVNCWnd->Session()->Engine()->SetHost(QStringLiteral("127.0.0.1"));
    VornVNCWnd->Session()->Engine()->SetPort(given.port());
    VornVNCWnd->ConnectToEngineHost(); // no dialog: a modal one would wait here for good
    ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
    EXPECT_EQ(given.clientAuthResponse(), typed.clientAuthResponse());
    EXPECT_TRUE(Messages().contains("The server asks for a password; answering with the password file's"));
    ExpectNoSecret(given);

    // Another server gets the dialog.
    FakeRfbServer other;
    bool asked = false;
    other.scriptHandshake(options);
    // Another port is not covered by the given password, so the password dialog appears;
    // cancelling it abandons authentication.
    uitest::AnswerConnectDialog(other.port(), [&asked](QWidget* dialog) {
        asked = dialog == VNCPasswordDlg;
        VNCPasswordDlg->ui->cmdCancel->click();
    });
    VornVNCWnd->cmdConnectClick();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(VornVNCWnd->Session()->Engine()->Connected());
    EXPECT_EQ(Messages().last(), "Connect failed: Authentication was abandoned");
}

TEST_F(ConnectionLogTest, FullScreenOnConnectWaitsForASuccessfulConnect) {
    VornVNCWnd->show();
    VornVNCWnd->SetFullScreenOnConnect(true);
    int closedPort = 0;
    {
        FakeRfbServer gone;
        // The port closes with the server, so this connect fails and must not switch to full
        // screen.
        closedPort = gone.port();
    }
    uitest::AnswerConnectDialog(closedPort);
    VornVNCWnd->cmdConnectClick();
    EXPECT_FALSE(VornVNCWnd->FullScreen());

    FakeRfbServer server;
    // The first successful connect after the setting switches to full screen.
    uitest::ConnectWindow(server);
    ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
    EXPECT_TRUE(VornVNCWnd->FullScreen());

    // Only once: after a restore, the next connect stays in a window.
    VornVNCWnd->cmdRestoreClick();
    FakeRfbServer next;
    uitest::ConnectWindow(next);
    ASSERT_TRUE(VornVNCWnd->Session()->Engine()->Connected());
    EXPECT_FALSE(VornVNCWnd->FullScreen());
}

} // namespace
