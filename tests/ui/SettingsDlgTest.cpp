// The settings dialog: what each opening shows, what OK stores, writes and applies with and without a
// connection (checked on the wire through the scripted server), Cancel, and a settings file that cannot
// be written.
#include "engine/FrameUpdateThrd.h"
#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ClientPanel.h"
#include "ui/VornUtils.h"
#include "ui/frmSettingsDlg.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmSettingsDlg.h"
#include "ui_frmVornVNCWnd.h"

#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;
using uitest::MessagesAfter;
using uitest::WaitUntil;
using uitest::WhenModal;

// SetEncodings with Hextile, RRE, CopyRect and Raw, and the two SetPixelFormat messages.
const Bytes kAllEncodings = {2, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0};
const Bytes kTrueColourFormat = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
const Bytes kPaletteFormat = {0, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr uint8_t kSetPixelFormat = 0;
constexpr uint8_t kSetEncodings = 2;
constexpr uint8_t kUpdateRequest = 3;

bool IsFullUpdateRequest(const ClientMessage& message) {
    return message.type == kUpdateRequest && message.bytes.at(1) == 0;
}

// Index of the first message of `type` at or after `from`, or -1.
int IndexOfType(const std::vector<ClientMessage>& messages, uint8_t type, size_t from = 0) {
    for (size_t i = from; i < messages.size(); ++i)
        if (messages[i].type == type) return int(i);
    return -1;
}

// Records every message box shown while it lives and closes it.
class MessageBoxCatcher {
  public:
    struct Shown {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };

    MessageBoxCatcher() {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.push_back({box->icon(), box->windowTitle(), box->text()});
                box->accept();
            }
        });
        poll.start(5);
    }
    std::vector<Shown> shown;

  private:
    QTimer poll;
};

class SettingsDlgTest : public uitest::FormsTest {
  protected:
    void TearDown() override {
        // A test may have put a folder where the settings file belongs.
        QDir(DefaultSettingsFilePath()).removeRecursively();
        uitest::FormsTest::TearDown();
    }

    TVornVNCWnd* wnd() { return VornVNCWnd; }
    TVNCProto* engine() { return VornVNCWnd->Session()->Engine(); }
    TVNCRegSettings* settings() { return VornVNCWnd->regSettings; }
    Ui::SettingsDlg* dlg() { return SettingsDlg->ui.get(); }
    Qt::CursorShape PanelPointer() { return wnd()->ui->pnlClient->cursor().shape(); }

    // Opens the dialog the way the Settings button does, runs `whileOpen` on it and returns the modal
    // result.
    int RunDialog(std::function<void()> whileOpen) {
        WhenModal([whileOpen = std::move(whileOpen)](QWidget*) { whileOpen(); });
        return ShowModal(SettingsDlg);
    }

    // Connects the window to the server and waits for the frame thread's first request; returns where
    // the client's messages after the handshake begin.
    size_t Connect(FakeRfbServer& server, const HandshakeOptions& options = {}) {
        const size_t start = server.scriptHandshake(options);
        engine()->SetHost(QStringLiteral("127.0.0.1"));
        engine()->SetPort(server.port());
        wnd()->ConnectToEngineHost();
        EXPECT_TRUE(
            WaitUntil([&] { return IndexOfType(MessagesAfter(server, start), kUpdateRequest) >= 0; }));
        return start;
    }

    // Where the client's next message begins in the server's record: after the whole messages so far.
    static size_t MessagesEnd(const FakeRfbServer& server, size_t start) {
        size_t consumed = 0;
        splitClientMessages(server.receivedFrom(start), &consumed);
        return start + consumed;
    }

    // Processes events until a message of `type` has arrived after `mark` and a frame thread request has
    // followed it, so that anything the dialog wrote with it has arrived as well.
    std::vector<ClientMessage> MessagesThroughNextRequestAfter(const FakeRfbServer& server, size_t mark,
                                                               uint8_t type) {
        std::vector<ClientMessage> messages;
        EXPECT_TRUE(WaitUntil([&] {
            messages = MessagesAfter(server, mark);
            const int at = IndexOfType(messages, type);
            return at >= 0 && IndexOfType(messages, kUpdateRequest, size_t(at) + 1) >= 0;
        }));
        return messages;
    }
};

