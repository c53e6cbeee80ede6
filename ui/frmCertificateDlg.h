// The dialog about a server certificate that is not trusted: why, whose, by whom, how long and its
// SHA-256 fingerprint, with "Connect once", "Always trust" and "Cancel" (the default). For a server
// whose certificate the user trusted always and that now shows another one, it warns of the change.
#pragma once

#include "engine/TlsStream.h"
#include "ui/VornDialog.h"

#include <memory>

namespace Ui {
class CertificateDlg;
}

class TCertificateDlg : public TVornDialog {
    Q_OBJECT

  public:
    enum class TChoice { Cancel, ConnectOnce, AlwaysTrust };

    explicit TCertificateDlg(QWidget* parent = nullptr);
    ~TCertificateDlg() override;

    // Fills the dialog; bChanged when another certificate was trusted always for this server.
    void SetCertificate(const QString& server, const TTlsCertificateInfo& info, bool bChanged);
    // Shows the dialog and waits for the user's choice.
    TChoice Ask();

    std::unique_ptr<Ui::CertificateDlg> ui;

  private:
    TChoice FChoice = TChoice::Cancel;
};
