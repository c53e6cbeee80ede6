// The viewer's window against TigerVNC's Xvnc: connecting through the connect and password dialogs, the
// panel showing exactly what Xvnc's own screen holds, also as it changes with continuous updates, and
// clipboard text going both ways between the viewer's desktop and Xvnc's.
#include "tests/e2e/E2eFixture.h"
#include "tests/e2e/XClipboard.h"
#include "tests/interop/TestServers.h"
#include "tests/interop/XwdImage.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const char* const CursorProgram = E2E_CURSOR_PATH;

// The pointer a display shows now, as its X server composes it.
struct TPointerShape {
    QImage image;
    QPoint hotspot;
};

std::optional<TPointerShape> PointerShapeOn(const std::vector<std::string>& displayEnv,
                                            const std::string& path, std::string* why = nullptr) {
    const TRunResult run = RunProcess({CursorProgram, path}, {}, 30000, displayEnv);
    int width = 0, height = 0, hotX = 0, hotY = 0;
    if (run.exitCode != 0 ||
        std::sscanf(run.out.c_str(), "%d %d %d %d", &width, &height, &hotX, &hotY) != 4) {
        if (why) *why = "exit " + std::to_string(run.exitCode) + ": " + run.out + run.err;
        return std::nullopt;
    }
    return TPointerShape{QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32),
                         QPoint(hotX, hotY)};
}

// Whether `shown` is the pointer `expected` as the Cursor pseudo-encoding carries it: aligned at their
// hotspots, every opaque pixel of `expected` is there with its colour and every transparent one is
// transparent. Pixels of partial alpha (a theme's soft shadow) may come either way, as the encoding
// has one mask bit a pixel, and either shape may carry a transparent border of its own.
bool ShowsPointer(const TPointerShape& shown, const TPointerShape& expected) {
    int opaque = 0;
    for (int y = -64; y < 64; ++y)
        for (int x = -64; x < 64; ++x) {
            const QPoint e = expected.hotspot + QPoint(x, y), s = shown.hotspot + QPoint(x, y);
            const QRgb want = expected.image.rect().contains(e) ? expected.image.pixel(e) : 0;
            const QRgb got = shown.image.rect().contains(s) ? shown.image.pixel(s) : 0;
            if (qAlpha(want) == 255) {
                ++opaque;
                if (got != want) return false;
            } else if (qAlpha(want) == 0 && qAlpha(got) != 0) {
                return false;
            }
        }
    return opaque > 0;
}

// The size of a display's screen as xdpyinfo tells it, or nothing.
std::optional<QSize> ScreenSizeOn(const std::vector<std::string>& displayEnv) {
    const TRunResult info = RunProcess({"xdpyinfo"}, {}, 30000, displayEnv);
    const size_t at = info.out.find("dimensions:");
    int width = 0, height = 0;
    if (info.exitCode != 0 || at == std::string::npos ||
        std::sscanf(info.out.c_str() + at, "dimensions: %dx%d", &width, &height) != 2)
        return std::nullopt;
    return QSize(width, height);
}

class TXvncE2eTest : public TViewerE2eTest {
  protected:
    // Starts Xvnc with the test picture on its screen; skips the test when Xvnc's programs are missing.
    void StartServer(const std::string& password) {
        const std::vector<std::string> missing = MissingPrograms(TServerKind::Xvnc);
        if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing.front() << " (needed for Xvnc)";
        const auto paint = [](const std::vector<std::string>& displayEnv) {
            const TRunResult painted = RunProcess({PictureProgram, "root"}, {}, 30000, displayEnv);
            EXPECT_EQ(painted.exitCode, 0) << "interop_picture root: " << painted.err;
        };
        std::string why;
        FServer =
            TTestServer::Start({TServerKind::Xvnc, password}, FWorkDir->path().toStdString(), paint, &why);
        if (!FServer) ADD_FAILURE() << "Xvnc did not start: " << why;
    }

    // A member, so that the connection stays up until the fixture's TearDown has taken its screenshot.
    std::unique_ptr<TTestServer> FServer;
};

