// The main window against the scripted RFB server: the connect sequence and what it sends, the
// password callback, failures, disconnect, painting and the input that reaches the server.
#include "engine/FrameUpdateThrd.h"
#include "engine/VNCProto.h"
#include "settings/RecentHosts.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbPseudo.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ClientPanel.h"
#include "ui/ReflectionEffect.h"
#include "ui/VornUtils.h"
#include "ui/frmConnectDlg.h"
#include "ui/frmVNCPasswordDlg.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmConnectDlg.h"
#include "ui_frmVNCPasswordDlg.h"
#include "ui_frmVornVNCWnd.h"

#include <QMessageBox>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace fakerfb;
using uitest::kWaitMs;
using uitest::MessagesAfter;
using uitest::WaitUntil;
using uitest::WhenModal;

// The releases for left and right Shift, Control and Alt, in the order the window sends them. Each
// is one 8-byte KeyEvent, so a set of six is 48 bytes, the figure used in the waits below.
const std::vector<KeyEventMsg> kModifierReleases = {{false, 0xFFE1}, {false, 0xFFE2}, {false, 0xFFE3},
                                                    {false, 0xFFE4}, {false, 0xFFE9}, {false, 0xFFEA}};

// A small picture that is not symmetric, so that a flipped or shifted copy shows.
RgbImage TestPicture(int w, int h) {
    // Red comes from x*7, green from y*11 and blue from x+3*y, each cut to 8 bits. For example,
    // pixel (1,2) is 0x071607. A mirrored or offset copy therefore differs from the source
    // somewhere.
    RgbImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 11) & 0xFF) << 8 |
                           uint32_t((x + 3 * y) & 0xFF);
    return img;
}

// Watches for message boxes while a command runs: records their text and closes them.
class MessageBoxWatch {
  public:
    MessageBoxWatch() {
        // The timer fires only from an event loop, so it catches a box while a command runs a
        // nested loop, as a modal box does. Accepting the box lets the blocked command return.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer.start(5);
    }
    QStringList texts;

  private:
    QTimer timer;
};

class MainWindowTest : public uitest::FormsTest {
  protected:
    TVornVNCWnd* wnd() { return VornVNCWnd; }
    TVNCProto* engine() { return VornVNCWnd->Session()->Engine(); }

    // Answers the connect dialog with the server's address, then, when asked, the password dialog.
    void AnswerConnectDialog(const FakeRfbServer& server, std::optional<QString> password = {}) {
        if (!password) return uitest::AnswerConnectDialog(server.port());
        // The password is captured by value because the callback runs later, during the connect,
        // after this function's parameter is gone.
        uitest::AnswerConnectDialog(server.port(), [password = *password](QWidget*) {
            QTest::keyClicks(VNCPasswordDlg->ui->txtPassword, password);
            QTest::keyClick(VNCPasswordDlg, Qt::Key_Return);
        });
    }

    // Runs the Connect command against a server that has a handshake scripted; returns where the
    // client's messages after the handshake begin.
    size_t ConnectTo(FakeRfbServer& server, const HandshakeOptions& options = {}) {
        // The handshake is scripted before the dialog is answered, so the server is ready when the
        // client connects. The returned value is an offset into server.received(), in bytes.
        const size_t start = server.scriptHandshake(options);
        AnswerConnectDialog(server);
        // The tests check the outcome right after this call, so the whole connect runs inside it.
        wnd()->cmdConnectClick();
        return start;
    }
};

TEST_F(MainWindowTest, StartsDisconnectedWithTheTitleAndTheReflection) {
    EXPECT_EQ(wnd()->windowTitle(), "Vorn VNC Viewer");
    EXPECT_TRUE(wnd()->fxToolbarReflection->isEnabled());
    EXPECT_EQ(wnd()->Session()->FrameThread(), nullptr);
    // Before any connection the window is 706x474 while the panel is 1024x768.
    EXPECT_EQ(wnd()->size(), QSize(706, 474));
    EXPECT_EQ(wnd()->ui->pnlClient->size(), QSize(1024, 768));
    // Toolbar buttons never take the keyboard from the window.
    for (QToolButton* b : wnd()->ui->tbrMain->findChildren<QToolButton*>())
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    // Captions match the buttons index by index, and each button must also have an icon.
    const QStringList captions = {"Connect", "Disconnect", "Settings", "Full Screen", "Screenshot", "About"};
    const QList<QToolButton*> buttons = {wnd()->ui->cmdConnect,    wnd()->ui->cmdDisconnect,
                                         wnd()->ui->cmdSettings,   wnd()->ui->cmdFullScreen,
                                         wnd()->ui->cmdScreenshot, wnd()->ui->cmdAbout};
    for (int i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text(), captions[i]);
        EXPECT_FALSE(buttons[i]->icon().isNull()) << captions[i].toStdString();
    }
}

