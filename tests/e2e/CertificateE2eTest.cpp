// The server certificate dialog against TigerVNC's Xvnc with X509None and a test CA the viewer does not
// know, worked as a person works it: "Connect once" shows the desktop and leaves nothing behind,
// "Always trust" stores the certificate so that the next connect asks nothing, and a certificate other
// than the one trusted always brings a warning that Enter cancels. One Xvnc serves the whole suite;
// each test has its own X desktop, viewer and settings folder.
#include "tests/e2e/E2eFixture.h"
#include "tests/fakeserver/TestCertificates.h"
#include "tests/interop/TestServers.h"
#include "tests/interop/XwdImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr int WaitMs = 20000;
const std::string DialogTitle = "Server certificate";

class TCertificateE2eTest : public TViewerE2eTest {
  protected:
    static void SetUpTestSuite() {
        const std::vector<std::string> missing = MissingPrograms(TServerKind::Xvnc);
        if (!missing.empty()) {
            sSkipReason = "not installed: " + missing.front() + " (needed for Xvnc)";
            return;
        }
        FServerDir =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vornvnc-cert-XXXXXX"));
        const std::string dir = FServerDir->path().toStdString();
        FX509 = WriteX509Files(dir + "/x509");
        if (!FX509) {
            sSuiteProblem = "the certificate files could not be written in " + dir;
            return;
        }
        bool bPainted = false;
        const auto paint = [&](const std::vector<std::string>& displayEnv) {
            bPainted = RunProcess({PictureProgram, "root"}, {}, 30000, displayEnv).exitCode == 0;
        };
        std::string why;
        FServer = TTestServer::Start(
            {TServerKind::Xvnc, "", "X509None", FX509->certificateFile, FX509->keyFile}, dir, paint, &why);
        if (!FServer || !bPainted) {
            sSuiteProblem = FServer ? "the test picture could not be drawn" : "Xvnc did not start: " + why;
            FServerDir->setAutoRemove(false);
            return;
        }
        // Enough of the screen to tell the desktop from anything else, without resizing the window.
        QString error;
        const std::optional<QImage> screen = CaptureScreen(FServer->DisplayEnv(), &error);
        if (!screen) {
            sSuiteProblem = "no capture of Xvnc's screen: " + error.toStdString();
            return;
        }
        FScreenCorner = screen->copy(0, 0, std::min(screen->width(), 200), std::min(screen->height(), 150));
    }
    static void TearDownTestSuite() {
        FServer.reset();
        FServerDir.reset();
    }

    void SetUp() override {
        TViewerE2eTest::SetUp();
        if (IsSkipped()) return;
        if (!sSkipReason.empty()) GTEST_SKIP() << sSkipReason;
        ASSERT_TRUE(sSuiteProblem.empty()) << sSuiteProblem;
    }

    std::string ServerText() const { return "127.0.0.1:" + std::to_string(FServer->Port()); }
    std::string KnownCertificatesPath() const { return WorkPath("config/VornVNC/KnownCertificates.txt"); }
    std::optional<std::string> KnownCertificates() const {
        QFile file(QString::fromStdString(KnownCertificatesPath()));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return file.readAll().toStdString();
    }

    // Connects through the connect dialog and waits for the certificate dialog to have the focus.
    std::optional<TWindowId> ConnectUntilAsked() {
        if (!FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port())) return std::nullopt;
        const std::optional<TWindowId> dialog = FSession->WaitForWindow(ExactName(DialogTitle), WaitMs);
        if (!dialog) {
            ADD_FAILURE() << "the certificate dialog did not appear";
            return std::nullopt;
        }
        if (!FSession->WaitForFocus(*dialog, WaitMs)) {
            ADD_FAILURE() << "the certificate dialog did not get the keyboard focus";
            return std::nullopt;
        }
        return dialog;
    }
    // Presses the keys in the dialog and waits until it has closed.
    bool Answer(const TWindowId& dialog, const std::vector<std::string>& keys) {
        std::vector<std::string> command{"key", "--delay", "80"};
        command.insert(command.end(), keys.begin(), keys.end());
        return FSession->XDoTool(command) && FSession->WaitForWindowGone(dialog, WaitMs);
    }
    void ExpectDesktopShown(const QString& what) {
        ASSERT_TRUE(
            FViewer->WaitForCaption(std::string(ViewerTitle) + " - " + FServer->Desktop().name, WaitMs))
            << "caption: " << FViewer->Caption();
        ExpectPanelShows(FScreenCorner, what);
    }
    void Disconnect() {
        ASSERT_TRUE(FViewer->ClickDisconnect());
        ASSERT_TRUE(FViewer->WaitForCaption(ViewerTitle, WaitMs)) << "caption: " << FViewer->Caption();
    }
    // After a cancelled connect the window is idle and unconnected: the connect dialog opens at once.
    void ExpectNotConnected() {
        ASSERT_TRUE(FViewer->ClickConnect());
        const std::optional<TWindowId> connect = FSession->WaitForWindow(ExactName("Connect"), WaitMs);
        ASSERT_TRUE(connect) << "the connect dialog did not open";
        EXPECT_EQ(FViewer->Caption(), ViewerTitle);
        ASSERT_TRUE(FSession->WaitForFocus(*connect, WaitMs));
        ASSERT_TRUE(FSession->XDoTool({"key", "Escape"}));
        EXPECT_TRUE(FSession->WaitForWindowGone(*connect, WaitMs));
    }

    static inline std::unique_ptr<QTemporaryDir> FServerDir;
    static inline std::unique_ptr<TTestServer> FServer;
    static inline std::optional<TX509Files> FX509;
    static inline QImage FScreenCorner;
    static inline std::string sSkipReason, sSuiteProblem;
};

