#include "ui/frmVNCPasswordDlg.h"

#include "ui_frmVNCPasswordDlg.h"

#include "ui/VornUtils.h"

TVNCPasswordDlg::TVNCPasswordDlg(QWidget* parent)
    : TVornDialog(parent), ui(std::make_unique<Ui::VNCPasswordDlg>()) {
    ui->setupUi(this);
    connect(ui->cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The user name box comes before the password box when it is shown.
    setTabOrder(ui->txtUser, ui->txtPassword);
}

TVNCPasswordDlg::~TVNCPasswordDlg() = default;

namespace {
// The distance between the user name row and the password row.
constexpr int UserRowHeight = 28;
} // namespace

void TVNCPasswordDlg::FormActivate() {
    if (!bFormShowDone) FormShow();
}

void TVNCPasswordDlg::ShowUserName(bool show) {
    if (ui->txtUser->isVisibleTo(this) == show) return;
    const int shift = show ? UserRowHeight : -UserRowHeight;
    ui->lblUserTitle->setVisible(show);
    ui->txtUser->setVisible(show);
    for (QWidget* below :
         {static_cast<QWidget*>(ui->lblPasswordTitle), static_cast<QWidget*>(ui->txtPassword),
          static_cast<QWidget*>(ui->cmdOK), static_cast<QWidget*>(ui->cmdCancel)})
        below->move(below->x(), below->y() + shift);
    setFixedHeight(height() + shift);
}

void TVNCPasswordDlg::FormShow() {
    // The first empty box takes the focus: the user name when it is asked and not known yet.
    if (ui->txtUser->isVisibleTo(this) && ui->txtUser->text().isEmpty())
        ui->txtUser->setFocus();
    else
        ui->txtPassword->setFocus();
    bFormShowDone = true;
}

void TVNCPasswordDlg::FormClose() {
    bFormShowDone = false;
}

std::optional<QString> TVNCPasswordDlg::Ask(const QString& server, QString* userName) {
    ui->lblHostPort->setText(server);
    if (userName) {
        ShowUserName(true);
        ui->txtUser->setText(*userName);
    }
    ui->txtPassword->clear();
    const bool ok = ShowModal(this) == mrOk;
    if (userName) ShowUserName(false);
    if (!ok) return std::nullopt;
    if (userName) *userName = ui->txtUser->text();
    const QString password = ui->txtPassword->text();
    // The password is not kept in the box once it has been handed over.
    ui->txtPassword->clear();
    return password;
}
