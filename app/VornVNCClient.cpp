// The viewer's entry: creates the forms, shows the main window and runs until it closes.
#include "ui/AppForms.h"
#include "ui/frmVornVNCWnd.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Names the settings folder (~/.config/VornVNC). No display name is set: Qt would append it to
    // every window title.
    QApplication::setApplicationName(QStringLiteral("VornVNC"));
    QApplication::setApplicationVersion(QStringLiteral(VORNVNC_VERSION));

    CreateForms();
    VornVNCWnd->show();
    const int result = app.exec();
    DestroyForms();
    return result;
}
