#include "ui/frmVornVNCWnd.h"

#include "ui_frmVornVNCWnd.h"

#include "engine/VNCProto.h"
#include "settings/RecentHosts.h"
#include "settings/RegSettings.h"
#include "ui/AppForms.h"
#include "ui/AutoReconnect.h"
#include "ui/ConnectionLog.h"
#include "ui/FullScreenArea.h"
#include "ui/KeyTable.h"
#include "ui/ReconnectOffer.h"
#include "ui/ReflectionEffect.h"
#include "ui/RemoteResize.h"
#include "ui/Screenshot.h"
#include "ui/ThroughputMeter.h"
#include "ui/VornUtils.h"
#include "ui/frmAboutDlg.h"
#include "ui/frmCertificateDlg.h"
#include "ui/frmConnectDlg.h"
#include "ui/frmSettingsDlg.h"
#include "ui/frmVNCPasswordDlg.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

constexpr int RightToolbarWidth = 76;

// Timer intervals.
constexpr int FullScreenBarStepMS = 20;
// The pointer this close to the top of the remote desktop calls the full-screen bar.
constexpr qreal FullScreenBarTriggerY = 3.0;

} // namespace

TVornVNCWnd::TVornVNCWnd(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::VornVNCWnd>()) {
    ui->setupUi(this);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x34, 0x34, 0x34));
    setPalette(dark);
    setAutoFillBackground(true);
    // The dark look of the toolbar, the scroll box and the full-screen bar.
    QFile style(QStringLiteral(":/icons/window.qss"));
    if (style.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(style.readAll()));
    setWindowIcon(QIcon(QStringLiteral(":/icons/vornvnc.svg")));

    // The keyboard stays with the window, whatever was clicked, so that every key reaches the server.
    for (QWidget* child : findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);

    fxToolbarReflection = new TReflectionEffect(this);
    fxToolbarReflection->SetOpacity(0.5);
    fxToolbarReflection->SetOffset(0);
    fxToolbarReflection->SetLength(0.5);
    ui->tbrMain->setGraphicsEffect(fxToolbarReflection);
    // The reflection falls on the scroll box below; the toolbar must be painted above it.
    ui->tbrMain->raise();

    tmrShowFSPanel = new QTimer(this);
    tmrShowFSPanel->setInterval(FullScreenBarStepMS);
    connect(tmrShowFSPanel, &QTimer::timeout, this, &TVornVNCWnd::tmrShowFSPanelTimer);
    tmrHideFSPanel = new QTimer(this);
    tmrHideFSPanel->setInterval(FullScreenBarStepMS);
    connect(tmrHideFSPanel, &QTimer::timeout, this, &TVornVNCWnd::tmrHideFSPanelTimer);

    connect(ui->cmdConnect, &QToolButton::clicked, this, &TVornVNCWnd::cmdConnectClick);
    connect(ui->cmdDisconnect, &QToolButton::clicked, this, &TVornVNCWnd::cmdDisconnectClick);
    connect(ui->cmdSettings, &QToolButton::clicked, this, &TVornVNCWnd::cmdSettingsClick);
    connect(ui->cmdAbout, &QToolButton::clicked, this, &TVornVNCWnd::cmdAboutClick);
    connect(ui->cmdFullScreen, &QToolButton::clicked, this, &TVornVNCWnd::cmdFullScreenClick);
    connect(ui->cmdScreenshot, &QToolButton::clicked, this, &TVornVNCWnd::cmdScreenshotClick);
    connect(ui->cmdScaleToWindow, &QToolButton::clicked, this, &TVornVNCWnd::cmdScaleToWindowClick);
    connect(ui->cmdMinimize, &QToolButton::clicked, this, &TVornVNCWnd::cmdMinimizeClick);
    connect(ui->cmdRestore, &QToolButton::clicked, this, &TVornVNCWnd::cmdRestoreClick);
    connect(ui->cmdClose, &QToolButton::clicked, this, &TVornVNCWnd::cmdCloseClick);
    connect(ui->pnlClient, &TClientPanel::PointerMoved, this, &TVornVNCWnd::FullScreenBarTrigger);

    FReconnectOffer = new TReconnectOffer(this);
    connect(FReconnectOffer, &TReconnectOffer::ReconnectClicked, this, [this] { FSession->ReconnectOnce(); });
    FRemoteResize = new TRemoteResize(
        [this](QSize size) { return FSession && FSession->RequestDesktopSize(size); }, this);
}

