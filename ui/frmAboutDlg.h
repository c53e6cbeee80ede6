// The about dialog. Its controls come with the command that uses them; for now it is an empty dialog.
#pragma once

#include "ui/VornDialog.h"

#include <memory>

namespace Ui {
class AboutDlg;
}

class TAboutDlg : public TVornDialog {
    Q_OBJECT

  public:
    explicit TAboutDlg(QWidget* parent = nullptr);
    ~TAboutDlg() override;

    std::unique_ptr<Ui::AboutDlg> ui;
};