TEST_F(MainWindowTest, ConnectSendsEncodingsPixelFormatAndModifierReleasesThenStartsUpdating) {
    FakeRfbServer server;
    HandshakeOptions options;
    // The fields are width, height, pixel format, desktop name, and an empty last field. The name
    // becomes the title suffix after " - ".
    options.serverInit = {300, 200, PixelFormat{}, "remote desk", {}};
    const size_t start = ConnectTo(server, options);

    ASSERT_TRUE(engine()->Connected());
    EXPECT_EQ(wnd()->windowTitle(), "Vorn VNC Viewer - remote desk");
    EXPECT_FALSE(wnd()->fxToolbarReflection->isEnabled());
    EXPECT_NE(wnd()->Session()->FrameThread(), nullptr);
    EXPECT_EQ(wnd()->ui->pnlClient->size(), QSize(300, 200));
    ASSERT_EQ(wnd()->RecentHosts->Count(), 1);
    EXPECT_EQ(wnd()->RecentHosts->Get(0), (THostItem{"127.0.0.1", int(server.port())}));

    // SetEncodings (Hextile, RRE, CopyRect, Raw), SetPixelFormat (32-bit true colour), the six releases,
    // then the frame thread's first, full, update request.
    // The frame thread's steps run on this thread: keep its events going while waiting.
    ASSERT_TRUE(WaitUntil([&] { return server.received().size() >= start + 20 + 20 + 48 + 10; }));
    const auto messages = MessagesAfter(server, start);
    ASSERT_GE(messages.size(), 9u);
    // Message type 2, padding, count 4, then the encoding numbers 5, 2, 1, 0 as big-endian 32-bit
    // values.
    EXPECT_EQ(messages[0].bytes, (Bytes{2, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}));
    // Type 0 and 3 padding bytes, then 32 bits per pixel, depth 24, little-endian, true colour.
    // Red, green and blue maxima are 255, with shifts 16, 8 and 0.
    EXPECT_EQ(messages[1].bytes,
              (Bytes{0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}));
    EXPECT_EQ(keyEvents({messages.begin() + 2, messages.begin() + 8}), kModifierReleases);
    // Type 3 with incremental 0 asks for a full update. It starts at (0,0); the width is 1*256+44
    // = 300 and the height is 200, the whole desktop.
    EXPECT_EQ(messages[8].bytes, (Bytes{3, 0, 0, 0, 0, 0, 1, 44, 0, 200}));
}

