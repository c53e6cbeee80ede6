// The password dialog: asks for the remote computer's password while a connection is set up.
//
// The main window's password callback fills in the host, empties the password box and shows the dialog;
// the dialog itself only gives the password box the focus and closes with OK (mrOk) or Cancel.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class VNCPasswordDlg;
}

class TVNCPasswordDlg : public QDialog {
    Q_OBJECT

  public:
    explicit TVNCPasswordDlg(QWidget* parent = nullptr);
    ~TVNCPasswordDlg() override;

    void FormShow();
    void FormActivate();
    void FormClose();

    std::unique_ptr<Ui::VNCPasswordDlg> ui;
    bool bFormShowDone = false;

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void done(int result) override;
};
