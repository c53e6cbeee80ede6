#include "ui/session/Session.h"
#include "ui/session/SessionOptions.h"

#include "engine/FrameUpdateThrd.h"
#include "engine/SshTunnel.h"
#include "engine/VNCProto.h"
#include "settings/RegSettings.h"
#include "ui/AutoReconnect.h"
#include "ui/ConnectionLog.h"
#include "ui/KnownCertificates.h"
#include "ui/RemoteResize.h"
#include "ui/ThroughputMeter.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace {

// Marks a frame thread that the session told to stop.
constexpr char StopAskedProperty[] = "vornStopAsked";

// Runs a change the engine reports on the session's thread. The engine calls its listener where it runs
// the update cycle, which is the main thread (the frame thread hands every step to it), so this runs
// at once; from any other thread it would be queued with copies of its arguments.
template <class Change> void OnSessionThread(QObject* session, Change&& change) {
    QMetaObject::invokeMethod(session, std::forward<Change>(change), Qt::AutoConnection);
}

// Runs one engine call on the connection. A connection that breaks under it is left to the frame
// thread, whose next update fails and ends it.
template <typename EngineCall> void LeaveConnectionErrorsToFrameThread(EngineCall&& call) {
    try {
        call();
    } catch (const std::exception&) {
    }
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

} // namespace

TVNCSession::TVNCSession(TVNCRegSettings& settings, QObject* parent)
    : QObject(parent), FSettings(settings), FEngine(std::make_unique<TVNCProto>()) {
    WireEngine();

    FAutoReconnect = std::make_unique<TAutoReconnect>(MakeQtReconnectTimer());
    FAutoReconnect->OnAttempt = [this](int) { return Open(TConnectKind::Reconnect); };
    FAutoReconnect->OnChanged = [this] { ShowReconnectStatus(); };

    tmrThroughput = new QTimer(this);
    tmrThroughput->setInterval(ThroughputIntervalMS);
    connect(tmrThroughput, &QTimer::timeout, this, &TVNCSession::ThroughputTick);
    tmrClipboardPoll = new QTimer(this);
    tmrClipboardPoll->setInterval(ClipboardPollIntervalMS);
    connect(tmrClipboardPoll, &QTimer::timeout, this, &TVNCSession::ClipboardPollTick);
    if (ClipboardReportsChanges())
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
            bClipboardMayHaveChanged = true;
            // Not restarted when running: a clipboard that keeps changing must not hold the read off.
            if (!tmrClipboardPoll->isActive()) tmrClipboardPoll->start();
        });
    tmrThroughput->start();
    tmrClipboardPoll->start();
}

TVNCSession::~TVNCSession() {
    FAutoReconnect->Stop();
    CloseConnection(TCloseCause::User);
    // No thread may run a step once the engine is gone: stop them all, the current one and any that a
    // reconnect told to stop and that has not ended yet. Their end notices find nothing to do.
    for (TFrameUpdateThrd* thread : findChildren<TFrameUpdateThrd*>()) {
        disconnect(thread, nullptr, this, nullptr);
        thread->StopAndWait();
    }
    FFrameThread = nullptr;
}

// ---- The engine ------------------------------------------------------------------------------------------

void TVNCSession::WireEngine() {
    TVNCProto& engine = *FEngine;
    engine.SetQuestions(this);
    engine.SetListener(this);
}

void TVNCSession::ApplyOptions() {
    TConnectionOptions options = ConnectionOptionsFromSettings(FSettings);
    // A CA file named on the command line stands before the one of the settings.
    if (!sGivenCAFile.isEmpty()) options.CAFile = sGivenCAFile;
    // The user name is no setting: the command line's, or the one typed in for an earlier connect.
    options.UserName = FEngine->Options().UserName;
    // The colour mode travels in the options, but the engine decodes in the pixel format it last sent:
    // that changes only where the pixel format goes out (after the handshake, and in SwitchPixelFormat).
    FEngine->SetOptions(options);
}

// ---- Connect and disconnect --------------------------------------------------------------------------

bool TVNCSession::Connect() {
    StopReconnecting();
    return Open(TConnectKind::User);
}

void TVNCSession::Disconnect() {
    StopReconnecting();
    CloseConnection(TCloseCause::User);
    emit RemotePointerForgotten();
    ShowCaption(QString());
    emit Disconnected();
}

