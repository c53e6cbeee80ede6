// Encryption in the window: the certificate dialog (Cancel by default; "Connect once", "Always trust"
// and the warning for a changed certificate) through the window's connect against the scripted server
// speaking TLS, the store of trusted certificates, and the password dialog's user name box.
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/TestCertificates.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AppForms.h"
#include "ui/KnownCertificates.h"
#include "ui/VornUtils.h"
#include "ui/frmCertificateDlg.h"
#include "ui/frmVNCPasswordDlg.h"
#include "ui/frmVornVNCWnd.h"
#include "ui_frmCertificateDlg.h"
#include "ui_frmVNCPasswordDlg.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace fakerfb;
using uitest::FormsTest;
using uitest::WhenModal;

// The store's file sits in a subdirectory that does not exist yet, so the first Remember must
// create it; Find on the empty store yields nothing that tests true.
TEST(KnownCertificates, KeepsOneFingerprintPerHostAndPort) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sub/KnownCertificates.txt"));
    TKnownCertificates known(file);
    EXPECT_FALSE(known.Find(QStringLiteral("host"), 5900));
    ASSERT_TRUE(known.Remember(QStringLiteral("host"), 5900, QStringLiteral("AA:BB")));
    ASSERT_TRUE(known.Remember(QStringLiteral("host"), 5901, QStringLiteral("CC:DD")));
    // A second Remember for the same host and port replaces the fingerprint instead of adding an
    // entry; the file read below shows the replacement written after the untouched 5901 entry.
    ASSERT_TRUE(known.Remember(QStringLiteral("host"), 5900, QStringLiteral("EE:FF"))); // replaces

    // A second instance on the same file shows the entries were written to disk, not only kept in
    // memory.
    const TKnownCertificates reread(file);
    EXPECT_EQ(reread.Find(QStringLiteral("host"), 5900), QStringLiteral("EE:FF"));
    EXPECT_EQ(reread.Find(QStringLiteral("host"), 5901), QStringLiteral("CC:DD"));
    EXPECT_FALSE(reread.Find(QStringLiteral("other"), 5900));
    QFile text(file);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    // One line per entry: host, port and fingerprint separated by single spaces, each line ended
    // by a newline.
    EXPECT_EQ(text.readAll(), QByteArray("host 5901 CC:DD\nhost 5900 EE:FF\n"));
}

TEST(PasswordDlg, TheUserNameBoxIsHiddenUnlessAskedForAndTakesTheFocusWhenEmpty) {
    TVNCPasswordDlg dlg;
    // The plain size and the password box position are taken before ShowUserName, so hiding the
    // box again can be checked against them exactly.
    const QSize plain = dlg.size();
    const QPoint passwordAt = dlg.ui->txtPassword->pos();
    EXPECT_FALSE(dlg.ui->txtUser->isVisibleTo(&dlg));

    dlg.ShowUserName(true);
    EXPECT_TRUE(dlg.ui->txtUser->isVisibleTo(&dlg));
    EXPECT_GT(dlg.ui->txtPassword->y(), dlg.ui->txtUser->y());
    EXPECT_GT(dlg.height(), plain.height());
    // WhenModal must be set before ShowModal, which blocks until the dialog closes; the empty user
    // name box takes the focus, Tab moves it to the password box, and reject closes the dialog
    // while keeping the typed text.
    WhenModal([&](QWidget*) {
        EXPECT_EQ(dlg.focusWidget(), dlg.ui->txtUser);
        QTest::keyClicks(dlg.focusWidget(), QStringLiteral("alice"));
        QTest::keyClick(dlg.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(dlg.focusWidget(), dlg.ui->txtPassword);
        dlg.reject();
    });
    ShowModal(&dlg);
    EXPECT_EQ(dlg.ui->txtUser->text(), QStringLiteral("alice"));

    // Hiding the box must give back exactly the plain size and password position, not merely a
    // smaller dialog.
    dlg.ShowUserName(false);
    EXPECT_FALSE(dlg.ui->txtUser->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.size(), plain);
    EXPECT_EQ(dlg.ui->txtPassword->pos(), passwordAt);
}

// The window against a server with a self-signed certificate, which nothing on this machine trusts.
class CertificateDlgTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        // The default trust file is removed before and after each test, so a fingerprint
        // remembered by one test cannot silence the dialog in another.
        QFile::remove(TKnownCertificates::DefaultFilePath());
    }
    void TearDown() override {
        QFile::remove(TKnownCertificates::DefaultFilePath());
        FormsTest::TearDown();
    }

    // Connects the window to a fresh server with this certificate; `answer` handles the certificate
    // dialog, when one is expected.
    // With `stored`, that fingerprint is trusted always for the server first.
    bool ConnectTo(const TestCertificate& certificate, std::function<void(TCertificateDlg*)> answer,
                   const std::optional<QString>& stored = std::nullopt) {
        server = std::make_unique<FakeRfbServer>();
        if (stored) {
            EXPECT_TRUE(TKnownCertificates().Remember(QStringLiteral("127.0.0.1"), server->port(), *stored));
        }
        // VeNCrypt with TLS carrying this certificate and key, so the window's connect has to
        // judge the certificate.
        HandshakeOptions o;
        o.security = SecurityKind::VeNCrypt;
        o.veNCryptSubtype = kVeNCryptX509None;
        o.tls = TlsServerOptions{certificate.certificatePem, certificate.keyPem};
        server->scriptHandshake(o);
        // Reset on each call so the flag reports only the dialog of this connect.
        bDialogShown = false;
        // The connect dialog gets the server's port; the next modal window goes to the callback,
        // and the flag is set only when that window is a certificate dialog.
        if (answer)
            uitest::AnswerConnectDialog(server->port(), [this, answer](QWidget* modal) {
                auto* dialog = qobject_cast<TCertificateDlg*>(modal);
                bDialogShown = dialog != nullptr;
                if (dialog) answer(dialog);
            });
        else
            uitest::AnswerConnectDialog(server->port());
        // cmdConnectClick returns once the whole modal sequence has ended; the state is read
        // before disconnecting, so every call leaves the window disconnected for the next.
        VornVNCWnd->cmdConnectClick();
        const bool connected = VornVNCWnd->Session()->Engine()->Connected();
        VornVNCWnd->cmdDisconnectClick();
        return connected;
    }

    std::unique_ptr<FakeRfbServer> server;
    bool bDialogShown = false;
};

