// The base of the viewer's dialogs: centred on the screen at every opening, with the two handlers a
// dialog that prepares itself at each opening needs.
//
// FormActivate runs whenever the dialog is shown or becomes the active window; a dialog guards its own
// preparation with a flag that FormClose, run when the dialog closes in any way, resets. So the
// preparation runs once per opening, however often the dialog is activated in between (after a pop-up
// menu, after switching applications).
#pragma once

#include <QDialog>

class TVornDialog : public QDialog {
    Q_OBJECT

  public:
    explicit TVornDialog(QWidget* parent = nullptr);

    virtual void FormActivate() {}
    virtual void FormClose() {}

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void done(int result) override;
};