TVornVNCWnd::~TVornVNCWnd() {
    FormDestroy();
}

void TVornVNCWnd::FormCreate() {
    regSettings = new TVNCRegSettings;
    regSettings->ReadSettings();
    RecentHosts = new TRecentHosts;
    RecentHosts->Load();
    FSession = new TVNCSession(*regSettings, this);
    FSession->SetPrompts(this);
    FSession->SetDrawTarget(ui->pnlClient);
    ConnectSession();
    ShowCaption(QString(), QString());
    ApplyCursorSetting(regSettings->Cursor());
    ApplyRemoteCursorSetting(regSettings->RemoteCursor());
    ApplyScaleToWindowSetting(regSettings->ScaleToWindow());
    ui->pnlClient->SetEngine(Engine());
}

void TVornVNCWnd::ConnectSession() {
    TVNCSession* session = FSession;
    connect(session, &TVNCSession::Log, this, &LogConnection);
    connect(session, &TVNCSession::ErrorToShow, this,
            [this](const QString& message) { QMessageBox::information(this, AppTitle, message); });
    connect(session, &TVNCSession::CaptionChanged, this, &TVornVNCWnd::ShowCaption);
    connect(session, &TVNCSession::Connected, this, &TVornVNCWnd::SessionConnected);
    connect(session, &TVNCSession::Disconnected, this, &TVornVNCWnd::SessionDisconnected);
    connect(session, &TVNCSession::RemotePointerForgotten, ui->pnlClient,
            &TClientPanel::ForgetRemotePointerShape);
    connect(session, &TVNCSession::ReconnectOffered, FReconnectOffer, &TReconnectOffer::Offer);
    connect(session, &TVNCSession::ReconnectOfferWithdrawn, FReconnectOffer, &QWidget::hide);
    connect(session, &TVNCSession::ReconnectStatusChanged, this, &TVornVNCWnd::ShowReconnectStatus);
    connect(session, &TVNCSession::RatesMeasured, this, &TVornVNCWnd::ShowRates);
    connect(session, &TVNCSession::SettingsApplied, this, [this] {
        ApplyCursorSetting(regSettings->Cursor());
        ApplyRemoteCursorSetting(regSettings->RemoteCursor());
    });
    connect(session, &TVNCSession::BellRang, this, [] { QApplication::beep(); });
    connect(session, &TVNCSession::PointerShapeChanged, ui->pnlClient, &TClientPanel::SetRemotePointerShape);
    // The scroll box follows the panel's size, in a window and in full screen alike.
    connect(session, &TVNCSession::DesktopSizeChanged, ui->pnlClient, &TClientPanel::SetFrameBufferSize);
    connect(session, &TVNCSession::DesktopNameChanged, this, [this](const QString& name) {
        if (ui->pnlFullScreenBar->isVisible()) ui->lblDesktop->setText(name);
    });
    connect(session, &TVNCSession::ScreensListed, this, [this] {
        if (regSettings->ResizeRemote()) FRemoteResize->ServerListedScreens(ViewSizeInDevicePixels());
    });
    connect(session, &TVNCSession::SizeRequestRefused, this,
            [this](int status) { LogConnection(FRemoteResize->RefusalText(status)); });
}

void TVornVNCWnd::FormDestroy() {
    // The session first: its frame threads still reach the panel, and its last words reach the window.
    if (FSession) FSession->SetDrawTarget(nullptr);
    delete FSession;
    FSession = nullptr;
    if (RecentHosts) RecentHosts->Save();
    ui->pnlClient->SetEngine(nullptr);
    delete regSettings;
    regSettings = nullptr;
    delete RecentHosts;
    RecentHosts = nullptr;
}

