#include "ui/frmSettingsDlg.h"

#include "ui_frmSettingsDlg.h"

#include "engine/FrameUpdateThrd.h"
#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "ui/AppForms.h"
#include "ui/ConnectionLog.h"
#include "ui/VornUtils.h"
#include "ui/frmVornVNCWnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>

#include <exception>

namespace {

// Runs one engine call on the connection. A connection that breaks under it is left to the frame
// thread, whose next update fails and ends it, as everywhere else in the window.
template <typename EngineCall> void LeaveConnectionErrorsToFrameThread(EngineCall&& call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

// The level lists: the first entry is "none" (-1), then the levels 0 to 9.
constexpr int LevelCount = 10;

void FillLevelList(QComboBox* list, const QString& none, const QString& lowest, const QString& highest) {
    list->addItem(none);
    for (int level = 0; level < LevelCount; ++level) {
        QString text = QString::number(level);
        if (level == 0) text += QStringLiteral(" (%1)").arg(lowest);
        if (level == LevelCount - 1) text += QStringLiteral(" (%1)").arg(highest);
        list->addItem(text);
    }
}

int LevelOfEntry(int index) {
    return index - 1;
}

int EntryOfLevel(int level) {
    return level + 1;
}

} // namespace

TSettingsDlg::TSettingsDlg(QWidget* parent) : TVornDialog(parent), ui(std::make_unique<Ui::SettingsDlg>()) {
    ui->setupUi(this);
    // The listed pointer styles come first in the table, so an entry's index is its setting value; the
    // one style without a caption is not listed.
    for (const TCursorStyle& style : TVNCRegSettings::CursorStyles)
        if (style.sCaption) ui->cboCursor->addItem(QString::fromLatin1(style.sCaption));
    // After the styles, so that their indices stay their setting values.
    ui->cboCursor->addItem(QString::fromUtf8(RemotePointerCaption));
    FillLevelList(ui->cboJPEGQuality, QStringLiteral("Lossless"), QStringLiteral("smallest"),
                  QStringLiteral("best"));
    FillLevelList(ui->cboCompressLevel, QStringLiteral("Default"), QStringLiteral("fastest"),
                  QStringLiteral("smallest"));
    connect(ui->cmdOK, &QPushButton::clicked, this, &TSettingsDlg::cmdOKClick);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->cmdBrowseCAFile, &QPushButton::clicked, this, &TSettingsDlg::cmdBrowseCAFileClick);
    // The UTF-8 path only matters while the clipboard is shared at all.
    connect(ui->chkShareClipboard, &QCheckBox::toggled, ui->chkUnicodeClipboard, &QWidget::setEnabled);
}

TSettingsDlg::~TSettingsDlg() = default;

int TSettingsDlg::RemotePointerEntry() const {
    return ui->cboCursor->count() - 1;
}

void TSettingsDlg::FormActivate() {
    // Later activations of the same opening (after the drop-down list, a message box or switching
    // applications) must keep what the user has changed so far.
    if (!bFormShowDone) FormShow();
}

void TSettingsDlg::FormClose() {
    bFormShowDone = false;
}

void TSettingsDlg::FormShow() {
    const TVNCRegSettings* settings = VornVNCWnd->regSettings;
    ui->chkCopyRect->setChecked(settings->EncCopyRect());
    ui->chkRRE->setChecked(settings->EncRRE());
    ui->chkHextile->setChecked(settings->EncHextile());
    ui->chkTight->setChecked(settings->EncTight());
    ui->chkZRLE->setChecked(settings->EncZRLE());
    ui->cboJPEGQuality->setCurrentIndex(EntryOfLevel(settings->JPEGQuality()));
    ui->cboCompressLevel->setCurrentIndex(EntryOfLevel(settings->CompressLevel()));
    ui->chkDesktopResize->setChecked(settings->DesktopResize());
    if (settings->TrueColor())
        ui->optTrueColor->setChecked(true);
    else
        ui->opt256Color->setChecked(true);
    ui->trkFPS->setValue(settings->TargetFPS());
    ui->chkShareClipboard->setChecked(settings->SharedClipboard());
    ui->chkUnicodeClipboard->setChecked(settings->UnicodeClipboard());
    ui->chkUnicodeClipboard->setEnabled(settings->SharedClipboard());
    ui->chkResizeRemote->setChecked(settings->ResizeRemote());
    ui->chkFullScreenAllMonitors->setChecked(settings->FullScreenAllMonitors());
    ui->chkContinuousUpdates->setChecked(settings->ContinuousUpdates());
    ui->chkAutoReconnect->setChecked(settings->AutoReconnect());
    ui->chkOnlyEncrypted->setChecked(settings->OnlyEncrypted());
    ui->txtCAFile->setText(settings->CAFile());
    // The style without an entry selects nothing.
    if (settings->RemoteCursor())
        ui->cboCursor->setCurrentIndex(RemotePointerEntry());
    else
        ui->cboCursor->setCurrentIndex(settings->Cursor() < RemotePointerEntry() ? settings->Cursor() : -1);
    bFormShowDone = true;
}

