#include "ui/AppForms.h"

#include "ui/frmAboutDlg.h"
#include "ui/frmConnectDlg.h"
#include "ui/frmSettingsDlg.h"
#include "ui/frmVNCLogWnd.h"
#include "ui/frmVNCPasswordDlg.h"
#include "ui/frmVornVNCWnd.h"

#include <QApplication>
#include <QFont>

TVornVNCWnd* VornVNCWnd = nullptr;
TConnectDlg* ConnectDlg = nullptr;
TVNCLogWnd* VNCLogWnd = nullptr;
TVNCPasswordDlg* VNCPasswordDlg = nullptr;
TSettingsDlg* SettingsDlg = nullptr;
TAboutDlg* AboutDlg = nullptr;

// The toolbar pictures live in this static library; its resources must be registered by hand.
static void InitResources() {
    Q_INIT_RESOURCE(icons);
}

void CreateForms() {
    InitResources();
    // Arial's metrics (Liberation Sans on Linux), for which the forms' fixed places and sizes are made.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    VornVNCWnd = new TVornVNCWnd;
    VornVNCWnd->FormCreate();
    // Dialogs belong to the main window so that the window manager keeps them above it.
    ConnectDlg = new TConnectDlg(VornVNCWnd->Session()->Engine(), VornVNCWnd->RecentHosts, VornVNCWnd);
    VNCLogWnd = new TVNCLogWnd(VornVNCWnd);
    VNCPasswordDlg = new TVNCPasswordDlg(VornVNCWnd);
    SettingsDlg = new TSettingsDlg(VornVNCWnd->Session(), VornVNCWnd);
    AboutDlg = new TAboutDlg(VornVNCWnd);
}

template <typename T> static void Release(T*& form) {
    delete form;
    form = nullptr;
}

void DestroyForms() {
    Release(AboutDlg);
    Release(SettingsDlg);
    Release(VNCPasswordDlg);
    Release(VNCLogWnd);
    Release(ConnectDlg);
    Release(VornVNCWnd);
}
