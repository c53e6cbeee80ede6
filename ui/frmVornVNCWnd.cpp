#include "ui/frmVornVNCWnd.h"

#include "ui_frmVNCPasswordDlg.h"
#include "ui_frmVornVNCWnd.h"

#include "engine/FrameUpdateThrd.h"
#include "engine/SshTunnel.h"
#include "engine/VNCProto.h"
#include "settings/RecentHosts.h"
#include "settings/RegSettings.h"
#include "ui/AppForms.h"
#include "ui/AutoReconnect.h"
#include "ui/ConnectionLog.h"
#include "ui/FullScreenArea.h"
#include "ui/KeyTable.h"
#include "ui/KnownCertificates.h"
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
#include "ui/session/SessionOptions.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// The engine's questions answered with the window's dialogs (defined with the password prompt below).
std::unique_ptr<TConnectionQuestions> WindowQuestions(TVornVNCWnd& window);

constexpr int RightToolbarWidth = 76;

// Marks a frame thread that the window told to stop.
constexpr char StopAskedProperty[] = "vornStopAsked";

const char* const DarkStyle = R"(
QFrame#tbrMain { background: #484848; border: 1px solid #1C1C1C; }
QToolButton { color: white; border: none; border-radius: 4px; padding: 0px;
    font-family: "Liberation Sans", Arial; font-size: 11px; }
QToolButton:hover { background: rgba(255, 255, 255, 28); }
QToolButton:pressed { background: rgba(0, 0, 0, 60); }
QToolButton:checked { background: rgba(255, 255, 255, 44); }
QFrame#Rectangle1, QFrame#Rectangle2, QFrame#Rectangle3 {
    background: transparent; border: 1px solid #1C1C1C; border-radius: 8px; }
QFrame#tbrMain QLabel { color: white; background: transparent; border: none;
    font-family: "Liberation Sans", Arial; font-size: 10px; }
QScrollArea#sbxClient, QScrollArea#sbxClient > QWidget > QWidget { background: #343434; }
QLabel#imgBackground {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #3c3c3c, stop: 1 #202020);
    border: 1px solid rgba(255, 181, 46, 150); border-top: none;
    border-bottom-left-radius: 6px; border-bottom-right-radius: 6px; }
QLabel#lblDesktop { color: white; background: transparent; font-family: "Liberation Sans", Arial;
    font-size: 11px; }
QFrame#pnlFullScreenBar QToolButton { border-radius: 3px; }
)";

// Runs a change the engine reports on the window's thread. The engine calls its hooks where it runs
// the update cycle, which for the window is the main thread (the frame thread hands every step to
// it), so this runs at once; from any other thread it would be queued with copies of its arguments.
template <class Change> void OnWindowThread(QObject* window, Change&& change) {
    QMetaObject::invokeMethod(window, std::forward<Change>(change), Qt::AutoConnection);
}

// Whether the platform's clipboard tells the application of every change, its own and other
// programs' (X11 through XFixes, Wayland, Windows; the offscreen platform's clipboard lives in the
// process). Elsewhere (macOS) only a read shows a change.
bool ClipboardReportsChanges() {
    static const QStringList reporting{QStringLiteral("xcb"), QStringLiteral("wayland"),
                                       QStringLiteral("windows"), QStringLiteral("offscreen")};
    const QString platform = QGuiApplication::platformName();
    return std::any_of(reporting.begin(), reporting.end(),
                       [&](const QString& name) { return platform.startsWith(name); });
}