TEST_F(TXvncE2eTest, ShowsXvncsScreenPixelForPixelAfterThePasswordDialog) {
    const std::string password = "e2e-Pw1";
    StartServer(password);
    if (!FServer) return;
    QString error;
    const std::optional<QImage> screen = CaptureScreen(FServer->DisplayEnv(), &error);
    ASSERT_TRUE(screen) << error.toStdString();

    StartViewer();
    if (!FViewer) return;
    const TDesktopSetup& desktop = FServer->Desktop();
    ASSERT_TRUE(FViewer->ResizeToShow(QSize(desktop.width, desktop.height)));
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port()));
    ASSERT_TRUE(FViewer->EnterPassword(password));
    ASSERT_TRUE(FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + desktop.name, 20000))
        << "caption: " << FViewer->Caption();
    ExpectPanelShows(*screen, QStringLiteral("panel against Xvnc's screen"), 30000);
}

TEST_F(TXvncE2eTest, SharesClipboardTextBothWaysWithXvnc) {
    if (!ProgramAvailable("xclip")) GTEST_SKIP() << "not installed: xclip";
    StartServer("");
    if (!FServer) return;
    StartViewer();
    if (!FViewer) return;
    const TDesktopSetup& desktop = FServer->Desktop();
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port()));
    ASSERT_TRUE(FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + desktop.name, 20000))
        << "caption: " << FViewer->Caption();
    const std::string workDir = FWorkDir->path().toStdString();
    std::string why;

    // Copied on the viewer's desktop, pasted on Xvnc's. The viewer writes cut text in Windows-1252,
    // and Xvnc reads it as Latin-1, as RFB says: the two agree on "é" (0xE9), while the byte of "€"
    // (0x80) is a control character in Latin-1, which Xvnc's clipboard then holds.
    const std::unique_ptr<TCopiedText> local =
        TCopiedText::Copy(FSession->DisplayEnv(), "café € 5", workDir, &why);
    ASSERT_TRUE(local) << why;
    std::optional<std::string> pasted;
    EXPECT_TRUE(PollUntil(20000,
                          [&] {
                              pasted = PasteText(FServer->DisplayEnv());
                              return pasted == "café \u0080 5";
                          }))
        << "Xvnc's clipboard: " << pasted.value_or("(no text)");

    // Copied on Xvnc's desktop, pasted on the viewer's.
    const std::string remoteText = "Grüße aus Xvnc ½";
    const std::unique_ptr<TCopiedText> remote =
        TCopiedText::Copy(FServer->DisplayEnv(), remoteText, workDir, &why);
    ASSERT_TRUE(remote) << why;
    EXPECT_TRUE(PollUntil(20000,
                          [&] {
                              pasted = PasteText(FSession->DisplayEnv());
                              return pasted == remoteText;
                          }))
        << "the viewer's clipboard: " << pasted.value_or("(no text)");
}

// The same text copied on either side, with the Unicode clipboard chosen and then without it: what
// each side's clipboard then holds.
struct TClipboardTrip {
    std::string toXvnc;
    std::string toViewer;
};

class TXvncClipboardE2eTest : public TXvncE2eTest {
  protected:
    // Starts Xvnc and a viewer whose settings file holds `settings`, connects, copies `text` on the
    // viewer's desktop and waits for Xvnc's clipboard to hold `expected.toXvnc`; then copies `text` on
    // Xvnc's desktop and waits for the viewer's clipboard to hold `expected.toViewer`.
    void CopyBothWays(const char* settings, const std::string& text, const TClipboardTrip& expected) {
        if (!ProgramAvailable("xclip")) GTEST_SKIP() << "not installed: xclip";
        StartServer("");
        if (!FServer) return;
        ASSERT_TRUE(WriteViewerSettings(settings));
        StartViewer();
        if (!FViewer) return;
        ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port()));
        ASSERT_TRUE(
            FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + FServer->Desktop().name, 20000))
            << "caption: " << FViewer->Caption();
        const std::string workDir = FWorkDir->path().toStdString();
        std::string why;

        const std::unique_ptr<TCopiedText> local =
            TCopiedText::Copy(FSession->DisplayEnv(), text, workDir, &why);
        ASSERT_TRUE(local) << why;
        std::optional<std::string> pasted;
        EXPECT_TRUE(PollUntil(20000,
                              [&] {
                                  pasted = PasteText(FServer->DisplayEnv());
                                  return pasted == expected.toXvnc;
                              }))
            << "Xvnc's clipboard: " << pasted.value_or("(no text)");

        const std::unique_ptr<TCopiedText> remote =
            TCopiedText::Copy(FServer->DisplayEnv(), text, workDir, &why);
        ASSERT_TRUE(remote) << why;
        EXPECT_TRUE(PollUntil(20000,
                              [&] {
                                  pasted = PasteText(FSession->DisplayEnv());
                                  return pasted == expected.toViewer;
                              }))
            << "the viewer's clipboard: " << pasted.value_or("(no text)");
    }
};

