// The about dialog: the viewer's name, version, credits and where to read about the protocol.
//
// Every activation (each opening, each return from another window) writes the version line and, a
// quarter of a second later, plays the content's movement (ui/AboutAnimation.h) again.
#pragma once

#include "ui/VornDialog.h"

#include <memory>

class QTimer;
class TAboutAnimation;

namespace Ui {
class AboutDlg;
}

class TAboutDlg : public TVornDialog {
    Q_OBJECT

  public:
    explicit TAboutDlg(QWidget* parent = nullptr);
    ~TAboutDlg() override;

    void FormActivate() override;
    void FormClose() override;
    void tmrGoAnimTimer();

    std::unique_ptr<Ui::AboutDlg> ui;
    // Single-shot: runs only between an activation and the start of the movement.
    QTimer* tmrGoAnim;
    TAboutAnimation* ContentAnim;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};