TVNCProto* TVornVNCWnd::Engine() const {
    return FSession ? FSession->Engine() : nullptr;
}

void TVornVNCWnd::ApplyCursorSetting(qint32 cursorSetting) {
    if (cursorSetting < 0 || cursorSetting >= qint32(TVNCRegSettings::CursorStyles.size())) return;
    ui->pnlClient->SetPointerStyle(TVNCRegSettings::CursorStyles[cursorSetting].iCursorId);
}

void TVornVNCWnd::ApplyRemoteCursorSetting(bool remote) {
    ui->pnlClient->SetRemotePointer(remote);
}

void TVornVNCWnd::ApplyScaleToWindowSetting(bool on) {
    ui->cmdScaleToWindow->setChecked(on);
    // The panel first: scaled, it drops its fixed size, which the scroll box then fits to itself.
    ui->pnlClient->SetScaleToWindow(on);
    const Qt::ScrollBarPolicy bars = on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    ui->sbxClient->setHorizontalScrollBarPolicy(bars);
    ui->sbxClient->setVerticalScrollBarPolicy(bars);
    ui->sbxClient->setWidgetResizable(on);
}

void TVornVNCWnd::cmdScaleToWindowClick(bool on) {
    regSettings->SetScaleToWindow(on);
    regSettings->WriteSettings();
    ApplyScaleToWindowSetting(on);
}

void TVornVNCWnd::ShowCaption(const QString& text, const QString& note) {
    QString caption = text.isEmpty() ? AppTitle : AppTitle + QStringLiteral(" - ") + text;
    if (!note.isEmpty()) caption += QStringLiteral(" - ") + note;
    setWindowTitle(caption);
}

void TVornVNCWnd::ShowRates(qint32 receivedPerSecond, qint32 sentPerSecond, qint32 framesPerSecond,
                            bool bContinuous, int roundTripMS) {
    ui->lblRecvBPS->setText(GetBPSText(receivedPerSecond));
    ui->lblSendBPS->setText(GetBPSText(sentPerSecond));
    ui->lblRecvFPS->setText(FrameRateText(framesPerSecond, bContinuous, roundTripMS));
}

void TVornVNCWnd::ShowReconnectStatus(const QString& status) {
    if (ui->pnlFullScreenBar->isVisible())
        ui->lblDesktop->setText(status.isEmpty() ? Engine()->DesktopName() : status);
}

// ---- Connect and disconnect --------------------------------------------------------------------------

void TVornVNCWnd::cmdConnectClick() {
    if (ShowModal(ConnectDlg) != mrOk) return;
    ConnectToEngineHost();
}

void TVornVNCWnd::ConnectToEngineHost() {
    FSession->Connect();
}

void TVornVNCWnd::SessionConnected() {
    TVNCProto* engine = Engine();
    const qint32 known = RecentHosts->FindIndex(engine->Host(), engine->Port());
    if (known < 0)
        RecentHosts->Add(engine->Host(), engine->Port());
    else
        RecentHosts->MoveTo(known, 0);
    ReleaseModifiers();
    ui->pnlClient->SetFrameBufferSize(QSize(engine->Width(), engine->Height()));
    fxToolbarReflection->setEnabled(false);
    if (bFullScreenOnConnect) {
        bFullScreenOnConnect = false;
        if (!bFullScreen) cmdFullScreenClick();
    }
}

void TVornVNCWnd::cmdDisconnectClick() {
    FSession->Disconnect();
}

void TVornVNCWnd::SessionDisconnected() {
    ui->pnlClient->update();
    fxToolbarReflection->setEnabled(true);
}

void TVornVNCWnd::cmdSettingsClick() {
    ShowModal(SettingsDlg);
}

void TVornVNCWnd::cmdAboutClick() {
    ShowModal(AboutDlg);
}

