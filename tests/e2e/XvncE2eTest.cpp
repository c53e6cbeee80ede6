// The viewer's window against TigerVNC's Xvnc: connecting through the connect and password dialogs, the
// panel showing exactly what Xvnc's own screen holds, and clipboard text going both ways between the
// viewer's desktop and Xvnc's.
#include "tests/e2e/E2eFixture.h"
#include "tests/e2e/XClipboard.h"
#include "tests/interop/TestServers.h"
#include "tests/interop/XwdImage.h"

#include <gtest/gtest.h>

namespace {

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

} // namespace