void TVNCSession::CloseConnection(TCloseCause cause) {
    // The old thread is only told to stop; its end notice comes later and is matched to it, so it cannot
    // clear a newer thread's reference.
    StopFrameThread();
    switch (cause) {
    case TCloseCause::User:
        if (FEngine->Connected()) emit Log(QStringLiteral("Disconnected"));
        FEngine->Disconnect();
        break;
    case TCloseCause::NewConnection:
        if (FEngine->Connected()) emit Log(QStringLiteral("Closing the connection for a new one"));
        // A connection that is already broken has nothing left to drain.
        LeaveConnectionErrorsToFrameThread([this] { FEngine->EmptyReceiveBuffer(); });
        FEngine->Disconnect();
        break;
    case TCloseCause::Lost:
        // The dead connection is left to the watchdog, which closes it at its next tick; an attempt
        // closes it before it connects.
        emit Log(ConnectionLostText(*FEngine));
        break;
    }
    CloseSshTunnel();
}

bool TVNCSession::Open(TConnectKind kind) {
    CloseConnection(TCloseCause::NewConnection);
    // A refusal by the last connection's server says nothing of the next one.
    sSizeRefusedNote.clear();
    // A server that wants a password makes the engine ask for it again; a reconnect answers with the
    // one the last connection used.
    if (kind == TConnectKind::User) {
        ShowCaption(QString());
        FEngine->SetPassword(QString());
    }
    ApplyOptions();
    emit RemotePointerForgotten();

    TVNCProto& engine = *FEngine;
    emit Log(ConnectingText(engine.Host(), engine.Port()));
    if (FSshGateway && !OpenSshTunnel()) return false;
    if (!engine.Connect(QString(), -1)) {
        emit Log(ConnectFailedText(engine));
        CloseSshTunnel();
        const QString reason = engine.LastError();
        if (kind == TConnectKind::User) {
            if (!reason.isEmpty()) emit ErrorToShow(reason);
            // The user's own choice refused the server: say so, since no server reason tells it.
            else if (engine.RefusedUnencrypted())
                emit ErrorToShow(engine.FailureDetail());
        }
        return false;
    }
    emit Log(ConnectedText(engine));
    emit Log(ServerPixelFormatText(engine));

    // A write that fails here shows up as a failing first update, which ends the frame thread.
    try {
        engine.SetEncodings();
        emit Log(EncodingsSentText(engine));
        emit Log(ClipboardPathText(engine));
    } catch (const std::exception& e) {
        emit Log(QStringLiteral("Sending the encodings failed: ") + QString::fromLocal8Bit(e.what()));
    }
    engine.SetTrueColor(FSettings.TrueColor());
    try {
        if (engine.SetPixelFormat()) emit Log(PixelFormatSentText(engine.TrueColor()));
    } catch (const std::exception& e) {
        emit Log(QStringLiteral("Sending the pixel format failed: ") + QString::fromLocal8Bit(e.what()));
    }
    ShowCaption(engine.DesktopName());
    iFramesAtConnect = engine.FramesReceived();
    emit Connected();
    StartFrameThread();
    return true;
}

bool TVNCSession::OpenSshTunnel() {
    if (!FSshTunnel) FSshTunnel = std::make_unique<TSshTunnel>();
    // ssh asks for passphrases and passwords through this program's own dialog.
    FSshTunnel->SetAskPassProgram(QCoreApplication::applicationFilePath());
    const QString gateway = TSshTunnel::GatewayText(*FSshGateway);
    emit Log(QStringLiteral("Opening an SSH tunnel through %1").arg(gateway));
    QString error;
    if (!FSshTunnel->Open(*FSshGateway, FEngine->Host(), FEngine->Port(), &error)) {
        const QString message = QStringLiteral("The SSH tunnel through %1 failed: %2").arg(gateway, error);
        emit Log(message);
        emit ErrorToShow(message);
        return false;
    }
    const QString local = QStringLiteral("127.0.0.1");
    FEngine->SetConnectThrough(local, FSshTunnel->LocalPort());
    emit Log(QStringLiteral("SSH tunnel open: %1:%2 leads to %3:%4 through %5")
                 .arg(local)
                 .arg(FSshTunnel->LocalPort())
                 .arg(FEngine->Host())
                 .arg(FEngine->Port())
                 .arg(gateway));
    return true;
}

void TVNCSession::CloseSshTunnel() {
    FEngine->SetConnectThrough(QString(), 0);
    if (!FSshTunnel || !FSshTunnel->IsOpen()) return;
    FSshTunnel->Close();
    emit Log(QStringLiteral("SSH tunnel closed"));
}

void TVNCSession::SetDrawTarget(TFrameBufferObserver* target) {
    FEngine->FrameBuffer().SetObserver(target);
}

