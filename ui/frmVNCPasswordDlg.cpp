#include "ui/frmVNCPasswordDlg.h"

#include "ui_frmVNCPasswordDlg.h"

#include "ui/VornUtils.h"

TVNCPasswordDlg::TVNCPasswordDlg(QWidget* parent)
    : TVornDialog(parent), ui(std::make_unique<Ui::VNCPasswordDlg>()) {
    ui->setupUi(this);
    connect(ui->cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TVNCPasswordDlg::~TVNCPasswordDlg() = default;

void TVNCPasswordDlg::FormActivate() {
    if (!bFormShowDone) FormShow();
}

void TVNCPasswordDlg::FormShow() {
    ui->txtPassword->setFocus();
    bFormShowDone = true;
}

void TVNCPasswordDlg::FormClose() {
    bFormShowDone = false;
}