TEST_F(CertificateDlgTest, CancelIsTheDefaultConnectOnceAsksAgainAlwaysTrustDoesNot) {
    const TestCertificate certificate = makeSelfSignedServerCertificate();
    const QString fingerprint = QString::fromStdString(certificateFingerprint(certificate.certificatePem));

    // Return takes the default: Cancel. The dialog shows why, whose and the fingerprint.
    EXPECT_FALSE(ConnectTo(certificate, [&](TCertificateDlg* dialog) {
        EXPECT_EQ(dialog->ui->lblReason->text(), QStringLiteral("The certificate is self-signed"));
        EXPECT_EQ(dialog->ui->lblSubject->text(), QStringLiteral("CN=VornVNC test server"));
        EXPECT_EQ(dialog->ui->lblFingerprint->text(), fingerprint);
        EXPECT_FALSE(dialog->ui->lblMsg->text().contains(QStringLiteral("changed")));
        QTest::keyClick(dialog, Qt::Key_Return);
    }));
    EXPECT_TRUE(bDialogShown);

    // Connect once succeeds but stores nothing, so a later connect shows the dialog again.
    EXPECT_TRUE(ConnectTo(certificate, [](TCertificateDlg* dialog) { dialog->ui->cmdConnectOnce->click(); }));
    EXPECT_TRUE(bDialogShown);
    EXPECT_FALSE(TKnownCertificates().Find(QStringLiteral("127.0.0.1"), server->port()));

    // Always trust stores the shown fingerprint under the host and this server's port.
    EXPECT_TRUE(ConnectTo(certificate, [](TCertificateDlg* dialog) { dialog->ui->cmdAlwaysTrust->click(); }));
    EXPECT_EQ(TKnownCertificates().Find(QStringLiteral("127.0.0.1"), server->port()), fingerprint);
}

TEST_F(CertificateDlgTest, AStoredCertificateIsTakenSilentlyAndAChangedOneWarnsWithCancelAsDefault) {
    const TestCertificate trusted = makeSelfSignedServerCertificate();
    const QString fingerprint = QString::fromStdString(certificateFingerprint(trusted.certificatePem));

    // With the matching fingerprint stored and no answer given, the connect succeeds with no
    // dialog.
    EXPECT_TRUE(ConnectTo(trusted, {}, fingerprint));
    EXPECT_FALSE(bDialogShown);

    // A freshly made certificate differs from the one stored, so the dialog warns that it has
    // changed; Return cancels.
    EXPECT_FALSE(ConnectTo(
        makeSelfSignedServerCertificate(),
        [](TCertificateDlg* dialog) {
            EXPECT_TRUE(dialog->ui->lblMsg->text().contains(QStringLiteral("has changed")));
            QTest::keyClick(dialog, Qt::Key_Return);
        },
        fingerprint));
    EXPECT_TRUE(bDialogShown);
    // Cancel keeps the certificate trusted before.
    EXPECT_EQ(TKnownCertificates().Find(QStringLiteral("127.0.0.1"), server->port()), fingerprint);
}

} // namespace
