#include "ui/frmAboutDlg.h"

#include "ui_frmAboutDlg.h"

TAboutDlg::TAboutDlg(QWidget* parent) : TVornDialog(parent), ui(std::make_unique<Ui::AboutDlg>()) {
    ui->setupUi(this);
}

TAboutDlg::~TAboutDlg() = default;
