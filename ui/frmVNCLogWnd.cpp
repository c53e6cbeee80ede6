#include "ui/frmVNCLogWnd.h"

#include "ui_frmVNCLogWnd.h"

TVNCLogWnd::TVNCLogWnd(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::VNCLogWnd>()) {
    ui->setupUi(this);
    // A window of its own, not a child drawn inside the main window.
    setWindowFlag(Qt::Window);
}

TVNCLogWnd::~TVNCLogWnd() = default;