void TVornVNCWnd::cmdScreenshotClick() {
    RunScreenshotCommand(this, Engine());
}

TSessionPrompts::TCertificateAnswer
TVornVNCWnd::AskCertificate(const QString& server, const TTlsCertificateInfo& info, bool bChanged) {
    TCertificateDlg dialog(this);
    dialog.SetCertificate(server, info, bChanged);
    switch (dialog.Ask()) {
    case TCertificateDlg::TChoice::AlwaysTrust:
        return TCertificateAnswer::AlwaysTrust;
    case TCertificateDlg::TChoice::ConnectOnce:
        return TCertificateAnswer::ConnectOnce;
    case TCertificateDlg::TChoice::Cancel:
        break;
    }
    return TCertificateAnswer::Cancel;
}

std::optional<QString> TVornVNCWnd::AskPassword(const QString& server, QString* userName) {
    return VNCPasswordDlg->Ask(server, userName);
}

// ---- Window events -----------------------------------------------------------------------------------

void TVornVNCWnd::FormActivate() {
    ReleaseModifiers();
}

void TVornVNCWnd::ReleaseModifiers() {
    // Keys whose release went to another window would otherwise stay down on the server.
    if (!Engine() || !Engine()->Connected()) return FKeysDown.Forget();
    FKeysDown.ReleaseAllAndModifiers();
}

void TVornVNCWnd::ReleaseKeysDown() {
    // Released at once, not at the next activation: the server would repeat a held key meanwhile.
    if (!Engine() || !Engine()->Connected()) return FKeysDown.Forget();
    FKeysDown.ReleaseAll();
}

void TVornVNCWnd::FormResize() {
    ui->pnlFullScreenBar->move((width() - ui->pnlFullScreenBar->width()) / 2, ui->pnlFullScreenBar->y());
    ui->layRightToolbar->move(ui->tbrMain->width() - RightToolbarWidth, 0);
    if (regSettings && regSettings->ResizeRemote()) FRemoteResize->ViewResized(ViewSizeInDevicePixels());
}

QSize TVornVNCWnd::ViewSizeInDevicePixels() const {
    return ui->sbxClient->contentsRect().size() * devicePixelRatioF();
}

void TVornVNCWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TVornVNCWnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormResize();
    if (!bScreenWatched && windowHandle()) {
        // One framebuffer pixel per device pixel also after a move to a screen of another pixel ratio.
        connect(windowHandle(), &QWindow::screenChanged, ui->pnlClient, &TClientPanel::UpdateSizeForScreen);
        bScreenWatched = true;
    }
}

bool TVornVNCWnd::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
        FormActivate();
        break;
    case QEvent::WindowDeactivate:
        // Another window, or one of this program's dialogs, takes the keyboard.
        ReleaseKeysDown();
        break;
    case QEvent::ShortcutOverride:
        // Every key belongs to the remote desktop; none is taken as a local shortcut.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        // Tab would move the focus between controls before keyPressEvent saw it.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            KeyDown(key);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

// ---- Keyboard ----------------------------------------------------------------------------------------

void TVornVNCWnd::keyPressEvent(QKeyEvent* event) {
    KeyDown(event);
}

void TVornVNCWnd::keyReleaseEvent(QKeyEvent* event) {
    // X11 reports a held key as release-press pairs; only the presses are real, and a release between
    // them would make the server see the key go up.
    if (event->isAutoRepeat()) return;
    KeyUp(event);
}

void TVornVNCWnd::KeyDown(const QKeyEvent* event) {
    // Any key ends a reconnect series: the user has seen that the connection is gone.
    if (FSession->AutoReconnect().Running()) return FSession->StopReconnecting();
    // The engine remembers a modifier's press for its release: only a press that goes out counts.
    if (!Engine()->Connected()) return;
    FKeysDown.Press(event->nativeScanCode(), [&] { return KeysymOf(event, true); });
}