TEST_F(MainWindowTest, ADesktopLargerThanTheWindowScrolls) {
    FakeRfbServer server;
    HandshakeOptions options;
    options.serverInit = {1600, 1200, PixelFormat{}, "big", {}};
    wnd()->show();
    ConnectTo(server, options);
    ASSERT_TRUE(engine()->Connected());
    // Lets the scroll box lay out the resized panel before its scroll ranges are read.
    QApplication::processEvents();
    EXPECT_EQ(wnd()->ui->pnlClient->size(), QSize(1600, 1200));
    // The window keeps its size when the desktop is larger; only the panel grows, so both scroll
    // bars get a positive range.
    EXPECT_EQ(wnd()->size(), QSize(706, 474));
    EXPECT_GT(wnd()->ui->sbxClient->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(wnd()->ui->sbxClient->verticalScrollBar()->maximum(), 0);
}

TEST_F(MainWindowTest, RecentHostsMoveAKnownHostToTheTopAndAddANewOne) {
    FakeRfbServer first;
    // The list is seeded with this server's own host and port. Connecting moves that entry to the
    // front instead of adding a second copy, so the count stays 2.
    wnd()->RecentHosts->Add(QStringLiteral("127.0.0.1"), first.port());
    wnd()->RecentHosts->Add(QStringLiteral("other"), 5900);
    ConnectTo(first);
    ASSERT_EQ(wnd()->RecentHosts->Count(), 2);
    EXPECT_EQ(wnd()->RecentHosts->Get(0).iPort, int(first.port()));
    EXPECT_EQ(wnd()->RecentHosts->Get(1).sHostName, "other");

    // A second connect replaces the first connection; its host is new.
    FakeRfbServer second;
    HandshakeOptions unnamed;
    // With an empty desktop name the title has no " - " suffix.
    unnamed.serverInit.name = "";
    ConnectTo(second, unnamed);
    ASSERT_TRUE(engine()->Connected());
    EXPECT_EQ(wnd()->windowTitle(), "Vorn VNC Viewer");
    ASSERT_EQ(wnd()->RecentHosts->Count(), 3);
    EXPECT_EQ(wnd()->RecentHosts->Get(0).iPort, int(second.port()));
    // The first server sees its client close, so connecting again ended the old connection.
    EXPECT_TRUE(first.waitClientClosed(kWaitMs));

    // The old thread's end notice must not clear the new thread's reference.
    TFrameUpdateThrd* current = wnd()->Session()->FrameThread();
    ASSERT_NE(current, nullptr);
    // Waits until only one frame thread object is left under the window, meaning the old one is
    // gone and its end notice has been handled. Only then is the reference compared.
    EXPECT_TRUE(WaitUntil([&] { return wnd()->findChildren<TFrameUpdateThrd*>().size() == 1; }));
    EXPECT_EQ(wnd()->Session()->FrameThread(), current);
}

TEST_F(MainWindowTest, ServerReasonIsShownAndAFailureWithoutOneIsSilent) {
    // RFB 3.8 authentication that fails with a reason: the password dialog, then the reason.
    {
        FakeRfbServer server;
        HandshakeOptions options;
        options.security = SecurityKind::VncAuth;
        options.authSucceeds = false;
        options.failureReason = "Wrong password, go away";
        server.scriptHandshake(options);
        AnswerConnectDialog(server, QStringLiteral("guess"));
        MessageBoxWatch boxes;
        wnd()->cmdConnectClick();
        // The server's reason text is shown exactly once, in one message box.
        EXPECT_EQ(boxes.texts, QStringList{"Wrong password, go away"});
        EXPECT_FALSE(engine()->Connected());
        EXPECT_EQ(wnd()->windowTitle(), "Vorn VNC Viewer");
        // A failed connect adds no recent host and leaves the title without a suffix.
        EXPECT_EQ(wnd()->RecentHosts->Count(), 0);
    }
    // A refused TCP connection: no reason from any server, so nothing is shown.
    {
        int closedPort = 0;
        {
            FakeRfbServer gone;
            // The server goes out of scope at the end of this block, so nothing listens on its
            // port any more.
            closedPort = gone.port();
        }
        uitest::AnswerConnectDialog(closedPort);
        MessageBoxWatch boxes;
        wnd()->cmdConnectClick();
        // Gives the 5 ms watch timer several chances to catch a box that appears late.
        QTest::qWait(50);
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
        EXPECT_FALSE(engine()->Connected());
    }
}

TEST_F(MainWindowTest, PasswordIsAskedAtEveryConnectAndCancelFailsSilently) {
    HandshakeOptions options;
    options.security = SecurityKind::VncAuth;
    // Two rounds check that the password is asked again at the second connect, not reused from the
    // first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        FakeRfbServer server;
        server.scriptHandshake(options);
        AnswerConnectDialog(server, QStringLiteral("secret"));
        wnd()->cmdConnectClick();
        EXPECT_TRUE(engine()->Connected()) << "attempt " << attempt;
        // The VNC authentication answer the client sends is 16 bytes.
        EXPECT_EQ(server.clientAuthResponse().size(), 16u);
        // The password dialog shows the host and port, and keeps no password once it is handed over.
        EXPECT_EQ(VNCPasswordDlg->ui->lblHostPort->text(), QStringLiteral("127.0.0.1:%1").arg(server.port()));
        EXPECT_TRUE(VNCPasswordDlg->ui->txtPassword->text().isEmpty());
    }

    FakeRfbServer server;
    server.scriptHandshake(options);
    // Cancelling the password dialog ends the attempt with no message box, and the client closes
    // its socket.
    uitest::AnswerConnectDialog(server.port(), [](QWidget*) { VNCPasswordDlg->ui->cmdCancel->click(); });
    MessageBoxWatch boxes;
    wnd()->cmdConnectClick();
    EXPECT_FALSE(engine()->Connected());
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_TRUE(server.waitClientClosed(kWaitMs));
}