const std::string kWorldText = "Ж中😀é€"; // Ж中😀é€

// Chosen: Xvnc announces the Extended Clipboard and the text goes as UTF-8, unchanged both ways.
TEST_F(TXvncClipboardE2eTest, UnicodeClipboardCarriesEveryScriptBothWays) {
    CopyBothWays("[VNCClient]\nUnicodeClipboard=1\n", kWorldText, {kWorldText, kWorldText});
}

// Not chosen: the Windows-1252 path of before. "é" passes both ways; what the code page lacks is "?",
// one per UTF-16 unit on the way out (two for the emoji) and one per character from Xvnc, which
// has no "€" in Latin-1; the viewer's "€" (0x80) reaches Xvnc as the Latin-1 control U+0080.
TEST_F(TXvncClipboardE2eTest, WithoutTheChoiceTextGoesAsWindows1252) {
    CopyBothWays("[VNCClient]\nUnicodeClipboard=0\n", kWorldText, {"????é", "???é?"});
}

// The later choices are off by default; this viewer's settings file turns on the remote computer's
// pointer and following the desktop's size. Xvnc's pointer then shows over the panel as Xvnc's own
// display shows it, and xrandr on Xvnc's display resizes the panel, which shows the new screen.
TEST_F(TXvncE2eTest, ShowsXvncsPointerShapeAndFollowsXrandr) {
    if (!ProgramAvailable("xrandr")) GTEST_SKIP() << "not installed: xrandr";
    StartServer("");
    if (!FServer) return;
    ASSERT_TRUE(WriteViewerSettings("[VNCClient]\nRemoteCursor=1\nDesktopResize=1\nEncTight=1\n"));

    StartViewer();
    if (!FViewer) return;
    const TDesktopSetup& desktop = FServer->Desktop();
    const QSize resized(800, 600);
    ASSERT_TRUE(FViewer->ResizeToShow(resized));
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port()));
    ASSERT_TRUE(FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + desktop.name, 20000))
        << "caption: " << FViewer->Caption();
    QString error;
    const std::optional<QImage> before = CaptureScreen(FServer->DisplayEnv(), &error);
    ASSERT_TRUE(before) << error.toStdString();
    ExpectPanelShows(*before, QStringLiteral("panel before xrandr"), 30000);

    // A pointer with a shape of its own on Xvnc's display (the test picture hides the pointer), moved
    // there so that Xvnc's display shows it; then Xvnc's pointer as its own display has it, and the
    // viewer's over the panel.
    ASSERT_EQ(
        RunProcess({"xsetroot", "-cursor_name", "crosshair"}, {}, 30000, FServer->DisplayEnv()).exitCode, 0);
    ASSERT_EQ(RunProcess({"xdotool", "mousemove", "20", "20"}, {}, 30000, FServer->DisplayEnv()).exitCode, 0);
    std::string why;
    const std::optional<TPointerShape> remote =
        PointerShapeOn(FServer->DisplayEnv(), WorkPath("xvnc-pointer.png"), &why);
    ASSERT_TRUE(remote) << "no pointer image on Xvnc's display: " << why;
    ASSERT_TRUE(FSession->XDoTool(FViewer->PointAt(QPoint(100, 100))));
    std::optional<TPointerShape> local;
    EXPECT_TRUE(PollUntil(20000,
                          [&] {
                              local = PointerShapeOn(FSession->DisplayEnv(), WorkPath("viewer-pointer.png"));
                              return local && ShowsPointer(*local, *remote);
                          }))
        << "the viewer's pointer is " << (local ? local->image.width() : 0) << " x "
        << (local ? local->image.height() : 0) << ", Xvnc's " << remote->image.width() << " x "
        << remote->image.height();

    const TRunResult xrandr = RunProcess(
        {"xrandr", "--fb", std::to_string(resized.width()) + "x" + std::to_string(resized.height())}, {},
        30000, FServer->DisplayEnv());
    ASSERT_EQ(xrandr.exitCode, 0) << xrandr.err;
    const std::optional<QImage> after = CaptureScreen(FServer->DisplayEnv(), &error);
    ASSERT_TRUE(after) << error.toStdString();
    ASSERT_EQ(after->size(), resized);
    ExpectPanelShows(*after, QStringLiteral("panel after xrandr"), 30000);
}

