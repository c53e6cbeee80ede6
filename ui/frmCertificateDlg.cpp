/*
 * Shows one untrusted server certificate and turns the user's button press into a TChoice.
 * SetCertificate fills the labels first. Ask then runs the dialog modally and returns the choice
 * that the button handlers stored in FChoice before accepting.
 */
#include "ui/frmCertificateDlg.h"

#include "ui_frmCertificateDlg.h"

TCertificateDlg::TCertificateDlg(QWidget* parent)
    : TVornDialog(parent), ui(std::make_unique<Ui::CertificateDlg>()) {
    ui->setupUi(this);
    connect(ui->cmdConnectOnce, &QPushButton::clicked, this, [this] {
        FChoice = TChoice::ConnectOnce;
        accept();
    });
    connect(ui->cmdAlwaysTrust, &QPushButton::clicked, this, [this] {
        FChoice = TChoice::AlwaysTrust;
        accept();
    });
    connect(ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TCertificateDlg::~TCertificateDlg() = default;

void TCertificateDlg::SetCertificate(const QString& server, const TTlsCertificateInfo& info, bool bChanged) {
    ui->lblMsg->setText(
        bChanged ? QStringLiteral("Warning: the certificate of %1 has changed since you chose to trust it "
                                  "always. Someone may be posing as the server.")
                       .arg(server)
                 : QStringLiteral("The certificate of %1 is not trusted.").arg(server));
    ui->lblReason->setText(info.Reason);
    ui->lblSubject->setText(info.Subject);
    ui->lblIssuer->setText(info.Issuer);
    ui->lblValidity->setText(
        QStringLiteral("%1 to %2")
            .arg(info.NotBefore.toString(Qt::ISODate), info.NotAfter.toString(Qt::ISODate)));
    ui->lblFingerprint->setText(info.Fingerprint);
}

TCertificateDlg::TChoice TCertificateDlg::Ask() {
    // Reset on each call: closing by Escape or the close box never sets FChoice, so it then
    // reports Cancel rather than an earlier answer.
    FChoice = TChoice::Cancel;
    // Cancel is the default and has the focus, so Return alone declines.
    ui->cmdCancel->setDefault(true);
    ui->cmdCancel->setFocus();
    exec();
    return FChoice;
}