TEST_F(SettingsDlgTest, EachOpeningShowsTheStoredOptionsAndCancelKeepsThem) {
    settings()->SetEncCopyRect(false);
    settings()->SetEncHextile(false);
    settings()->SetTrueColor(false);
    settings()->SetTargetFPS(7);
    settings()->SetSharedClipboard(false);
    settings()->SetCursor(2);
    ASSERT_TRUE(settings()->WriteSettings());
    QFile file(DefaultSettingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    file.close();
    wnd()->ui->pnlClient->SetPointerStyle(0);

    const auto expectStoredOptions = [this] {
        EXPECT_FALSE(dlg()->chkCopyRect->isChecked());
        EXPECT_TRUE(dlg()->chkRRE->isChecked());
        EXPECT_FALSE(dlg()->chkHextile->isChecked());
        EXPECT_FALSE(dlg()->optTrueColor->isChecked());
        EXPECT_TRUE(dlg()->opt256Color->isChecked());
        EXPECT_EQ(dlg()->trkFPS->value(), 7);
        EXPECT_FALSE(dlg()->chkShareClipboard->isChecked());
        EXPECT_EQ(dlg()->cboCursor->currentIndex(), 2);
    };
    const int cancelled = RunDialog([&] {
        expectStoredOptions();
        dlg()->chkCopyRect->setChecked(true);
        dlg()->chkRRE->setChecked(false);
        dlg()->optTrueColor->setChecked(true);
        dlg()->trkFPS->setValue(40);
        dlg()->chkShareClipboard->setChecked(true);
        dlg()->cboCursor->setCurrentIndex(3);
        EXPECT_FALSE(dlg()->opt256Color->isChecked()) << "the colour modes exclude each other";
        // Another activation within the same opening keeps the edits.
        SettingsDlg->FormActivate();
        EXPECT_EQ(dlg()->trkFPS->value(), 40);
        EXPECT_TRUE(dlg()->optTrueColor->isChecked());
        dlg()->cmdCancel->click();
    });
    EXPECT_EQ(cancelled, mrCancel);
    EXPECT_FALSE(settings()->UnsavedChanges());
    EXPECT_EQ(settings()->TargetFPS(), 7);
    EXPECT_EQ(settings()->Cursor(), 2);
    EXPECT_EQ(PanelPointer(), Qt::ArrowCursor);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), stored);
    file.close();

    // The next opening starts from the stored options again; Escape cancels too.
    const int escaped = RunDialog([&] {
        expectStoredOptions();
        QTest::keyClick(SettingsDlg, Qt::Key_Escape);
    });
    EXPECT_EQ(escaped, mrCancel);
}

TEST_F(SettingsDlgTest, ListsTheFourPointerStylesWithWholeFrameRatesFrom1To50) {
    QStringList entries;
    for (int i = 0; i < dlg()->cboCursor->count(); ++i)
        entries << dlg()->cboCursor->itemText(i);
    EXPECT_EQ(entries,
              (QStringList{"Standard Pointer", "Dot", "Crosshair", "None", "Remote computer's pointer"}));
    QStringList quality, level;
    for (int i = 0; i < dlg()->cboJPEGQuality->count(); ++i)
        quality << dlg()->cboJPEGQuality->itemText(i);
    for (int i = 0; i < dlg()->cboCompressLevel->count(); ++i)
        level << dlg()->cboCompressLevel->itemText(i);
    EXPECT_EQ(quality,
              (QStringList{"Lossless", "0 (smallest)", "1", "2", "3", "4", "5", "6", "7", "8", "9 (best)"}));
    EXPECT_EQ(level, (QStringList{"Default", "0 (fastest)", "1", "2", "3", "4", "5", "6", "7", "8",
                                  "9 (smallest)"}));
    EXPECT_EQ(dlg()->trkFPS->minimum(), 1);
    EXPECT_EQ(dlg()->trkFPS->maximum(), 50);
    EXPECT_TRUE(dlg()->cmdOK->isDefault());
    EXPECT_EQ(SettingsDlg->size(), QSize(408, 584));
    EXPECT_EQ(SettingsDlg->windowTitle(), "Settings");
}