// Timer intervals.
constexpr int ThroughputIntervalMS = 1000;
constexpr int ClipboardPollIntervalMS = 500;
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
    setStyleSheet(QString::fromLatin1(DarkStyle));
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

    tmrThroughput = new QTimer(this);
    tmrThroughput->setInterval(ThroughputIntervalMS);
    connect(tmrThroughput, &QTimer::timeout, this, &TVornVNCWnd::tmrThroughputTimer);
    tmrUglyPollClipboard = new QTimer(this);
    tmrUglyPollClipboard->setInterval(ClipboardPollIntervalMS);
    connect(tmrUglyPollClipboard, &QTimer::timeout, this, &TVornVNCWnd::tmrUglyPollClipboardTimer);
    if (ClipboardReportsChanges())
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
            bClipboardMayHaveChanged = true;
            // Not restarted when running: a clipboard that keeps changing must not hold the read off.
            if (!tmrUglyPollClipboard->isActive()) tmrUglyPollClipboard->start();
        });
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

    FAutoReconnect = std::make_unique<TAutoReconnect>(MakeQtReconnectTimer());
    FAutoReconnect->OnAttempt = [this](int) { return OpenConnection(TConnectKind::Reconnect); };
    FAutoReconnect->OnChanged = [this] { ShowReconnectStatus(); };
    FReconnectOffer = new TReconnectOffer(this);
    FRemoteResize = new TRemoteResize(
        [this](QSize size) {
            try {
                if (!vncCli || !vncCli->SetDesktopSize(size.width(), size.height())) return false;
                if (!sSizeRefusedNote.isEmpty()) {
                    sSizeRefusedNote.clear();
                    SetCaption(vncCli->DesktopName());
                }
                return true;
            } catch (const std::exception&) {
                return false; // the broken connection ends the frame thread at its next update
            }
        },
        this);
    connect(FReconnectOffer, &TReconnectOffer::ReconnectClicked, this, [this] {
        if (!OpenConnection(TConnectKind::Reconnect)) OfferReconnect(vncCli->LastError());
    });
}

TVornVNCWnd::~TVornVNCWnd() {
    FormDestroy();
}

void TVornVNCWnd::FormCreate() {
    vncCli = new TVNCProto;
    FQuestions = WindowQuestions(*this);
    vncCli->SetQuestions(FQuestions.get());
    vncCli->OnBell = [] { QApplication::beep(); };
    vncCli->OnHandshakeStep = LogConnection;
    vncCli->OnCursorShape = [this](const QImage& shape, QPoint hotspot) {
        OnWindowThread(this,
                       [this, shape, hotspot] { ui->pnlClient->SetRemotePointerShape(shape, hotspot); });
    };
    vncCli->OnDesktopResize = [this](QSize size) {
        OnWindowThread(this, [this, size] { DesktopResized(size); });
    };
    vncCli->OnDesktopName = [this](const QString& name) {
        OnWindowThread(this, [this, name] { DesktopRenamed(name); });
    };
    vncCli->OnDesktopScreensListed = [this] {
        OnWindowThread(this, [this] {
            if (regSettings->ResizeRemote()) FRemoteResize->ServerListedScreens(ViewSizeInDevicePixels());
        });
    };
    vncCli->OnDesktopSizeRefused = [this](int status) {
        OnWindowThread(this, [this, status] { DesktopSizeRefused(status); });
    };
    vncCli->OnContinuousUpdates = [this](bool bActive) {
        OnWindowThread(this, [bActive] { LogConnection(ContinuousUpdatesText(bActive)); });
    };
    vncCli->OnRoundTrip = [this](int milliseconds) {
        OnWindowThread(this, [milliseconds] { LogConnection(RoundTripText(milliseconds)); });
    };
    // Bytes that sending input pulled in: a frame thread waiting on the socket would not see them.
    vncCli->OnInputBuffered = [this] {
        if (FrameUpd) FrameUpd->Wake();
    };
    vncCli->OnTraffic = [this] { OnWindowThread(this, [this] { WakeThroughputMeter(); }); };
    vncCli->OnExtendedClipboard = [this] {
        OnWindowThread(this, [this] { LogConnection(ClipboardPathText(*vncCli)); });
    };
    vncCli->OnClipboardText = [this](const QString& text) {
        OnWindowThread(this, [this, text] { TakeServerClipboardText(text); });
    };
    regSettings = new TVNCRegSettings;
    regSettings->ReadSettings();
    RecentHosts = new TRecentHosts;
    RecentHosts->Load();
    SetCaption(QString());
    ApplyCursorSetting(regSettings->Cursor());
    ApplyRemoteCursorSetting(regSettings->RemoteCursor());
    ApplyScaleToWindowSetting(regSettings->ScaleToWindow());
    ui->pnlClient->SetEngine(vncCli);
    tmrThroughput->start();
    tmrUglyPollClipboard->start();
}

