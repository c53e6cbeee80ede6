#include "ui/frmAboutDlg.h"

#include "ui_frmAboutDlg.h"

#include "ui/VornUtils.h"

TAboutDlg::TAboutDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::AboutDlg>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

TAboutDlg::~TAboutDlg() = default;

void TAboutDlg::showEvent(QShowEvent* event) {
    CenterOnScreen(this);
    QDialog::showEvent(event);
}