TEST_F(SettingsDlgTest, OkWithoutAConnectionWritesTheFileAndSetsThePointerButLeavesTheEngineAlone) {
    const bool engineCopyRect = engine()->Options().CopyRect;
    const bool engineTrueColor = engine()->TrueColor();
    const bool engineSharing = engine()->Options().SharedClipboard;

    const int result = RunDialog([&] {
        dlg()->chkRRE->setChecked(false);
        dlg()->trkFPS->setValue(30);
        dlg()->chkShareClipboard->setChecked(false);
        dlg()->cboCursor->setCurrentIndex(2);
        // Return presses the default button.
        QTest::keyClick(SettingsDlg, Qt::Key_Return);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_FALSE(SettingsDlg->isVisible());
    EXPECT_FALSE(settings()->UnsavedChanges());
    EXPECT_EQ(PanelPointer(), Qt::CrossCursor);

    TVNCRegSettings fromFile(DefaultSettingsFilePath());
    ASSERT_TRUE(fromFile.ReadSettings());
    EXPECT_TRUE(fromFile.EncCopyRect());
    EXPECT_FALSE(fromFile.EncRRE());
    EXPECT_TRUE(fromFile.EncHextile());
    EXPECT_TRUE(fromFile.TrueColor());
    EXPECT_EQ(fromFile.TargetFPS(), 30);
    EXPECT_FALSE(fromFile.SharedClipboard());
    EXPECT_EQ(fromFile.Cursor(), 2);

    // The next connection takes the options from the settings; the engine is not touched now.
    EXPECT_EQ(engine()->Options().CopyRect, engineCopyRect);
    EXPECT_EQ(engine()->TrueColor(), engineTrueColor);
    EXPECT_EQ(engine()->Options().SharedClipboard, engineSharing);
    EXPECT_EQ(wnd()->Session()->FrameThread(), nullptr);
}

TEST_F(SettingsDlgTest, EveryPointerChoiceIsAppliedOnOkAndTheUnlistedStyleIsKept) {
    const struct {
        int entry;
        Qt::CursorShape shape;
    } cases[] = {{1, Qt::BitmapCursor}, {3, Qt::BlankCursor}, {2, Qt::CrossCursor}, {0, Qt::ArrowCursor}};
    for (const auto& c : cases) {
        RunDialog([&] {
            dlg()->cboCursor->setCurrentIndex(c.entry);
            dlg()->cmdOK->click();
        });
        EXPECT_EQ(settings()->Cursor(), c.entry);
        EXPECT_EQ(PanelPointer(), c.shape) << "entry " << c.entry;
    }

    // The fifth style has no entry: nothing is selected, and OK keeps it and applies its pointer.
    settings()->SetCursor(4);
    wnd()->ui->pnlClient->SetPointerStyle(2);
    RunDialog([&] {
        EXPECT_EQ(dlg()->cboCursor->currentIndex(), -1);
        dlg()->cmdOK->click();
    });
    EXPECT_EQ(settings()->Cursor(), 4);
    EXPECT_EQ(PanelPointer(), Qt::ArrowCursor);
    TVNCRegSettings fromFile(DefaultSettingsFilePath());
    ASSERT_TRUE(fromFile.ReadSettings());
    EXPECT_EQ(fromFile.Cursor(), 4);
}

TEST_F(SettingsDlgTest, TheLaterChoicesAreShownStoredAndWritten) {
    settings()->SetEncTight(true);
    settings()->SetJPEGQuality(0);
    settings()->SetCompressLevel(9);
    settings()->SetRemoteCursor(true);
    settings()->SetCursor(1);
    ASSERT_TRUE(settings()->WriteSettings());
    RunDialog([&] {
        EXPECT_TRUE(dlg()->chkTight->isChecked());
        EXPECT_FALSE(dlg()->chkZRLE->isChecked());
        EXPECT_EQ(dlg()->cboJPEGQuality->currentText(), "0 (smallest)");
        EXPECT_EQ(dlg()->cboCompressLevel->currentText(), "9 (smallest)");
        EXPECT_FALSE(dlg()->chkDesktopResize->isChecked());
        EXPECT_EQ(dlg()->cboCursor->currentText(), "Remote computer's pointer");
        dlg()->chkTight->setChecked(false);
        dlg()->chkZRLE->setChecked(true);
        dlg()->cboJPEGQuality->setCurrentIndex(0);
        dlg()->cboCompressLevel->setCurrentText("3");
        dlg()->chkDesktopResize->setChecked(true);
        dlg()->cmdOK->click();
    });
    TVNCRegSettings fromFile(DefaultSettingsFilePath());
    ASSERT_TRUE(fromFile.ReadSettings());
    EXPECT_FALSE(fromFile.EncTight());
    EXPECT_TRUE(fromFile.EncZRLE());
    EXPECT_EQ(fromFile.JPEGQuality(), -1);
    EXPECT_EQ(fromFile.CompressLevel(), 3);
    EXPECT_TRUE(fromFile.DesktopResize());
    EXPECT_TRUE(fromFile.RemoteCursor());
    EXPECT_EQ(fromFile.Cursor(), 1) << "the style is kept for when the local pointer is chosen again";
    EXPECT_TRUE(wnd()->ui->pnlClient->RemotePointer());

    // Choosing a local style turns the remote pointer off.
    RunDialog([&] {
        dlg()->cboCursor->setCurrentIndex(2);
        dlg()->cmdOK->click();
    });
    EXPECT_FALSE(settings()->RemoteCursor());
    EXPECT_EQ(settings()->Cursor(), 2);
    EXPECT_FALSE(wnd()->ui->pnlClient->RemotePointer());
    EXPECT_EQ(PanelPointer(), Qt::CrossCursor);
}

// The choices beyond the encodings: each box shows its own option and OK writes it back, alone.
TEST_F(SettingsDlgTest, TheConnectionAndDisplayChoicesAreShownStoredAndWritten) {
    struct Choice {
        const char* name;
        QCheckBox* Ui::SettingsDlg::*box;
        bool (TVNCRegSettings::*read)() const;
        void (TVNCRegSettings::*write)(bool);
    };
    const Choice choices[] = {
        {"UnicodeClipboard", &Ui::SettingsDlg::chkUnicodeClipboard, &TVNCRegSettings::UnicodeClipboard,
         &TVNCRegSettings::SetUnicodeClipboard},
        {"ResizeRemote", &Ui::SettingsDlg::chkResizeRemote, &TVNCRegSettings::ResizeRemote,
         &TVNCRegSettings::SetResizeRemote},
        {"FullScreenAllMonitors", &Ui::SettingsDlg::chkFullScreenAllMonitors,
         &TVNCRegSettings::FullScreenAllMonitors, &TVNCRegSettings::SetFullScreenAllMonitors},
        {"ContinuousUpdates", &Ui::SettingsDlg::chkContinuousUpdates, &TVNCRegSettings::ContinuousUpdates,
         &TVNCRegSettings::SetContinuousUpdates},
        {"AutoReconnect", &Ui::SettingsDlg::chkAutoReconnect, &TVNCRegSettings::AutoReconnect,
         &TVNCRegSettings::SetAutoReconnect},
        {"OnlyEncrypted", &Ui::SettingsDlg::chkOnlyEncrypted, &TVNCRegSettings::OnlyEncrypted,
         &TVNCRegSettings::SetOnlyEncrypted},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.name);
        (settings()->*c.write)(true);
        ASSERT_TRUE(settings()->WriteSettings());
        RunDialog([&] {
            for (const Choice& other : choices)
                EXPECT_EQ((dlg()->*other.box)->isChecked(), &other == &c) << other.name;
            (dlg()->*c.box)->setChecked(false);
            dlg()->cmdOK->click();
        });
        TVNCRegSettings fromFile(DefaultSettingsFilePath());
        ASSERT_TRUE(fromFile.ReadSettings());
        EXPECT_FALSE((fromFile.*c.read)());
        RunDialog([&] {
            (dlg()->*c.box)->setChecked(true);
            dlg()->cmdOK->click();
        });
        ASSERT_TRUE(fromFile.ReadSettings());
        EXPECT_TRUE((fromFile.*c.read)());
        (settings()->*c.write)(false);
        ASSERT_TRUE(settings()->WriteSettings());
    }

    // The CA file is kept as typed, without the spaces around it; an empty box means the system's store.
    RunDialog([&] {
        EXPECT_EQ(dlg()->txtCAFile->text(), QString());
        dlg()->txtCAFile->setText(QStringLiteral("  /tmp/ca dir/ca.pem "));
        dlg()->cmdOK->click();
    });
    EXPECT_EQ(settings()->CAFile(), QStringLiteral("/tmp/ca dir/ca.pem"));
    RunDialog([&] {
        EXPECT_EQ(dlg()->txtCAFile->text(), QStringLiteral("/tmp/ca dir/ca.pem"));
        dlg()->txtCAFile->clear();
        dlg()->cmdOK->click();
    });
    EXPECT_EQ(settings()->CAFile(), QString());
}

TEST_F(SettingsDlgTest, TheUnicodeClipboardCanBeChosenOnlyWhileTheClipboardIsShared) {
    settings()->SetSharedClipboard(false);
    settings()->SetUnicodeClipboard(true);
    ASSERT_TRUE(settings()->WriteSettings());
    RunDialog([&] {
        EXPECT_TRUE(dlg()->chkUnicodeClipboard->isChecked());
        EXPECT_FALSE(dlg()->chkUnicodeClipboard->isEnabled());
        dlg()->chkShareClipboard->setChecked(true);
        EXPECT_TRUE(dlg()->chkUnicodeClipboard->isEnabled());
        dlg()->chkShareClipboard->setChecked(false);
        EXPECT_FALSE(dlg()->chkUnicodeClipboard->isEnabled());
        dlg()->cmdCancel->click();
    });
}

TEST_F(SettingsDlgTest, TypedFrameRateKeepsWholeNumbersOnly) {
    // The spin box refuses what is not a whole number from 1 to 50, keystroke by keystroke: "12.5" ends
    // as 12, "75" as 7.
    const struct {
        const char* typed;
        int stored;
    } cases[] = {{"12.5", 12}, {"75", 7}, {"50", 50}};
    for (const auto& c : cases) {
        RunDialog([&] {
            dlg()->trkFPS->clear();
            QTest::keyClicks(dlg()->trkFPS, QString::fromLatin1(c.typed));
            EXPECT_EQ(dlg()->trkFPS->text(), QString::number(c.stored)) << c.typed;
            dlg()->cmdOK->click();
        });
        EXPECT_EQ(settings()->TargetFPS(), c.stored) << c.typed;
    }
}

TEST_F(SettingsDlgTest, OkWhileConnectedResendsTheEncodingsAndRetimesTheThreadWithoutAPixelFormat) {
    FakeRfbServer server;
    const size_t start = Connect(server);
    ASSERT_TRUE(engine()->Connected());
    ASSERT_NE(wnd()->Session()->FrameThread(), nullptr);

    const struct {
        int fps;
        quint32 intervalMS;
    } cases[] = {{20, 50}, {30, 33}, {50, 20}, {1, 1000}};
    for (const auto& c : cases) {
        // Nothing else in the viewer writes the interval: a value set by OK shows.
        wnd()->Session()->FrameThread()->iTargetFrameIntervalMS = 0;
        const size_t mark = MessagesEnd(server, start);
        const int result = RunDialog([&] {
            dlg()->trkFPS->setValue(c.fps);
            dlg()->cmdOK->click();
        });
        EXPECT_EQ(result, mrOk);
        ASSERT_NE(wnd()->Session()->FrameThread(), nullptr);
        EXPECT_EQ(wnd()->Session()->FrameThread()->iTargetFrameIntervalMS.load(), c.intervalMS)
            << c.fps << " fps";

        // The encodings go out again even when they did not change; the colour mode did not change, so
        // no pixel format follows, and the next request is an incremental one.
        const auto messages = MessagesThroughNextRequestAfter(server, mark, kSetEncodings);
        EXPECT_EQ(messagesOfType(messages, kSetEncodings).size(), 1u) << c.fps << " fps";
        EXPECT_EQ(messagesOfType(messages, kSetPixelFormat).size(), 0u) << c.fps << " fps";
        const int encodings = IndexOfType(messages, kSetEncodings);
        ASSERT_GE(encodings, 0);
        EXPECT_EQ(messages[size_t(encodings)].bytes, kAllEncodings);
        EXPECT_FALSE(
            IsFullUpdateRequest(messages[size_t(IndexOfType(messages, kUpdateRequest, size_t(encodings)))]));
    }

    // Changed encodings and clipboard sharing reach the engine and the server.
    const size_t mark = MessagesEnd(server, start);
    RunDialog([&] {
        dlg()->trkFPS->setValue(20);
        dlg()->chkCopyRect->setChecked(false);
        dlg()->chkRRE->setChecked(false);
        dlg()->chkShareClipboard->setChecked(false);
        dlg()->cmdOK->click();
    });
    EXPECT_FALSE(engine()->Options().CopyRect);
    EXPECT_FALSE(engine()->Options().RRE);
    EXPECT_TRUE(engine()->Options().Hextile);
    EXPECT_FALSE(engine()->Options().SharedClipboard);
    const auto sent =
        messagesOfType(MessagesThroughNextRequestAfter(server, mark, kSetEncodings), kSetEncodings);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (Bytes{2, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0}));
}