void TVornVNCWnd::KeyUp(const QKeyEvent* event) {
    FKeysDown.Release(event->nativeScanCode(), [&] { return KeysymOf(event, false); });
}

quint32 TVornVNCWnd::KeysymOf(const QKeyEvent* event, bool bDown) {
    TVirtualKey key = VirtualKeyFromQt(event->key(), event->modifiers(), event->text());
    // A press of Tab goes out as Tab, whatever the focus handling made of the key code.
    if (bDown && (key.Key == 9 || key.KeyChar == 9)) key = {9, 9};
    // Neither a virtual-key code, nor a keysym, nor a character: nothing to send.
    if (key.Key == 0 && key.KeyChar == 0) return 0;
    return Engine()->KeysymFor(key.Key, ShiftStateFromQt(event->modifiers()), key.KeyChar, bDown);
}

bool TVornVNCWnd::SendKeysym(quint32 keysym, bool bDown) {
    try {
        return Engine()->SendKeysym(keysym, bDown);
    } catch (const std::exception&) {
        // The broken connection ends the frame thread at its next update.
        return false;
    }
}

// ---- Full-screen mode ----------------------------------------------------------------------------------

void TVornVNCWnd::cmdFullScreenClick() {
    bFullScreen = true;
    ui->tbrMain->hide();
    const bool allMonitors = regSettings->FullScreenAllMonitors();
    const QRect area = FullScreenArea(ScreenGeometries(), frameGeometry(), allMonitors);
    if (allMonitors) {
        // A window manager's full screen covers one monitor: a frameless window covers them all.
        FNormalGeometry = geometry();
        setWindowFlag(Qt::FramelessWindowHint, true);
        setGeometry(area);
        show();
    } else {
        // A window moved off every monitor is brought onto the nearest before it fills it.
        if (!area.contains(frameGeometry().center())) move(area.topLeft());
        showFullScreen();
    }
    raise();
    activateWindow();
    tmrShowFSPanel->start();
}

void TVornVNCWnd::cmdRestoreClick() {
    // Leaving full screen counts as losing the keyboard, whether or not the window manager moves it:
    // the keys held now go up on the server.
    ReleaseKeysDown();
    bFullScreen = false;
    if (windowFlags() & Qt::FramelessWindowHint) {
        setWindowFlag(Qt::FramelessWindowHint, false);
        setGeometry(FNormalGeometry);
    }
    showNormal();
    ui->tbrMain->show();
    tmrHideFSPanel->stop();
    tmrShowFSPanel->stop();
    ui->pnlFullScreenBar->hide();
}

void TVornVNCWnd::cmdMinimizeClick() {
    showMinimized();
}

void TVornVNCWnd::cmdCloseClick() {
    FSession->Disconnect();
    close();
}

void TVornVNCWnd::tmrShowFSPanelTimer() {
    QWidget* bar = ui->pnlFullScreenBar;
    if (bar->isHidden()) {
        ui->lblDesktop->setText(Engine()->DesktopName());
        bar->move(bar->x(), -bar->height());
        bar->show();
        bar->raise();
    } else if (bar->y() >= 0) {
        tmrShowFSPanel->stop();
    } else {
        bar->move(bar->x(), bar->y() + 1);
    }
}

void TVornVNCWnd::tmrHideFSPanelTimer() {
    QWidget* bar = ui->pnlFullScreenBar;
    if (bar->isVisible()) bar->move(bar->x(), bar->y() - 1);
    if (bar->y() <= -bar->height()) {
        bar->hide();
        tmrHideFSPanel->stop();
    }
}

void TVornVNCWnd::FullScreenBarTrigger(QPointF panelPos) {
    if (!bFullScreen) return;
    // A slide under way is never reversed: while one timer runs, moves start nothing.
    if (tmrShowFSPanel->isActive() || tmrHideFSPanel->isActive()) return;
    if (panelPos.y() <= FullScreenBarTriggerY)
        tmrShowFSPanel->start();
    else if (ui->pnlFullScreenBar->isVisible())
        tmrHideFSPanel->start();
}