void TVNCSession::StartFrameThread() {
    // A child of the session, so that the session can stop every thread of its own before it goes.
    auto* thread = new TFrameUpdateThrd(this);
    thread->SetFreeOnTerminate(true);
    connect(thread, &TFrameUpdateThrd::Ended, this, &TVNCSession::FrameThreadEnded);
    thread->vncCli = FEngine.get();
    thread->iTargetFrameIntervalMS = quint32(1000 / std::max(1, FSettings.TargetFPS()));
    FFrameThread = thread;
    thread->start();
    WakeThroughputMeter();
}

void TVNCSession::StopFrameThread() {
    if (!FFrameThread) return;
    FFrameThread->Terminate();
    // A thread also stops itself when an update fails; its end notice must tell the two apart.
    FFrameThread->setProperty(StopAskedProperty, true);
}

void TVNCSession::FrameThreadEnded(TFrameUpdateThrd* which) {
    WakeThroughputMeter();
    if (FFrameThread != which) return;
    FFrameThread = nullptr;
    // A thread that the session did not stop ended because an update failed: the connection is gone.
    if (!which->property(StopAskedProperty).toBool()) {
        CloseConnection(TCloseCause::Lost);
        ConnectionLost();
    }
}

void TVNCSession::SetGivenPassword(const QString& host, int port, const QString& password) {
    sGivenPasswordHost = host;
    iGivenPasswordPort = port;
    sGivenPassword = password;
}

std::optional<QString> TVNCSession::GivenPassword() const {
    if (!sGivenPassword || FEngine->Host() != sGivenPasswordHost || FEngine->Port() != iGivenPasswordPort)
        return std::nullopt;
    return sGivenPassword;
}

void TVNCSession::ShowCaption(const QString& desktopName) {
    const bool bNote = !sSizeRefusedNote.isEmpty() && FEngine->Connected();
    emit CaptionChanged(desktopName, bNote ? sSizeRefusedNote : QString());
}

// ---- Reconnect -----------------------------------------------------------------------------------------

void TVNCSession::ConnectionLost() {
    const bool bInSeries = FAutoReconnect->State() != TAutoReconnect::TState::Idle;
    if (FSettings.AutoReconnect() || bInSeries)
        FAutoReconnect->ConnectionLost();
    else
        OfferReconnect(FEngine->UpdateError());
}

void TVNCSession::OfferReconnect(const QString& reason) {
    QString text =
        QStringLiteral("The connection to %1:%2 was lost.").arg(FEngine->Host()).arg(FEngine->Port());
    if (!reason.isEmpty()) text += QLatin1Char('\n') + reason;
    emit ReconnectOffered(text);
}

void TVNCSession::ReconnectOnce() {
    if (!Open(TConnectKind::Reconnect)) OfferReconnect(FEngine->LastError());
}

void TVNCSession::StopReconnecting() {
    FAutoReconnect->Stop();
    emit ReconnectOfferWithdrawn();
}

void TVNCSession::ShowReconnectStatus() {
    const QString status = FAutoReconnect->StatusText();
    if (!status.isEmpty())
        emit CaptionChanged(status, QString());
    else
        ShowCaption(FEngine->Connected() ? FEngine->DesktopName() : QString());
    emit ReconnectStatusChanged(status);
}

// ---- Live option changes -----------------------------------------------------------------------------

void TVNCSession::ApplySettings() {
    emit SettingsApplied();
    if (FEngine->Connected()) ApplyToConnection();
}

void TVNCSession::ApplyToConnection() {
    TVNCProto& engine = *FEngine;
    ApplyOptions();
    // Once, here, on this thread: the engine starts or ends pushed updates from the encodings it sends.
    LeaveConnectionErrorsToFrameThread([&engine, this] {
        if (engine.SetEncodings()) emit Log(EncodingsSentText(engine));
    });
    if (engine.TrueColor() != FSettings.TrueColor()) SwitchPixelFormat();
    if (FFrameThread)
        FFrameThread->iTargetFrameIntervalMS = quint32(1000 / std::max(1, FSettings.TargetFPS()));
}

