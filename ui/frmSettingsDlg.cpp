#include "ui/frmSettingsDlg.h"

#include "ui_frmSettingsDlg.h"

#include "ui/VornUtils.h"

TSettingsDlg::TSettingsDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::SettingsDlg>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

TSettingsDlg::~TSettingsDlg() = default;

void TSettingsDlg::showEvent(QShowEvent* event) {
    CenterOnScreen(this);
    QDialog::showEvent(event);
}
