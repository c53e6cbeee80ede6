#include "ui/frmSettingsDlg.h"

#include "ui_frmSettingsDlg.h"

TSettingsDlg::TSettingsDlg(QWidget* parent) : TVornDialog(parent), ui(std::make_unique<Ui::SettingsDlg>()) {
    ui->setupUi(this);
}

TSettingsDlg::~TSettingsDlg() = default;