void TVNCSession::SwitchPixelFormat() {
    TVNCProto& engine = *FEngine;
    TFrameUpdateThrd* thread = FFrameThread;
    if (thread) {
        thread->Suspend();
        // A plain sleep, not a local event loop: that loop would run the timers (the clipboard poll
        // writes to the server), input and a second OK, all using the connection between the old
        // format and the new one. The user interface waits with it, briefly.
        QThread::msleep(PixelFormatSettleMS);
    }
    engine.SetTrueColor(FSettings.TrueColor());
    LeaveConnectionErrorsToFrameThread([&engine] { engine.EmptyReceiveBuffer(); });
    LeaveConnectionErrorsToFrameThread([&engine, this] {
        if (engine.SetPixelFormat()) emit Log(PixelFormatSentText(engine.TrueColor()));
    });
    if (thread) {
        // Everything the old format showed is redrawn by the next pass, whatever happened above; a
        // broken connection then ends the thread.
        thread->bRefresh = true;
        thread->Resume();
    }
}

bool TVNCSession::RequestDesktopSize(QSize size) {
    try {
        if (!FEngine->SetDesktopSize(size.width(), size.height())) return false;
    } catch (const std::exception&) {
        return false; // the broken connection ends the frame thread at its next update
    }
    if (!sSizeRefusedNote.isEmpty()) {
        sSizeRefusedNote.clear();
        ShowCaption(FEngine->DesktopName());
    }
    return true;
}

// ---- Throughput meter and watchdog ---------------------------------------------------------------------

void TVNCSession::ThroughputTick() {
    TVNCProto& engine = *FEngine;
    const qint64 received = engine.BytesReceived();
    const qint64 sent = engine.BytesSent();
    const qint64 frames = engine.FramesReceived();
    const qint32 receivedDelta = CounterDelta(received, iLastRecv);
    const qint32 sentDelta = CounterDelta(sent, iLastSent);
    const qint32 framesDelta = CounterDelta(frames, iLastFrames);
    emit RatesMeasured(receivedDelta, sentDelta, framesDelta, engine.ContinuousUpdatesActive(),
                       engine.RoundTripMS());
    iLastRecv = received;
    iLastSent = sent;
    iLastFrames = frames;

    // The watchdog: a connection whose frame thread has ended (its update failed) gets no more updates
    // and is closed here.
    if (!FFrameThread && engine.Connected()) engine.Disconnect();
    // A reconnected connection that has brought an update works: the reconnect series is over.
    if (frames > iFramesAtConnect && engine.Connected()) FAutoReconnect->ConnectionWorks();

    // With pushed updates an idle connection moves no byte at all, and this tick would be all that
    // still wakes the viewer. After a second that carried nothing (the labels read zero now) the meter
    // sleeps; the next message either way wakes it, and so does the end of the frame thread, which the
    // watchdog must see. Requested updates move bytes every pass, so the meter never sleeps with them.
    if (FFrameThread && engine.ContinuousUpdatesActive() && receivedDelta == 0 && sentDelta == 0 &&
        framesDelta == 0) {
        tmrThroughput->stop();
        engine.ArmTrafficNotice();
    }
}

void TVNCSession::WakeThroughputMeter() {
    // The first tick comes a second after the wake, so it shows that second's traffic.
    if (!tmrThroughput->isActive()) tmrThroughput->start();
}

// ---- Clipboard -----------------------------------------------------------------------------------------

void TVNCSession::ClipboardPollTick() {
    // The clipboard has no change notice that every platform delivers; it is read twice a second. Where
    // the platform does report changes, a tick with nothing reported skips the read: on X11 each read
    // is a round trip to the X server (and to the selection's owner), twice a second on an idle
    // connection. A change seen while not connected stays pending until the next connect. With nothing
    // pending the timer stops, so that an idle viewer does not wake for it; the next report starts it.
    if (!bClipboardMayHaveChanged) {
        tmrClipboardPoll->stop();
        return;
    }
    if (!FEngine->Connected()) return;
    const QString current = QGuiApplication::clipboard()->text();
    bClipboardMayHaveChanged = !ClipboardReportsChanges();
    if (current == sLastClipboardText) return;
    // The broken connection ends the frame thread at its next update.
    LeaveConnectionErrorsToFrameThread([&] { FEngine->SetCopyBuffer(current); });
    sLastClipboardText = current;
}

void TVNCSession::TakeServerClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    // The poll must not take the server's own text for a local change and send it back.
    sLastClipboardText = text;
}

// ---- Questions -----------------------------------------------------------------------------------------

std::optional<QString> TVNCSession::PromptPassword(QString* userName) {
    const QString server = FEngine->Host() + QLatin1Char(':') + QString::number(FEngine->Port());
    std::optional<QString> password = FPrompts ? FPrompts->AskPassword(server, userName) : std::nullopt;
    if (!password) emit Log(QStringLiteral("Password dialog cancelled"));
    return password;
}