void TVornVNCWnd::FormDestroy() {
    StopReconnecting();
    // No thread may run a step once the engine is gone: stop them all, the current one and any that a
    // reconnect told to stop and that has not ended yet.
    for (TFrameUpdateThrd* thread : findChildren<TFrameUpdateThrd*>())
        thread->StopAndWait();
    FrameUpd = nullptr;
    if (RecentHosts) RecentHosts->Save();
    delete vncCli;
    vncCli = nullptr;
    FSshTunnel.reset();
    ui->pnlClient->SetEngine(nullptr);
    delete regSettings;
    regSettings = nullptr;
    delete RecentHosts;
    RecentHosts = nullptr;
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

void TVornVNCWnd::CopyOptionsToEngine() {
    TConnectionOptions options = ConnectionOptionsFromSettings(*regSettings);
    // A CA file named on the command line stands before the one of the settings.
    if (!sGivenCAFile.isEmpty()) options.CAFile = sGivenCAFile;
    // The user name is no setting: the command line's, or the one typed in for an earlier connect.
    options.UserName = vncCli->Options().UserName;
    vncCli->SetOptions(options);
}

void TVornVNCWnd::DesktopResized(QSize size) {
    LogConnection(DesktopResizedText(size));
    // The scroll box follows the panel's size, in a window and in full screen alike.
    ui->pnlClient->SetFrameBufferSize(size);
}

void TVornVNCWnd::DesktopRenamed(const QString& name) {
    LogConnection(DesktopRenamedText(name));
    SetCaption(name);
    if (ui->pnlFullScreenBar->isVisible()) ui->lblDesktop->setText(name);
}

void TVornVNCWnd::DesktopSizeRefused(int status) {
    LogConnection(FRemoteResize->RefusalText(status));
    sSizeRefusedNote = DesktopSizeRefusedNote(status);
    SetCaption(vncCli->DesktopName());
}

void TVornVNCWnd::SetCaption(const QString& desktopName) {
    QString caption = desktopName.isEmpty() ? AppTitle : AppTitle + QStringLiteral(" - ") + desktopName;
    if (!sSizeRefusedNote.isEmpty() && vncCli && vncCli->Connected())
        caption += QStringLiteral(" - ") + sSizeRefusedNote;
    setWindowTitle(caption);
}

// ---- Connect and disconnect --------------------------------------------------------------------------

void TVornVNCWnd::cmdConnectClick() {
    if (ShowModal(ConnectDlg) != mrOk) return;
    ConnectToEngineHost();
}

void TVornVNCWnd::ConnectToEngineHost() {
    StopReconnecting();
    OpenConnection(TConnectKind::User);
}

bool TVornVNCWnd::OpenConnection(TConnectKind kind) {
    // Tear down the current connection. The old thread is only told to stop; its end notice comes later
    // and is matched to it, so it cannot clear the new thread's reference.
    StopFrameThread();
    if (vncCli->Connected()) LogConnection(QStringLiteral("Closing the connection for a new one"));
    try {
        vncCli->EmptyReceiveBuffer();
    } catch (const std::exception&) {
        // A connection that is already broken has nothing left to drain.
    }
    vncCli->Disconnect();
    // A refusal by the last connection's server says nothing of the next one.
    sSizeRefusedNote.clear();
    // A server that wants a password makes the engine ask for it again; a reconnect answers with the
    // one the last connection used.
    if (kind == TConnectKind::User) {
        SetCaption(QString());
        vncCli->SetPassword(QString());
    }
    CopyOptionsToEngine();
    // The last server's pointer shape is not this one's.
    ui->pnlClient->ForgetRemotePointerShape();

    CloseSshTunnel();
    LogConnection(ConnectingText(vncCli->Host(), vncCli->Port()));
    if (FSshGateway && !OpenSshTunnel()) return false;
    if (!vncCli->Connect(QString(), -1)) {
        LogConnection(ConnectFailedText(*vncCli));
        CloseSshTunnel();
        const QString reason = vncCli->LastError();
        if (kind == TConnectKind::User) {
            if (!reason.isEmpty()) QMessageBox::information(this, AppTitle, reason);
            // The user's own choice refused the server: say so, since no server reason tells it.
            else if (vncCli->RefusedUnencrypted())
                QMessageBox::information(this, AppTitle, vncCli->FailureDetail());
        }
        return false;
    }
    LogConnection(ConnectedText(*vncCli));
    LogConnection(ServerPixelFormatText(*vncCli));

    const qint32 known = RecentHosts->FindIndex(vncCli->Host(), vncCli->Port());
    if (known < 0)
        RecentHosts->Add(vncCli->Host(), vncCli->Port());
    else
        RecentHosts->MoveTo(known, 0);

    // A write that fails here shows up as a failing first update, which ends the frame thread.
    try {
        vncCli->SetEncodings();
        LogConnection(EncodingsSentText(*vncCli));
        LogConnection(ClipboardPathText(*vncCli));
    } catch (const std::exception& e) {
        LogConnection(QStringLiteral("Sending the encodings failed: ") + QString::fromLocal8Bit(e.what()));
    }
    vncCli->SetTrueColor(vncCli->Options().TrueColour);
    try {
        if (vncCli->SetPixelFormat()) LogConnection(PixelFormatSentText(vncCli->TrueColor()));
    } catch (const std::exception& e) {
        LogConnection(QStringLiteral("Sending the pixel format failed: ") + QString::fromLocal8Bit(e.what()));
    }
    SetCaption(vncCli->DesktopName());
    iFramesAtConnect = vncCli->FramesReceived();
    ReleaseModifiers();
    ui->pnlClient->SetFrameBufferSize(QSize(vncCli->Width(), vncCli->Height()));
    StartFrameThread();
    fxToolbarReflection->setEnabled(false);
    if (bFullScreenOnConnect) {
        bFullScreenOnConnect = false;
        if (!bFullScreen) cmdFullScreenClick();
    }
    return true;
}

bool TVornVNCWnd::OpenSshTunnel() {
    if (!FSshTunnel) FSshTunnel = std::make_unique<TSshTunnel>();
    // ssh asks for passphrases and passwords through this program's own dialog.
    FSshTunnel->SetAskPassProgram(QCoreApplication::applicationFilePath());
    const QString gateway = TSshTunnel::GatewayText(*FSshGateway);
    LogConnection(QStringLiteral("Opening an SSH tunnel through %1").arg(gateway));
    QString error;
    if (!FSshTunnel->Open(*FSshGateway, vncCli->Host(), vncCli->Port(), &error)) {
        const QString message = QStringLiteral("The SSH tunnel through %1 failed: %2").arg(gateway, error);
        LogConnection(message);
        QMessageBox::information(this, AppTitle, message);
        return false;
    }
    const QString local = QStringLiteral("127.0.0.1");
    vncCli->SetConnectThrough(local, FSshTunnel->LocalPort());
    LogConnection(QStringLiteral("SSH tunnel open: %1:%2 leads to %3:%4 through %5")
                      .arg(local)
                      .arg(FSshTunnel->LocalPort())
                      .arg(vncCli->Host())
                      .arg(vncCli->Port())
                      .arg(gateway));
    return true;
}

void TVornVNCWnd::CloseSshTunnel() {
    vncCli->SetConnectThrough(QString(), 0);
    if (!FSshTunnel || !FSshTunnel->IsOpen()) return;
    FSshTunnel->Close();
    LogConnection(QStringLiteral("SSH tunnel closed"));
}

void TVornVNCWnd::SetGivenPassword(const QString& host, int port, const QString& password) {
    sGivenPasswordHost = host;
    iGivenPasswordPort = port;
    sGivenPassword = password;
}

std::optional<QString> TVornVNCWnd::GivenPassword() const {
    if (!sGivenPassword || vncCli->Host() != sGivenPasswordHost || vncCli->Port() != iGivenPasswordPort)
        return std::nullopt;
    return sGivenPassword;
}

void TVornVNCWnd::StartFrameThread() {
    // A child of the window, so that the window can stop every thread of its own before it goes.
    auto* thread = new TFrameUpdateThrd(this);
    thread->SetFreeOnTerminate(true);
    connect(thread, &TFrameUpdateThrd::Ended, this, &TVornVNCWnd::FrameUpdTerminated);
    thread->DrawPanel = ui->pnlClient;
    thread->vncCli = vncCli;
    thread->iTargetFrameIntervalMS = quint32(1000 / std::max(1, vncCli->Options().TargetFPS));
    FrameUpd = thread;
    thread->start();
    WakeThroughputMeter();
}

void TVornVNCWnd::cmdDisconnectClick() {
    StopReconnecting();
    StopFrameThread();
    if (vncCli->Connected()) LogConnection(QStringLiteral("Disconnected"));
    vncCli->Disconnect();
    CloseSshTunnel();
    ui->pnlClient->ForgetRemotePointerShape();
    ui->pnlClient->update();
    SetCaption(QString());
    fxToolbarReflection->setEnabled(true);
}

void TVornVNCWnd::StopFrameThread() {
    if (!FrameUpd) return;
    FrameUpd->Terminate();
    // A thread also stops itself when an update fails; its end notice must tell the two apart.
    FrameUpd->setProperty(StopAskedProperty, true);
}

void TVornVNCWnd::FrameUpdTerminated(TFrameUpdateThrd* which) {
    WakeThroughputMeter();
    if (FrameUpd != which) return;
    FrameUpd = nullptr;
    // A thread that the window did not stop ended because an update failed: the connection is gone.
    if (!which->property(StopAskedProperty).toBool()) {
        LogConnection(ConnectionLostText(*vncCli));
        CloseSshTunnel();
        ConnectionLost();
    }
}

// ---- Reconnect -----------------------------------------------------------------------------------------

void TVornVNCWnd::ConnectionLost() {
    // The dead connection is left to the watchdog; an attempt closes it before it connects.
    const bool bInSeries = FAutoReconnect->State() != TAutoReconnect::TState::Idle;
    if (regSettings->AutoReconnect() || bInSeries)
        FAutoReconnect->ConnectionLost();
    else
        OfferReconnect(vncCli->UpdateError());
}

void TVornVNCWnd::OfferReconnect(const QString& reason) {
    QString text =
        QStringLiteral("The connection to %1:%2 was lost.").arg(vncCli->Host()).arg(vncCli->Port());
    if (!reason.isEmpty()) text += QLatin1Char('\n') + reason;
    FReconnectOffer->Offer(text);
}

void TVornVNCWnd::StopReconnecting() {
    if (FAutoReconnect) FAutoReconnect->Stop();
    FReconnectOffer->hide();
}

void TVornVNCWnd::ShowReconnectStatus() {
    const QString status = FAutoReconnect->StatusText();
    if (!status.isEmpty())
        setWindowTitle(AppTitle + QStringLiteral(" - ") + status);
    else
        SetCaption(vncCli && vncCli->Connected() ? vncCli->DesktopName() : QString());
    if (ui->pnlFullScreenBar->isVisible())
        ui->lblDesktop->setText(status.isEmpty() ? vncCli->DesktopName() : status);
}

void TVornVNCWnd::cmdSettingsClick() {
    ShowModal(SettingsDlg);
}

void TVornVNCWnd::cmdAboutClick() {
    ShowModal(AboutDlg);
}

void TVornVNCWnd::cmdScreenshotClick() {
    RunScreenshotCommand(this, vncCli);
}

bool TVornVNCWnd::CheckUntrustedCertificate(const TTlsCertificateInfo& info) {
    const QString host = vncCli->Host();
    const int port = vncCli->Port();
    TKnownCertificates known;
    const std::optional<QString> trusted = known.Find(host, port);
    if (trusted && *trusted == info.Fingerprint) {
        LogConnection(QStringLiteral("The server's certificate is one you chose to trust always"));
        return true;
    }
    LogConnection(QStringLiteral("The server's certificate is not trusted: %1; SHA-256 %2")
                      .arg(info.Reason, info.Fingerprint));
    TCertificateDlg dialog(this);
    dialog.SetCertificate(host + QLatin1Char(':') + QString::number(port), info, trusted.has_value());
    switch (dialog.Ask()) {
    case TCertificateDlg::TChoice::AlwaysTrust:
        if (!known.Remember(host, port, info.Fingerprint))
            LogConnection(QStringLiteral("The trusted certificate could not be stored"));
        LogConnection(QStringLiteral("Certificate trusted always"));
        return true;
    case TCertificateDlg::TChoice::ConnectOnce:
        LogConnection(QStringLiteral("Certificate trusted for this connection"));
        return true;
    case TCertificateDlg::TChoice::Cancel:
        break;
    }
    LogConnection(QStringLiteral("Certificate dialog cancelled"));
    return false;
}

namespace {

// Asks for the password of the engine's server, and for a user name too when `userName` is given (the
// box starts with it and it takes what was typed). Nothing when the user cancels, which abandons the
// connect.
std::optional<QString> AskForPassword(const TVNCProto& engine, QString* userName) {
    VNCPasswordDlg->ui->lblHostPort->setText(engine.Host() + QLatin1Char(':') +
                                             QString::number(engine.Port()));
    if (userName) {
        VNCPasswordDlg->ShowUserName(true);
        VNCPasswordDlg->ui->txtUser->setText(*userName);
    }
    VNCPasswordDlg->ui->txtPassword->clear();
    const bool ok = ShowModal(VNCPasswordDlg) == mrOk;
    if (userName) VNCPasswordDlg->ShowUserName(false);
    if (!ok) {
        LogConnection(QStringLiteral("Password dialog cancelled"));
        return std::nullopt;
    }
    if (userName) *userName = VNCPasswordDlg->ui->txtUser->text();
    const QString password = VNCPasswordDlg->ui->txtPassword->text();
    // The password is not kept in the box once it has been handed over.
    VNCPasswordDlg->ui->txtPassword->clear();
    return password;
}

// The password given for this server (the command line's password file), else the password dialog;
// the certificate check of the window.
class TWindowQuestions : public TConnectionQuestions {
  public:
    explicit TWindowQuestions(TVornVNCWnd& window) : FWindow(window) {}

    std::optional<QString> AskPassword() override {
        if (std::optional<QString> given = FWindow.GivenPassword()) {
            LogConnection(
                QStringLiteral("The server asks for a password; answering with the password file's"));
            return given;
        }
        LogConnection(QStringLiteral("The server asks for a password"));
        return AskForPassword(*FWindow.vncCli, nullptr);
    }

    bool AskCredentials(QString& userName, QString& password) override {
        if (std::optional<QString> given = FWindow.GivenPassword(); given && !userName.isEmpty()) {
            LogConnection(QStringLiteral("The server asks for a user name and a password; answering with the "
                                         "given user and the password file's"));
            password = *given;
            return true;
        }
        LogConnection(QStringLiteral("The server asks for a user name and a password"));
        std::optional<QString> typed = AskForPassword(*FWindow.vncCli, &userName);
        if (!typed) return false;
        password = *typed;
        return true;
    }

    bool AcceptCertificate(const TTlsCertificateInfo& info) override {
        return FWindow.CheckUntrustedCertificate(info);
    }

  private:
    TVornVNCWnd& FWindow;
};

std::unique_ptr<TConnectionQuestions> WindowQuestions(TVornVNCWnd& window) {
    return std::make_unique<TWindowQuestions>(window);
}

} // namespace

// ---- Window events -----------------------------------------------------------------------------------

void TVornVNCWnd::FormActivate() {
    ReleaseModifiers();
}

void TVornVNCWnd::ReleaseModifiers() {
    // Keys whose release went to another window would otherwise stay down on the server.
    if (!vncCli || !vncCli->Connected()) return FKeysDown.Forget();
    FKeysDown.ReleaseAllAndModifiers();
}

void TVornVNCWnd::ReleaseKeysDown() {
    // Released at once, not at the next activation: the server would repeat a held key meanwhile.
    if (!vncCli || !vncCli->Connected()) return FKeysDown.Forget();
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
    if (FAutoReconnect->Running()) return StopReconnecting();
    // The engine remembers a modifier's press for its release: only a press that goes out counts.
    if (!vncCli->Connected()) return;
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
    return vncCli->KeysymFor(key.Key, ShiftStateFromQt(event->modifiers()), key.KeyChar, bDown);
}

bool TVornVNCWnd::SendKeysym(quint32 keysym, bool bDown) {
    try {
        return vncCli->SendKeysym(keysym, bDown);
    } catch (const std::exception&) {
        // The broken connection ends the frame thread at its next update.
        return false;
    }
}

// ---- Throughput meter ---------------------------------------------------------------------------------

void TVornVNCWnd::tmrThroughputTimer() {
    const qint64 received = vncCli->BytesReceived();
    const qint64 sent = vncCli->BytesSent();
    const qint64 frames = vncCli->FramesReceived();
    const qint32 receivedDelta = CounterDelta(received, iLastRecv);
    const qint32 sentDelta = CounterDelta(sent, iLastSent);
    const qint32 framesDelta = CounterDelta(frames, iLastFrames);
    ui->lblRecvBPS->setText(GetBPSText(receivedDelta));
    ui->lblSendBPS->setText(GetBPSText(sentDelta));
    ui->lblRecvFPS->setText(
        FrameRateText(framesDelta, vncCli->ContinuousUpdatesActive(), vncCli->RoundTripMS()));
    iLastRecv = received;
    iLastSent = sent;
    iLastFrames = frames;

    // The watchdog: a connection whose frame thread has ended (its update failed) gets no more updates
    // and is closed here.
    if (!FrameUpd && vncCli->Connected()) vncCli->Disconnect();
    // A reconnected connection that has brought an update works: the reconnect series is over.
    if (frames > iFramesAtConnect && vncCli->Connected()) FAutoReconnect->ConnectionWorks();

    // With pushed updates an idle connection moves no byte at all, and this tick would be all that
    // still wakes the viewer. After a second that carried nothing (the labels read zero now) the meter
    // sleeps; the next message either way wakes it, and so does the end of the frame thread, which the
    // watchdog must see. Requested updates move bytes every pass, so the meter never sleeps with them.
    if (FrameUpd && vncCli->ContinuousUpdatesActive() && receivedDelta == 0 && sentDelta == 0 &&
        framesDelta == 0) {
        tmrThroughput->stop();
        vncCli->ArmTrafficNotice();
    }
}

void TVornVNCWnd::WakeThroughputMeter() {
    // The first tick comes a second after the wake, so it shows that second's traffic.
    if (!tmrThroughput->isActive()) tmrThroughput->start();
}

// ---- Clipboard -----------------------------------------------------------------------------------------

void TVornVNCWnd::tmrUglyPollClipboardTimer() {
    // The clipboard has no change notice that every platform delivers; it is read twice a second. Where
    // the platform does report changes, a tick with nothing reported skips the read: on X11 each read
    // is a round trip to the X server (and to the selection's owner), twice a second on an idle
    // connection. A change seen while not connected stays pending until the next connect. With nothing
    // pending the timer stops, so that an idle viewer does not wake for it; the next report starts it.
    if (!bClipboardMayHaveChanged) {
        tmrUglyPollClipboard->stop();
        return;
    }
    if (!vncCli->Connected()) return;
    const QString current = QGuiApplication::clipboard()->text();
    bClipboardMayHaveChanged = !ClipboardReportsChanges();
    if (current == sLastClipboardText) return;
    try {
        vncCli->SetCopyBuffer(current);
    } catch (const std::exception&) {
        // The broken connection ends the frame thread at its next update.
    }
    sLastClipboardText = current;
}

void TVornVNCWnd::TakeServerClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    // The poll must not take the server's own text for a local change and send it back.
    sLastClipboardText = text;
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
    StopReconnecting();
    StopFrameThread();
    if (vncCli->Connected()) LogConnection(QStringLiteral("Disconnected"));
    vncCli->Disconnect();
    CloseSshTunnel();
    close();
}

void TVornVNCWnd::tmrShowFSPanelTimer() {
    QWidget* bar = ui->pnlFullScreenBar;
    if (bar->isHidden()) {
        ui->lblDesktop->setText(vncCli->DesktopName());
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
