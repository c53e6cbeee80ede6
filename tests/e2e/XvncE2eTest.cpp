// The viewer's window against TigerVNC's Xvnc with a password: connecting through the connect and
// password dialogs, and the panel showing exactly what Xvnc's own screen holds.
#include "tests/e2e/E2eFixture.h"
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

} // namespace
