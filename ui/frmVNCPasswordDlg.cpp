#include "ui/frmVNCPasswordDlg.h"

#include "ui_frmVNCPasswordDlg.h"

#include "ui/VornUtils.h"

TVNCPasswordDlg::TVNCPasswordDlg(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::VNCPasswordDlg>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    connect(ui->cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TVNCPasswordDlg::~TVNCPasswordDlg() = default;

void TVNCPasswordDlg::showEvent(QShowEvent* event) {
    CenterOnScreen(this);
    QDialog::showEvent(event);
    FormActivate();
}

void TVNCPasswordDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TVNCPasswordDlg::done(int result) {
    FormClose();
    QDialog::done(result);
}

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
