#include "ui/frmAboutDlg.h"

#include "ui_frmAboutDlg.h"

#include "ui/AboutAnimation.h"
#include "ui/VornUtils.h"

#include <QFont>
#include <QKeyEvent>
#include <QTimer>

namespace {

constexpr int kAnimDelayMs = 250;

const QColor kSteelBlue(0x46, 0x82, 0xB4);

// White text on steel blue. A style sheet, not a palette: the main window's style sheet, which its
// dialogs inherit, would override a palette. (The link carries its own colour in the form: a label takes
// its links' colour from the application's palette.)
QString SteelBlueStyle() {
    return QStringLiteral("QDialog#AboutDlg { background-color: %1; } QLabel { color: white; }")
        .arg(kSteelBlue.name());
}

QFont PixelFont(QFont font, int pixelSize, bool bold = false) {
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

TAboutDlg::TAboutDlg(QWidget* parent)
    : TVornDialog(parent), ui(std::make_unique<Ui::AboutDlg>()), tmrGoAnim(new QTimer(this)) {
    ui->setupUi(this);
    setStyleSheet(SteelBlueStyle());
    // Font sizes in pixels, as the application font's.
    ui->lblVornVNCViewer->setFont(PixelFont(font(), 26, true));
    const QFont arial14 = PixelFont(QFont(QStringLiteral("Liberation Sans")), 14);
    ui->lblMsg1->setFont(arial14);
    ui->lblMsg2->setFont(arial14);
    ContentAnim = new TAboutAnimation(ui->ScaleRoot, kSteelBlue, this);

    tmrGoAnim->setSingleShot(true);
    tmrGoAnim->setInterval(kAnimDelayMs);
    connect(tmrGoAnim, &QTimer::timeout, this, &TAboutDlg::tmrGoAnimTimer);
    connect(ui->cmdOK, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutDlg::~TAboutDlg() = default;

void TAboutDlg::FormActivate() {
    ui->lblVersion->setText(QStringLiteral("Version ") + GetAppVersionInfo());
    tmrGoAnim->start();
}

void TAboutDlg::tmrGoAnimTimer() {
    tmrGoAnim->stop();
    ContentAnim->Play();
}

void TAboutDlg::FormClose() {
    // The next opening starts with the content in place, whatever state this one left it in.
    tmrGoAnim->stop();
    ContentAnim->Stop();
}

void TAboutDlg::keyPressEvent(QKeyEvent* event) {
    // OK is the cancel button too: Escape presses it, so it closes with OK as Return does.
    if (event->matches(QKeySequence::Cancel)) {
        ui->cmdOK->click();
        return;
    }
    TVornDialog::keyPressEvent(event);
}
