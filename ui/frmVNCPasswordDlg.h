// The password dialog: asks for the remote computer's password while a connection is set up.
//
// The main window's password callback fills in the host, empties the password box and shows the dialog;
// the dialog itself only gives the password box the focus and closes with OK (mrOk) or Cancel.
#pragma once

#include "ui/VornDialog.h"

#include <memory>
#include <optional>

namespace Ui {
class VNCPasswordDlg;
}

class TVNCPasswordDlg : public TVornDialog {
    Q_OBJECT

  public:
    explicit TVNCPasswordDlg(QWidget* parent = nullptr);
    ~TVNCPasswordDlg() override;

    void FormShow();
    // Shows or hides the user name box above the password box (for servers that ask for both); the
    // dialog grows by one row while it is shown.
    void ShowUserName(bool show);
    void FormActivate() override;
    void FormClose() override;
    // Asks modally for the password of `server` ("host:port"), and for a user name too when `userName`
    // is given (the box starts with it and it takes what was typed). Nothing when the user cancelled.
    std::optional<QString> Ask(const QString& server, QString* userName);

    std::unique_ptr<Ui::VNCPasswordDlg> ui;
    bool bFormShowDone = false;
};
