// The viewer through an SSH gateway, as a person starts it: --via with a gateway whose key wants a
// passphrase asks for it in the viewer's own dialog and then shows the server's desktop; a gateway
// that cannot be reached is reported with ssh's own words. The gateway is a throw-away sshd on the
// loopback interface, the server behind it the demo server.
#include "engine/SshTunnel.h"
#include "engine/VNCProto.h"
#include "tests/demo/EngineCycle.h"
#include "tests/e2e/E2eFixture.h"
#include "tests/interop/ChildProcess.h"
#include "tests/ssh/TestSshGateway.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

constexpr int ClientWaitMs = 30000;
const std::string AskPassTitle = "SSH Authentication";

class TSshE2eTest : public TViewerE2eTest {
  protected:
    void SetUp() override {
        TViewerE2eTest::SetUp();
        if (IsSkipped()) return;
        if (!SshInstalled()) GTEST_SKIP() << "openssh-server and openssh-client are not installed";
        QString why;
        FGateway = TTestSshGateway::Start(&why);
        ASSERT_TRUE(FGateway) << why.toStdString();
        // The demo server's picture is still from its first frame on.
        iServerPort = FreeLoopbackTcpPort();
        TProcessOptions server;
        server.argv = {VORNVNC_DEMO_SERVER_PATH, "--port", std::to_string(iServerPort), "--frames", "1"};
        server.logPath = WorkPath("demo-server.log");
        FServer = std::make_unique<TChildProcess>(server);
        ASSERT_TRUE(PollUntil(ClientWaitMs, [&] { return LoopbackPortAccepts(iServerPort); }))
            << "the demo server did not start; see " << server.logPath;
    }
    void TearDown() override {
        if (!sSavedPath.isEmpty()) qputenv("PATH", sSavedPath);
        TViewerE2eTest::TearDown();
    }

    // The viewer finds ssh on its PATH: the gateway's client program for this key comes first there.
    void UseSshWith(TTestSshGateway::TKey key) {
        sSavedPath = qgetenv("PATH");
        const QByteArray folder = QFileInfo(FGateway->SshProgram(key)).absolutePath().toLocal8Bit();
        qputenv("PATH", folder + ':' + sSavedPath);
    }

    std::string ServerAddress() const { return "127.0.0.1::" + std::to_string(iServerPort); }

    std::unique_ptr<TTestSshGateway> FGateway;
    std::unique_ptr<TChildProcess> FServer;
    int iServerPort = 0;
    QByteArray sSavedPath;
};

TEST_F(TSshE2eTest, ViaAsksForThePassphraseInTheViewersDialogAndShowsTheDesktop) {
    // What the demo server shows, as the engine gets it directly.
    TVNCProto direct;
    ASSERT_TRUE(direct.Connect(QStringLiteral("127.0.0.1"), iServerPort));
    direct.SetTrueColor(true);
    ASSERT_TRUE(direct.SetEncodings() && direct.SetPixelFormat());
    ASSERT_TRUE(FullUpdate(direct)) << direct.UpdateError().toStdString();
    const QImage expected = direct.FrameBuffer().Image().copy(0, 0, 320, 240);
    direct.Disconnect();

    UseSshWith(TTestSshGateway::TKey::Passphrase);
    StartViewer(1, QSize(1280, 1024),
                {"--via", "127.0.0.1:" + std::to_string(FGateway->Port()), ServerAddress()});
    if (!FViewer) return;

    const std::optional<TWindowId> dialog = FSession->WaitForWindow(ExactName(AskPassTitle), ClientWaitMs);
    ASSERT_TRUE(dialog) << "no passphrase dialog appeared";
    ASSERT_TRUE(FSession->WaitForFocus(*dialog, ClientWaitMs));
    ASSERT_TRUE(FSession->XDoTool({"type", "--delay", "30", TTestSshGateway::Passphrase}));
    ASSERT_TRUE(FSession->XDoTool({"key", "Return"}));
    EXPECT_TRUE(FSession->WaitForWindowGone(*dialog, ClientWaitMs));

    ASSERT_TRUE(FViewer->WaitForCaption(std::string(ViewerTitle) + " - VornVNC demo", ClientWaitMs))
        << "caption: " << FViewer->Caption();
    ExpectPanelShows(expected, QStringLiteral("desktop through the tunnel"));
}

TEST_F(TSshE2eTest, AGatewayThatCannotBeReachedIsReportedWithSshsErrorLine) {
    UseSshWith(TTestSshGateway::TKey::Plain);
    const std::string closedPort = std::to_string(FreeLoopbackTcpPort());
    StartViewer(1, QSize(1280, 1024), {"--via", "127.0.0.1:" + closedPort, ServerAddress()});
    if (!FViewer) return;

    // The tunnel can fail before the main window is mapped, and then the box is the window the start
    // took for the viewer's: of the two windows with the viewer's caption, the box is the lower one.
    const std::optional<TWindowId> other =
        FSession->WaitForWindow(ExactName(ViewerTitle), ClientWaitMs, {FViewer->MainWindow()});
    ASSERT_TRUE(other) << "no message box appeared";
    const std::optional<QRect> otherArea = FSession->WindowGeometry(*other);
    const std::optional<QRect> firstArea = FSession->WindowGeometry(FViewer->MainWindow());
    ASSERT_TRUE(otherArea && firstArea);
    const std::optional<TWindowId> box =
        otherArea->height() < firstArea->height() ? other : std::optional<TWindowId>(FViewer->MainWindow());
    EXPECT_EQ(CopyMessageText(*box), "The SSH tunnel through 127.0.0.1:" + closedPort +
                                         " failed: ssh: connect to host 127.0.0.1 port " + closedPort +
                                         ": Connection refused");
    // The key goes to the window that has the focus: the box, once the window manager gave it.
    ASSERT_TRUE(FSession->WaitForFocus(*box, ClientWaitMs));
    ASSERT_TRUE(FSession->XDoTool({"key", "Return"}));
    EXPECT_TRUE(FSession->WaitForWindowGone(*box, ClientWaitMs));
    const TWindowId mainWindow = *box == *other ? FViewer->MainWindow() : *other;
    EXPECT_EQ(FSession->WindowName(mainWindow), ViewerTitle);
}

} // namespace