void TSettingsDlg::StoreControls(TVNCRegSettings* settings) const {
    settings->SetEncCopyRect(ui->chkCopyRect->isChecked());
    settings->SetEncRRE(ui->chkRRE->isChecked());
    settings->SetEncHextile(ui->chkHextile->isChecked());
    settings->SetEncTight(ui->chkTight->isChecked());
    settings->SetEncZRLE(ui->chkZRLE->isChecked());
    settings->SetJPEGQuality(LevelOfEntry(ui->cboJPEGQuality->currentIndex()));
    settings->SetCompressLevel(LevelOfEntry(ui->cboCompressLevel->currentIndex()));
    settings->SetDesktopResize(ui->chkDesktopResize->isChecked());
    settings->SetTrueColor(ui->optTrueColor->isChecked());
    // The spin box holds whole frame rates only: nothing to truncate.
    settings->SetTargetFPS(ui->trkFPS->value());
    settings->SetSharedClipboard(ui->chkShareClipboard->isChecked());
    settings->SetUnicodeClipboard(ui->chkUnicodeClipboard->isChecked());
    settings->SetResizeRemote(ui->chkResizeRemote->isChecked());
    settings->SetFullScreenAllMonitors(ui->chkFullScreenAllMonitors->isChecked());
    settings->SetContinuousUpdates(ui->chkContinuousUpdates->isChecked());
    settings->SetAutoReconnect(ui->chkAutoReconnect->isChecked());
    settings->SetOnlyEncrypted(ui->chkOnlyEncrypted->isChecked());
    settings->SetCAFile(ui->txtCAFile->text().trimmed());
    // The remote pointer keeps the style, for when it is chosen again. -1 when no entry is selected,
    // which the setter ignores: an unlisted style is kept.
    const bool remote = ui->cboCursor->currentIndex() == RemotePointerEntry();
    settings->SetRemoteCursor(remote);
    if (!remote) settings->SetCursor(ui->cboCursor->currentIndex());
}

void TSettingsDlg::cmdOKClick() {
    TVNCRegSettings* settings = VornVNCWnd->regSettings;
    StoreControls(settings);
    if (!settings->WriteSettings()) {
        // The dialog stays open with the user's choices, to try again or cancel; nothing is applied.
        QMessageBox::warning(this, AppTitle, settings->TakeFileError());
        return;
    }
    VornVNCWnd->ApplyCursorSetting(settings->Cursor());
    VornVNCWnd->ApplyRemoteCursorSetting(settings->RemoteCursor());
    if (VornVNCWnd->vncCli->Connected()) ApplyToConnection();
    done(QDialog::Accepted);
}

void TSettingsDlg::cmdBrowseCAFileClick() {
    const QString current = ui->txtCAFile->text().trimmed();
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("CA File"), current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
        QStringLiteral("Certificates (*.pem *.crt *.cer);;All Files (*)"));
    if (!chosen.isEmpty()) ui->txtCAFile->setText(chosen);
}

void TSettingsDlg::ApplyToConnection() {
    TVNCProto* engine = VornVNCWnd->vncCli;
    VornVNCWnd->CopyOptionsToEngine();
    LeaveConnectionErrorsToFrameThread([engine] {
        if (engine->SetEncodings()) LogConnection(EncodingsSentText(*engine));
    });
    if (engine->TrueColor() != engine->Options().TrueColour) SwitchPixelFormat();
    if (TFrameUpdateThrd* thread = VornVNCWnd->FrameUpd)
        thread->iTargetFrameIntervalMS = quint32(1000 / engine->Options().TargetFPS);
}

void TSettingsDlg::SwitchPixelFormat() {
    TVNCProto* engine = VornVNCWnd->vncCli;
    TFrameUpdateThrd* thread = VornVNCWnd->FrameUpd;
    if (thread) {
        thread->Suspend();
        // A plain sleep, not a local event loop: that loop would run the window's timers (the clipboard
        // poll writes to the server), input and a second OK, all using the connection between the old
        // format and the new one. The user interface waits with it, briefly.
        QThread::msleep(PixelFormatSettleMS);
    }
    engine->SetTrueColor(engine->Options().TrueColour);
    LeaveConnectionErrorsToFrameThread([engine] { engine->EmptyReceiveBuffer(); });
    LeaveConnectionErrorsToFrameThread([engine] {
        if (engine->SetPixelFormat()) LogConnection(PixelFormatSentText(engine->TrueColor()));
    });
    if (thread) {
        // Everything the old format showed is redrawn by the next pass, whatever happened above; a
        // broken connection then ends the thread.
        thread->bRefresh = true;
        thread->Resume();
    }
}
