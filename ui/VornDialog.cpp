/*
 * Wires Qt's show, activation and close events to the FormActivate and FormClose hooks, and
 * centres the dialog before each showing.
 */
#include "ui/VornDialog.h"

#include "ui/VornUtils.h"

#include <QEvent>

TVornDialog::TVornDialog(QWidget* parent) : QDialog(parent) {
    // A fixed-size dialog with a close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

void TVornDialog::showEvent(QShowEvent* event) {
    CenterOnScreen(this);
    QDialog::showEvent(event);
    FormActivate();
}

void TVornDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Losing activation also sends ActivationChange, so only gaining it counts.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TVornDialog::done(int result) {
    // Runs before Qt closes the dialog, whether it closes by accept, reject or done.
    FormClose();
    QDialog::done(result);
}