TEST_F(MainWindowTest, CancelledConnectDialogKeepsTheConnection) {
    FakeRfbServer server;
    ConnectTo(server);
    ASSERT_TRUE(engine()->Connected());
    // The dialog's cancel is armed before the command runs. Cancelling must leave the open
    // connection and its frame thread untouched.
    WhenModal([](QWidget*) { ConnectDlg->ui->cmdCancel->click(); });
    wnd()->cmdConnectClick();
    EXPECT_TRUE(engine()->Connected());
    EXPECT_NE(wnd()->Session()->FrameThread(), nullptr);
}

TEST_F(MainWindowTest, ActivationReleasesTheSixModifiersOnlyWhileConnected) {
    FakeRfbServer server;
    const size_t start = server.scriptHandshake();
    // Before a connection there is no engine traffic, so activation must neither send nor fail.
    wnd()->FormActivate(); // not connected: nothing to send, nothing fails
    AnswerConnectDialog(server);
    wnd()->cmdConnectClick();
    ASSERT_TRUE(engine()->Connected());
    // Stop the updates so that only the window's own messages arrive.
    wnd()->Session()->FrameThread()->Suspend();
    // The connect's own releases first, so that they are not taken for the activation's.
    ASSERT_TRUE(WaitUntil([&] { return keyEvents(MessagesAfter(server, start)).size() >= 6; }));
    // Bytes received so far; activation must add exactly 48 more, six key events.
    const size_t before = server.received().size();
    wnd()->FormActivate();
    ASSERT_TRUE(server.waitReceived(before + 48, kWaitMs));
    EXPECT_EQ(keyEvents(splitClientMessages(server.receivedFrom(before))), kModifierReleases);
    // Twelve in all: the connect's six plus the activation's six, so nothing else sent key events.
    EXPECT_EQ(keyEvents(MessagesAfter(server, start)).size(), 12u);
    wnd()->Session()->FrameThread()->Resume();
}

TEST_F(MainWindowTest, PanelShowsTheFramebufferWhileConnectedAndTheBackgroundAfterDisconnect) {
    FakeRfbServer server;
    HandshakeOptions options;
    options.serverInit = {120, 80, PixelFormat{}, "pic", {}};
    const RgbImage picture = TestPicture(120, 80);
    server.scriptHandshake(options);
    // Queued after the handshake script, so the update follows the handshake. It is one raw
    // rectangle covering all 120x80 pixels in the viewer's true-colour format.
    server.send(
        UpdateBuilder()
            .raw(0, 0, 120, 80, packPixels(PixelFormat::viewerTrueColour(), picture, fullRect(picture)))
            .build());
    AnswerConnectDialog(server);
    wnd()->show();
    wnd()->cmdConnectClick();
    ASSERT_TRUE(WaitUntil([&] { return engine()->FramesReceived() > 0; }));

    // The grab is compared pixel by pixel with the source. Alpha is masked off, so only RGB must
    // match and any flip or shift counts as wrong pixels.
    const QImage shown = wnd()->ui->pnlClient->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(120, 80));
    int wrong = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            wrong += (shown.pixel(x, y) & 0xFFFFFF) != picture.at(x, y);
    EXPECT_EQ(wrong, 0);

    wnd()->cmdDisconnectClick();
    EXPECT_EQ(wnd()->windowTitle(), "Vorn VNC Viewer");
    EXPECT_TRUE(wnd()->fxToolbarReflection->isEnabled());
    const QImage after = wnd()->ui->pnlClient->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // After disconnect the panel paints the solid background 0xFF000020, checked at an inner point
    // and at the far corner (119,79).
    EXPECT_EQ(after.pixel(10, 10), 0xFF000020u);
    EXPECT_EQ(after.pixel(119, 79), 0xFF000020u);
    // The frame thread reference clears only after the thread has ended, so it is waited for
    // rather than checked at once.
    EXPECT_TRUE(WaitUntil([&] { return wnd()->Session()->FrameThread() == nullptr; }));
}

