// Small helpers shared by the viewer's forms.
#pragma once

#include <QString>

class QDialog;
class QWidget;

// The application's title: the main window's caption, alone or before " - " and the desktop name.
inline const QString AppTitle = QStringLiteral("Vorn VNC Viewer");

// The viewer's version, as the about dialog shows it.
QString GetAppVersionInfo();

// Results of a modal dialog as callers test them: OK, or Cancel for every other way of closing.
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// Runs the dialog modally and returns mrOk when it was accepted, mrCancel otherwise (Cancel, Escape, the
// close box).
int ShowModal(QDialog* dialog);

// Moves a window to the centre of the screen that shows the main window (the primary screen when
// there is none yet).
void CenterOnScreen(QWidget* window);