// The buttons are Connect once, Always trust and Cancel, in that order, and Cancel has the focus; the
// message takes it when it is clicked. From either, Tab goes round to the first button.

TEST_F(TCertificateE2eTest, ConnectOnceShowsTheDesktopStoresNothingAndTheNextConnectAsksAgain) {
    StartViewer();
    if (!FViewer) return;
    std::optional<TWindowId> dialog = ConnectUntilAsked();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(CopyMessageText(*dialog), "The certificate of " + ServerText() + " is not trusted.");
    ASSERT_TRUE(Answer(*dialog, {"Tab", "space"}));
    ExpectDesktopShown(QStringLiteral("desktop after connect once"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(KnownCertificatesPath())));

    Disconnect();
    dialog = ConnectUntilAsked();
    ASSERT_TRUE(dialog) << "the certificate was remembered";
    ASSERT_TRUE(Answer(*dialog, {"Escape"}));
    ExpectNotConnected();
}

TEST_F(TCertificateE2eTest, AlwaysTrustShowsTheDesktopAndTheNextConnectAsksNothing) {
    StartViewer();
    if (!FViewer) return;
    const std::optional<TWindowId> dialog = ConnectUntilAsked();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(Answer(*dialog, {"Tab", "Tab", "space"}));
    ExpectDesktopShown(QStringLiteral("desktop after always trust"));
    const std::string stored =
        "127.0.0.1 " + std::to_string(FServer->Port()) + ' ' + FX509->fingerprint + '\n';
    EXPECT_EQ(KnownCertificates(), stored);

    // Answering the certificate dialog is the only way past it: the desktop's caption proves none came.
    Disconnect();
    ASSERT_TRUE(FViewer->ConnectThroughDialog("127.0.0.1", FServer->Port()));
    ExpectDesktopShown(QStringLiteral("desktop on the next connect"));
    EXPECT_TRUE(FSession->VisibleWindows(ExactName(DialogTitle)).empty());
    EXPECT_EQ(KnownCertificates(), stored);
}

TEST_F(TCertificateE2eTest, ACertificateOtherThanTheOneTrustedAlwaysWarnsAndEnterCancels) {
    // Trusted always before the server got a new key: the fingerprint of another certificate for it.
    const fakerfb::TestCertificate before = fakerfb::makeServerCertificate(fakerfb::makeTestCa());
    const std::string stored = "127.0.0.1 " + std::to_string(FServer->Port()) + ' ' +
                               fakerfb::certificateFingerprint(before.certificatePem) + '\n';
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(KnownCertificatesPath())).path()));
    {
        QFile file(QString::fromStdString(KnownCertificatesPath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(stored.data(), qint64(stored.size())), qint64(stored.size()));
    }

    StartViewer();
    if (!FViewer) return;
    const std::optional<TWindowId> dialog = ConnectUntilAsked();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(CopyMessageText(*dialog), "Warning: the certificate of " + ServerText() +
                                            " has changed since you chose to trust it always. Someone may be "
                                            "posing as the server.");
    ASSERT_TRUE(Answer(*dialog, {"Return"}));
    ExpectNotConnected();
    EXPECT_EQ(KnownCertificates(), stored);
}

} // namespace