TEST_F(SettingsDlgTest, OkWhileConnectedSendsTheChosenCompressedAndPseudoEncodings) {
    FakeRfbServer server;
    const size_t start = Connect(server);
    ASSERT_TRUE(engine()->Connected());
    const size_t mark = MessagesEnd(server, start);
    RunDialog([&] {
        dlg()->chkTight->setChecked(true);
        dlg()->chkZRLE->setChecked(true);
        dlg()->cboJPEGQuality->setCurrentText("6");
        dlg()->cboCompressLevel->setCurrentText("1");
        dlg()->chkDesktopResize->setChecked(true);
        dlg()->cboCursor->setCurrentText("Remote computer's pointer");
        dlg()->cmdOK->click();
    });
    const auto sent =
        messagesOfType(MessagesThroughNextRequestAfter(server, mark, kSetEncodings), kSetEncodings);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes expected = Writer()
                               .u8(2)
                               .u8(0)
                               .u16(13)
                               .s32(7)
                               .s32(16)
                               .s32(5)
                               .s32(2)
                               .s32(1)
                               .s32(0)
                               .s32(-256 + 1)
                               .s32(-32 + 6)
                               .s32(-239)
                               .s32(-223)
                               .s32(-308)
                               .s32(-307)
                               .s32(-224)
                               .take();
    EXPECT_EQ(sent[0].bytes, expected);
}

