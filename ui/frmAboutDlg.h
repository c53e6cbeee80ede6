// The about dialog. Its controls come with the command that uses them; for now it is an empty dialog.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDlg;
}

class TAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit TAboutDlg(QWidget* parent = nullptr);
    ~TAboutDlg() override;

    std::unique_ptr<Ui::AboutDlg> ui;

  protected:
    void showEvent(QShowEvent* event) override;
};
