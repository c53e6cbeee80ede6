// The settings dialog. Its controls come with the command that uses them; for now it is an empty dialog.
#pragma once

#include "ui/VornDialog.h"

#include <memory>

namespace Ui {
class SettingsDlg;
}

class TSettingsDlg : public TVornDialog {
    Q_OBJECT

  public:
    explicit TSettingsDlg(QWidget* parent = nullptr);
    ~TSettingsDlg() override;

    std::unique_ptr<Ui::SettingsDlg> ui;
};