TEST_F(SettingsDlgTest, CancelWhileConnectedSendsNothing) {
    FakeRfbServer server;
    const size_t start = Connect(server);
    ASSERT_TRUE(engine()->Connected());
    wnd()->Session()->FrameThread()->iTargetFrameIntervalMS = 0;
    const size_t mark = MessagesEnd(server, start);
    RunDialog([&] {
        dlg()->opt256Color->setChecked(true);
        dlg()->chkHextile->setChecked(false);
        dlg()->trkFPS->setValue(10);
        dlg()->cmdCancel->click();
    });
    // Anything Cancel wrote would arrive before the thread's next request.
    std::vector<ClientMessage> messages;
    ASSERT_TRUE(WaitUntil([&] {
        messages = MessagesAfter(server, mark);
        return IndexOfType(messages, kUpdateRequest) >= 0;
    }));
    EXPECT_EQ(IndexOfType(messages, kSetEncodings), -1);
    EXPECT_EQ(IndexOfType(messages, kSetPixelFormat), -1);
    EXPECT_EQ(wnd()->Session()->FrameThread()->iTargetFrameIntervalMS.load(), 0u);
    EXPECT_TRUE(engine()->TrueColor());
    EXPECT_TRUE(engine()->Options().Hextile);
}

TEST_F(SettingsDlgTest, ColourSwitchHoldsTheThreadDropsPendingDataAndRefreshesInTheNewFormat) {
    FakeRfbServer server;
    HandshakeOptions options;
    options.serverInit = {4, 2, PixelFormat{}, "desk", {}};
    const size_t start = Connect(server, options);
    ASSERT_TRUE(engine()->Connected());
    ASSERT_TRUE(engine()->TrueColor());

    const size_t mark = MessagesEnd(server, start);
    RunDialog([&] {
        dlg()->opt256Color->setChecked(true);
        // An update in the old format lies in the receive buffer when OK is pressed; no update step can
        // read it first, since steps run on this thread. Read in the palette format it would leave three
        // bytes that are no message, and the next update would fail.
        server.send(
            UpdateBuilder().raw(0, 0, 1, 1, packPixel(PixelFormat::viewerTrueColour(), 0x00FF00)).build());
        EXPECT_TRUE(server.waitScriptIdle(uitest::kWaitMs));
        dlg()->cmdOK->click();
    });
    EXPECT_FALSE(engine()->TrueColor());

    // Encodings, then the palette format with no request between them, then a full update request.
    const auto messages = MessagesThroughNextRequestAfter(server, mark, kSetPixelFormat);
    const int encodings = IndexOfType(messages, kSetEncodings);
    const int format = IndexOfType(messages, kSetPixelFormat);
    ASSERT_GE(encodings, 0);
    ASSERT_GT(format, encodings);
    const int request = IndexOfType(messages, kUpdateRequest, size_t(encodings));
    ASSERT_GT(request, format);
    EXPECT_EQ(messages[size_t(format)].bytes, kPaletteFormat);
    EXPECT_TRUE(IsFullUpdateRequest(messages[size_t(request)]));

    // The answer in the new format is decoded: the dropped update did not derail the stream.
    server.send(
        concat({setColourMapEntries(7, {{0xFFFF, 0, 0}}), UpdateBuilder().raw(0, 0, 2, 1, {7, 7}).build()}));
    EXPECT_TRUE(WaitUntil([&] { return engine()->FrameBuffer().Image().pixel(1, 0) == qRgb(255, 0, 0); }));
    EXPECT_EQ(engine()->FrameBuffer().Image().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_NE(wnd()->Session()->FrameThread(), nullptr);

    // And back to true colour.
    const size_t back = MessagesEnd(server, start);
    RunDialog([&] {
        dlg()->optTrueColor->setChecked(true);
        dlg()->cmdOK->click();
    });
    EXPECT_TRUE(engine()->TrueColor());
    const auto again = MessagesThroughNextRequestAfter(server, back, kSetPixelFormat);
    const int formatBack = IndexOfType(again, kSetPixelFormat);
    ASSERT_GE(formatBack, 0);
    EXPECT_EQ(again[size_t(formatBack)].bytes, kTrueColourFormat);
    EXPECT_TRUE(IsFullUpdateRequest(again[size_t(IndexOfType(again, kUpdateRequest, size_t(formatBack)))]));
}

TEST_F(SettingsDlgTest, ColourSwitchAfterTheFrameThreadEndedSwitchesAtOnce) {
    FakeRfbServer server;
    const size_t start = Connect(server);
    ASSERT_TRUE(engine()->Connected());
    ASSERT_NE(wnd()->Session()->FrameThread(), nullptr);
    wnd()->Session()->FrameThread()->StopAndWait();
    ASSERT_EQ(wnd()->Session()->FrameThread(), nullptr);
    const size_t mark = MessagesEnd(server, start);

    // Opened and confirmed without the event loop in between: the window's watchdog, which drops a
    // connection whose thread has ended, gets no chance to run first.
    SettingsDlg->show();
    dlg()->opt256Color->setChecked(true);
    dlg()->cmdOK->click();
    EXPECT_EQ(SettingsDlg->result(), QDialog::Accepted);
    EXPECT_FALSE(engine()->TrueColor());

    ASSERT_TRUE(server.waitReceived(mark + kAllEncodings.size() + kPaletteFormat.size(), uitest::kWaitMs));
    // (A request of the ended thread may still have been on its way when the mark was taken.)
    const auto messages = MessagesAfter(server, mark);
    const auto encodings = messagesOfType(messages, kSetEncodings);
    const auto formats = messagesOfType(messages, kSetPixelFormat);
    ASSERT_EQ(encodings.size(), 1u);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(encodings[0].bytes, kAllEncodings);
    EXPECT_EQ(formats[0].bytes, kPaletteFormat);
    EXPECT_LT(IndexOfType(messages, kSetEncodings), IndexOfType(messages, kSetPixelFormat));
}

TEST_F(SettingsDlgTest, AFileThatCannotBeWrittenIsReportedAndTheDialogStaysOpenWithNothingApplied) {
    FakeRfbServer server;
    const size_t start = Connect(server);
    ASSERT_TRUE(engine()->Connected());
    // A folder where the file belongs: the write fails also for root.
    ASSERT_TRUE(QDir().mkpath(DefaultSettingsFilePath()));
    wnd()->ui->pnlClient->SetPointerStyle(0);
    wnd()->Session()->FrameThread()->iTargetFrameIntervalMS = 0;
    const size_t mark = MessagesEnd(server, start);

    std::vector<MessageBoxCatcher::Shown> shown;
    bool bOpenAfterFailure = false;
    const int result = RunDialog([&] {
        dlg()->cboCursor->setCurrentIndex(3);
        dlg()->opt256Color->setChecked(true);
        {
            MessageBoxCatcher boxes;
            dlg()->cmdOK->click();
            shown = boxes.shown;
        }
        bOpenAfterFailure = SettingsDlg->isVisible();
        // Nothing was applied: no pointer, no message to the server, no new interval.
        EXPECT_EQ(PanelPointer(), Qt::ArrowCursor);
        EXPECT_EQ(wnd()->Session()->FrameThread()->iTargetFrameIntervalMS.load(), 0u);
        EXPECT_TRUE(engine()->TrueColor());
        // The choices are still there; once the file can be written, OK goes through.
        EXPECT_TRUE(dlg()->opt256Color->isChecked());
        EXPECT_TRUE(QDir(DefaultSettingsFilePath()).removeRecursively());
        dlg()->cmdOK->click();
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(shown[0].title, AppTitle);
    EXPECT_TRUE(shown[0].text.contains(QDir::toNativeSeparators(DefaultSettingsFilePath())))
        << shown[0].text.toStdString();
    EXPECT_TRUE(bOpenAfterFailure);

    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(PanelPointer(), Qt::BlankCursor);
    EXPECT_FALSE(engine()->TrueColor());
    TVNCRegSettings fromFile(DefaultSettingsFilePath());
    ASSERT_TRUE(fromFile.ReadSettings());
    EXPECT_EQ(fromFile.Cursor(), 3);
    EXPECT_FALSE(fromFile.TrueColor());
    // Exactly one round of messages: the second OK's.
    const auto messages = MessagesThroughNextRequestAfter(server, mark, kSetPixelFormat);
    EXPECT_EQ(messagesOfType(messages, kSetEncodings).size(), 1u);
    EXPECT_EQ(messagesOfType(messages, kSetPixelFormat).size(), 1u);
}

} // namespace
