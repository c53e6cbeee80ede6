/*
 * Holds the forms' shared helpers: the version text, modal result mapping and screen centring.
 */
#include "ui/VornUtils.h"

#include "ui/AppForms.h"
#include "ui/frmVornVNCWnd.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

QString GetAppVersionInfo() {
    return QStringLiteral("2.00.01");
}

int ShowModal(QDialog* dialog) {
    return dialog->exec() == QDialog::Accepted ? mrOk : mrCancel;
}

void CenterOnScreen(QWidget* window) {
    // Before the main window exists, the primary screen is used; with no screen at all, the window
    // stays where it is.
    QScreen* screen =
        VornVNCWnd && VornVNCWnd->screen() ? VornVNCWnd->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    window->setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(), screen->availableGeometry()));
}