TEST_F(MainWindowTest, KeysAndPointerReachTheServer) {
    FakeRfbServer server;
    HandshakeOptions options;
    options.serverInit = {300, 200, PixelFormat{}, "input", {}};
    const size_t handshakeEnd = ConnectTo(server, options);
    ASSERT_TRUE(engine()->Connected());
    // Suspending the frame thread keeps update requests out of the bytes compared below.
    wnd()->Session()->FrameThread()->Suspend();
    // Showing activates the window, which releases the modifiers once more; let that pass first.
    size_t from = uitest::ShowActivated(server, handshakeEnd);

    // Tab is sent as Tab, not taken for moving the focus; a key Qt has no code for sends nothing;
    // a held key's X11 auto-repeat releases stay local.
    QTest::keyClick(wnd(), Qt::Key_Tab);
    // Volume Up has no keysym, so neither its press nor its release sends anything.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent noKeysym(type, Qt::Key_VolumeUp, Qt::NoModifier);
        QApplication::sendEvent(wnd(), &noKeysym);
    }
    QTest::keyClick(wnd(), Qt::Key_A, Qt::NoModifier);
    // An auto-repeat release of B stays local. The auto-repeat press that follows is sent as one
    // more down, so B appears only as {true, 0x62}.
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"), true);
    QApplication::sendEvent(wnd(), &repeatRelease);
    QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"), true);
    QApplication::sendEvent(wnd(), &repeatPress);
    QTest::keyClick(wnd(), Qt::Key_F5);
    EXPECT_EQ(keyEvents(uitest::SentSince(server, from)), (std::vector<KeyEventMsg>{{true, 0xFF09},
                                                                                    {false, 0xFF09},
                                                                                    {true, 0x61},
                                                                                    {false, 0x61},
                                                                                    {true, 0x62},
                                                                                    {true, 0xFFC2},
                                                                                    {false, 0xFFC2}}));

    // Masks from the buttons held at each event: left, left+right, then right alone; positions as
    // framebuffer pixels, a drag out to the left going out as the low 16 bits of a negative x.
    TClientPanel* panel = wnd()->ui->pnlClient;
    // RFB button masks: left is 1, middle is 2, right is 4. Trace: left down gives 1; right down
    // gives 5; left up at (30,40) gives 4; the drag to x = -5 goes out as 65536 - 5 = 0xFFFB;
    // right up at (299,199) gives 0; middle down and up give 2, then 0.
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(10, 20));
    QTest::mousePress(panel, Qt::RightButton, {}, QPoint(10, 20));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(30, 40));
    QMouseEvent drag(QEvent::MouseMove, QPointF(-5, 50), panel->mapToGlobal(QPointF(-5, 50)), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drag);
    QTest::mouseRelease(panel, Qt::RightButton, {}, QPoint(299, 199));
    QTest::mousePress(panel, Qt::MiddleButton, {}, QPoint(1, 2));
    QTest::mouseRelease(panel, Qt::MiddleButton, {}, QPoint(1, 2));
    EXPECT_EQ(
        pointerEvents(uitest::SentSince(server, from)),
        (std::vector<PointerEventMsg>{
            {1, 10, 20}, {5, 10, 20}, {4, 30, 40}, {4, 0xFFFB, 50}, {0, 299, 199}, {2, 1, 2}, {0, 1, 2}}));
    wnd()->Session()->FrameThread()->Resume();
}

TEST_F(MainWindowTest, InputWhileDisconnectedSendsNothingAndDoesNotFail) {
    QTest::keyClick(wnd(), Qt::Key_A);
    QTest::mouseClick(wnd()->ui->pnlClient, Qt::LeftButton, {}, QPoint(5, 5));
    // With no connection the engine has sent zero bytes after both the key and the click.
    EXPECT_EQ(engine()->BytesSent(), 0);
}