std::optional<QString> TVNCSession::AskPassword() {
    if (std::optional<QString> given = GivenPassword()) {
        emit Log(QStringLiteral("The server asks for a password; answering with the password file's"));
        return given;
    }
    emit Log(QStringLiteral("The server asks for a password"));
    return PromptPassword(nullptr);
}

bool TVNCSession::AskCredentials(QString& userName, QString& password) {
    if (std::optional<QString> given = GivenPassword(); given && !userName.isEmpty()) {
        emit Log(QStringLiteral("The server asks for a user name and a password; answering with the "
                                "given user and the password file's"));
        password = *given;
        return true;
    }
    emit Log(QStringLiteral("The server asks for a user name and a password"));
    std::optional<QString> typed = PromptPassword(&userName);
    if (!typed) return false;
    password = *typed;
    return true;
}

bool TVNCSession::AcceptCertificate(const TTlsCertificateInfo& info) {
    const QString host = FEngine->Host();
    const int port = FEngine->Port();
    TKnownCertificates known;
    const std::optional<QString> trusted = known.Find(host, port);
    if (trusted && *trusted == info.Fingerprint) {
        emit Log(QStringLiteral("The server's certificate is one you chose to trust always"));
        return true;
    }
    emit Log(QStringLiteral("The server's certificate is not trusted: %1; SHA-256 %2")
                 .arg(info.Reason, info.Fingerprint));
    const TSessionPrompts::TCertificateAnswer answer =
        FPrompts ? FPrompts->AskCertificate(host + QLatin1Char(':') + QString::number(port), info,
                                            trusted.has_value())
                 : TSessionPrompts::TCertificateAnswer::Cancel;
    switch (answer) {
    case TSessionPrompts::TCertificateAnswer::AlwaysTrust:
        if (!known.Remember(host, port, info.Fingerprint))
            emit Log(QStringLiteral("The trusted certificate could not be stored"));
        emit Log(QStringLiteral("Certificate trusted always"));
        return true;
    case TSessionPrompts::TCertificateAnswer::ConnectOnce:
        emit Log(QStringLiteral("Certificate trusted for this connection"));
        return true;
    case TSessionPrompts::TCertificateAnswer::Cancel:
        break;
    }
    emit Log(QStringLiteral("Certificate dialog cancelled"));
    return false;
}

// ---- What the engine tells ------------------------------------------------------------------------------

void TVNCSession::HandshakeStep(const QString& step) {
    emit Log(step);
}

void TVNCSession::ClipboardText(const QString& text) {
    OnSessionThread(this, [this, text] { TakeServerClipboardText(text); });
}

void TVNCSession::Bell() {
    emit BellRang();
}

void TVNCSession::CursorShape(const QImage& shape, QPoint hotspot) {
    OnSessionThread(this, [this, shape, hotspot] { emit PointerShapeChanged(shape, hotspot); });
}

void TVNCSession::DesktopResized(QSize size) {
    OnSessionThread(this, [this, size] {
        emit Log(DesktopResizedText(size));
        emit DesktopSizeChanged(size);
    });
}

void TVNCSession::DesktopRenamed(const QString& name) {
    OnSessionThread(this, [this, name] {
        emit Log(DesktopRenamedText(name));
        ShowCaption(name);
        emit DesktopNameChanged(name);
    });
}

void TVNCSession::DesktopScreensListed() {
    OnSessionThread(this, [this] { emit ScreensListed(); });
}

void TVNCSession::DesktopSizeRefused(int status) {
    OnSessionThread(this, [this, status] {
        // The window logs the refusal with the size it asked for; the caption carries the note.
        emit SizeRequestRefused(status);
        sSizeRefusedNote = DesktopSizeRefusedNote(status);
        ShowCaption(FEngine->DesktopName());
    });
}

void TVNCSession::ContinuousUpdatesChanged(bool active) {
    OnSessionThread(this, [this, active] { emit Log(ContinuousUpdatesText(active)); });
}

void TVNCSession::RoundTripMeasured(int milliseconds) {
    OnSessionThread(this, [this, milliseconds] { emit Log(RoundTripText(milliseconds)); });
}

void TVNCSession::InputBuffered() {
    // Bytes that sending input pulled in: a frame thread waiting on the socket would not see them.
    if (FFrameThread) FFrameThread->Wake();
}

void TVNCSession::ExtendedClipboardAnnounced() {
    OnSessionThread(this, [this] { emit Log(ClipboardPathText(*FEngine)); });
}

void TVNCSession::Traffic() {
    OnSessionThread(this, [this] { WakeThroughputMeter(); });
}