// With continuous updates chosen, Xvnc (which offers them) pushes its screen as it changes: the panel
// shows the test picture, then the new root window, without a request from the viewer in between.
TEST_F(TXvncE2eTest, FollowsAChangingScreenWithContinuousUpdates) {
    if (!ProgramAvailable("xsetroot")) GTEST_SKIP() << "not installed: xsetroot";
    StartServer("");
    if (!FServer) return;
    ASSERT_TRUE(WriteViewerSettings("[VNCClient]\nContinuousUpdates=1\nEncTight=1\n"));

    StartViewer();
    if (!FViewer) return;
    const TDesktopSetup& desktop = FServer->Desktop();
    ASSERT_TRUE(FViewer->ResizeToShow(QSize(desktop.width, desktop.height)));
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port()));
    ASSERT_TRUE(FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + desktop.name, 20000))
        << "caption: " << FViewer->Caption();
    QString error;
    const std::optional<QImage> before = CaptureScreen(FServer->DisplayEnv(), &error);
    ASSERT_TRUE(before) << error.toStdString();
    ExpectPanelShows(*before, QStringLiteral("panel before the change"), 30000);

    for (const char* colour : {"#2a6f97", "#c05621"}) {
        SCOPED_TRACE(colour);
        ASSERT_EQ(RunProcess({"xsetroot", "-solid", colour}, {}, 30000, FServer->DisplayEnv()).exitCode, 0);
        const std::optional<QImage> after = CaptureScreen(FServer->DisplayEnv(), &error);
        ASSERT_TRUE(after) << error.toStdString();
        ASSERT_NE(*after, *before);
        ExpectPanelShows(*after, QStringLiteral("panel after xsetroot"), 30000);
    }
}

// With "Resize the remote desktop to the window", Xvnc's screen takes the size of the view below the
// toolbar (the window less its 65 pixels): as soon as Xvnc has listed its screens on connecting, and
// after a drag of the window's border, at the size the drag ends with.
TEST_F(TXvncE2eTest, XvncsScreenFollowsTheWindowWithResizeRemote) {
    if (!ProgramAvailable("xdpyinfo")) GTEST_SKIP() << "not installed: xdpyinfo";
    StartServer("");
    if (!FServer) return;
    ASSERT_TRUE(WriteViewerSettings("[VNCClient]\nResizeRemote=1\n"));
    StartViewer();
    if (!FViewer) return;
    constexpr int ToolbarHeight = 65;
    const TWindowId& window = FViewer->MainWindow();
    ASSERT_TRUE(FSession->ResizeWindow(window, QSize(700, 500), 20000));
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port()));
    const TDesktopSetup& desktop = FServer->Desktop();
    ASSERT_TRUE(FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + desktop.name, 20000))
        << "caption: " << FViewer->Caption();
    std::optional<QSize> xvnc;
    const auto expectXvncSize = [&](QSize expected, const char* when) {
        EXPECT_TRUE(
            PollUntil(20000, [&] { return (xvnc = ScreenSizeOn(FServer->DisplayEnv())) == expected; }))
            << when << ": Xvnc's screen is " << (xvnc ? xvnc->width() : 0) << " x "
            << (xvnc ? xvnc->height() : 0) << ", not " << expected.width() << " x " << expected.height();
    };
    expectXvncSize(QSize(700, 500 - ToolbarHeight), "after connecting");

    // A drag in steps, quicker than the viewer's wait for the size to settle.
    ASSERT_TRUE(FSession->XDoTool({"windowsize", window, "640", "480", "windowsize", window, "820", "560",
                                   "windowsize", window, "760", "540"}));
    expectXvncSize(QSize(760, 540 - ToolbarHeight), "after the drag");
    // The viewer's panel shows Xvnc's screen at its new size.
    QString error;
    const std::optional<QImage> screen = CaptureScreen(FServer->DisplayEnv(), &error);
    ASSERT_TRUE(screen) << error.toStdString();
    ASSERT_EQ(screen->size(), QSize(760, 540 - ToolbarHeight));
    ExpectPanelShows(*screen, QStringLiteral("panel after the remote resize"), 30000);
}

} // namespace