TEST_F(MainWindowTest, PointerStyleFollowsTheCursorSetting) {
    // Settings 0 to 4 map to pointer shapes; a value outside that range leaves the current shape
    // as it is.
    const struct {
        qint32 setting;
        Qt::CursorShape shape;
    } cases[] = {
        {0, Qt::ArrowCursor}, {1, Qt::BitmapCursor}, {2, Qt::CrossCursor},
        {3, Qt::BlankCursor}, {4, Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        wnd()->ApplyCursorSetting(c.setting);
        EXPECT_EQ(wnd()->ui->pnlClient->cursor().shape(), c.shape) << c.setting;
    }
    wnd()->ApplyCursorSetting(2);
    wnd()->ApplyCursorSetting(5); // not a setting: unchanged
    EXPECT_EQ(wnd()->ui->pnlClient->cursor().shape(), Qt::CrossCursor);
}

TEST_F(MainWindowTest, TheServersPointerSizeAndNameReachThePanelTheScrollBoxAndTheCaption) {
    // Turns on the remote pointer and desktop resize before connecting. Cross style (2) is chosen
    // so the style can be told apart from the server's shape.
    wnd()->regSettings->SetRemoteCursor(true);
    wnd()->regSettings->SetDesktopResize(true);
    wnd()->ApplyRemoteCursorSetting(true);
    wnd()->ApplyCursorSetting(2);
    FakeRfbServer server;
    HandshakeOptions options;
    options.serverInit = {120, 80, PixelFormat{}, "before", {}};
    const PixelFormat tc = PixelFormat::viewerTrueColour();
    const RgbImage picture = TestPicture(900, 700);
    Bytes shapePixels;
    // Four green pixels in the viewer format, one for each cell of a 2x2 shape.
    for (int i = 0; i < 4; ++i) {
        const Bytes p = packPixel(tc, 0x00FF00);
        shapePixels.insert(shapePixels.end(), p.begin(), p.end());
    }
    server.scriptHandshake(options);
    // The first update carries three pseudo rectangles. The cursor rectangle's x,y (1,0) is the
    // hot spot and its mask leaves cell (1,0) transparent. The others give the new name and the
    // new 900x700 size. The second update is the full picture at that size.
    server.send(UpdateBuilder()
                    .any(1, 0, 2, 2, kEncodingCursor, cursorBody(shapePixels, 2, {true, false, true, true}))
                    .any(0, 0, 0, 0, kEncodingDesktopName, desktopNameBody("after"))
                    .any(0, 0, 900, 700, kEncodingDesktopSize, {})
                    .build());
    server.send(UpdateBuilder().raw(0, 0, 900, 700, packPixels(tc, picture, fullRect(picture))).build());
    wnd()->show();
    // Before the first shape the pointer style shows.
    AnswerConnectDialog(server);
    wnd()->cmdConnectClick();
    ASSERT_TRUE(engine()->Connected());
    // At least two frames means both the pseudo update and the picture have been handled.
    ASSERT_TRUE(WaitUntil([&] { return engine()->FramesReceived() >= 2; }));
    QApplication::processEvents();

    EXPECT_EQ(wnd()->windowTitle(), "Vorn VNC Viewer - after");
    EXPECT_EQ(wnd()->ui->pnlClient->size(), QSize(900, 700));
    EXPECT_EQ(wnd()->ui->pnlClient->FrameBufferSize(), QSize(900, 700));
    EXPECT_GT(wnd()->ui->sbxClient->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(wnd()->ui->sbxClient->verticalScrollBar()->maximum(), 0);
    const QImage shown =
        wnd()->ui->pnlClient->grab(QRect(880, 680, 20, 20)).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(19, 19) & 0xFFFFFF, picture.at(899, 699));

    const QCursor pointer = wnd()->ui->pnlClient->cursor();
    EXPECT_EQ(pointer.shape(), Qt::BitmapCursor);
    // The hot spot is the cursor rectangle's x,y; the shape is its 2x2 width and height.
    EXPECT_EQ(pointer.hotSpot(), QPoint(1, 0));
    const QImage shape = pointer.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shape.size(), QSize(2, 2));
    EXPECT_EQ(shape.pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(qAlpha(shape.pixel(1, 0)), 0);

    // Without the remote pointer the style shows again; after a disconnect the shape is gone.
    wnd()->ApplyRemoteCursorSetting(false);
    // Turning the remote pointer off brings back the cross style; turning it on again restores the
    // shape still held.
    EXPECT_EQ(wnd()->ui->pnlClient->cursor().shape(), Qt::CrossCursor);
    wnd()->ApplyRemoteCursorSetting(true);
    EXPECT_EQ(wnd()->ui->pnlClient->cursor().shape(), Qt::BitmapCursor);
    wnd()->cmdDisconnectClick();
    // After disconnect the cross style shows even though the remote pointer setting is still on.
    EXPECT_EQ(wnd()->ui->pnlClient->cursor().shape(), Qt::CrossCursor);
}

TEST_F(MainWindowTest, DestroyingTheWindowSavesTheRecentHosts) {
    FakeRfbServer server;
    ConnectTo(server);
    ASSERT_TRUE(engine()->Connected());
    // Destroying the forms while the frame thread runs must still write the recent hosts. A
    // separate TRecentHosts loads them back to check.
    DestroyForms(); // with the frame thread running
    TRecentHosts reread;
    ASSERT_TRUE(reread.Load());
    ASSERT_EQ(reread.Count(), 1);
    EXPECT_EQ(reread.Get(0).iPort, int(server.port()));
    CreateForms(); // for TearDown
}

} // namespace
