// One connection's life, without a widget: the engine, the SSH tunnel, the frame thread and the news of
// its end, the watchdog, reconnecting, the throughput meter, the clipboard both ways, the options the
// settings dialog changes on a live connection, and the questions a connect asks (password, user name,
// certificate). The window shows what the session signals and forwards what the user does; the
// questions go to it through TSessionPrompts, which it answers with its dialogs.
//
// Everything runs on the thread that created the session (the application's main thread): the frame
// thread hands its steps there, and the engine's news that may come from elsewhere is brought there
// before it is acted on.
#pragma once

#include "engine/ConnectionListener.h"
#include "engine/ConnectionQuestions.h"
#include "engine/FrameBuffer.h"
#include "engine/HostAddress.h"
#include "engine/TlsStream.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QTimer;
class TAutoReconnect;
class TFrameUpdateThrd;
class TSshTunnel;
class TVNCProto;
class TVNCRegSettings;

// What the session asks the person at the viewer; the window answers with its dialogs.
class TSessionPrompts {
  public:
    virtual ~TSessionPrompts() = default;
    // The password for `server` ("host:port"), and a user name too when `userName` is given (the box
    // starts with it and it takes what was typed). Nothing when the user cancelled.
    virtual std::optional<QString> AskPassword(const QString& server, QString* userName) = 0;
    // A certificate that failed its check; bChanged: the user once trusted another one for this server.
    enum class TCertificateAnswer { AlwaysTrust, ConnectOnce, Cancel };
    virtual TCertificateAnswer AskCertificate(const QString& server, const TTlsCertificateInfo& info,
                                              bool bChanged) = 0;
};

class TVNCSession : public QObject, private TConnectionListener, public TConnectionQuestions {
    Q_OBJECT

  public:
    // Before a colour-mode switch, the frame thread is held and the server gets this long to deliver the
    // updates still in transit in the old format, which are then dropped unread.
    static constexpr unsigned long PixelFormatSettleMS = 500;
    static constexpr int ThroughputIntervalMS = 1000;
    static constexpr int ClipboardPollIntervalMS = 500;

    // The settings are read for every connect and every live change; they outlive the session. The
    // meter and the clipboard poll start at once.
    explicit TVNCSession(TVNCRegSettings& settings, QObject* parent = nullptr);
    // Ends the connection, stops every frame thread the session started and ends ssh.
    ~TVNCSession() override;

    TVNCProto* Engine() const { return FEngine.get(); }
    TVNCRegSettings* Settings() const { return &FSettings; }
    // The running frame thread of the connection; null when none runs.
    TFrameUpdateThrd* FrameThread() const { return FFrameThread; }
    TAutoReconnect& AutoReconnect() { return *FAutoReconnect; }
    // Who answers the connect's questions; without one, passwords and doubtful certificates are refused.
    void SetPrompts(TSessionPrompts* prompts) { FPrompts = prompts; }
    // Who shows the engine's framebuffer: each repaint of the frame thread hands it the drawn area
    // (nullptr: nobody). The caller keeps it alive while it is set.
    void SetDrawTarget(TFrameBufferObserver* target);

    // A password to answer a server at this host and port with, instead of asking (the command line's
    // password file). It is given to no other server, never shown and never logged.
    void SetGivenPassword(const QString& host, int port, const QString& password);
    // The given password when the engine's host and port are the ones it was given for.
    std::optional<QString> GivenPassword() const;
    // The SSH gateway every connect goes through; nothing connects directly.
    void SetSshGateway(const std::optional<TSshGateway>& gateway) { FSshGateway = gateway; }
    // A CA file to trust instead of the settings' one (the command line's --ca-file).
    void SetGivenCAFile(const QString& path) { sGivenCAFile = path; }
    // The ssh tunnel of the connection, null before the first one; for tests.
    TSshTunnel* SshTunnel() const { return FSshTunnel.get(); }

    // The user's connect to the engine's Host and Port: ends a reconnect series and the current
    // connection first. A failure is logged and, with a reason to give, shown (ErrorToShow).
    bool Connect();
    // The user's disconnect (also before the window closes).
    void Disconnect();
    // The reconnect offer's button: one attempt; a failure offers again.
    void ReconnectOnce();
    // Ends a reconnect series or withdraws the offer: the user connects, disconnects or types.
    void StopReconnecting();
    // The settings were stored: the window's part of them first (SettingsApplied), then, on a live
    // connection, the encodings again, the colour mode and the frame rate.
    void ApplySettings();
    // The one place the settings are copied into the engine: every connect and every live change.
    void ApplyOptions();

    // Asks the server for a desktop of this size (device pixels); false when nothing was sent.
    bool RequestDesktopSize(QSize size);

    // The meter's tick: the rates of the last second, and the watchdog. With pushed updates it sleeps
    // while nothing flows, until traffic or the end of the frame thread wakes it.
    void ThroughputTick();
    // The clipboard poll's tick: local text that changed goes to the server.
    void ClipboardPollTick();
    QTimer* ThroughputTimer() const { return tmrThroughput; }
    QTimer* ClipboardPollTimer() const { return tmrClipboardPoll; }
    // The text last seen on, or put on, the local clipboard while connected.
    QString LastClipboardText() const { return sLastClipboardText; }

    // TConnectionQuestions: the given password, the trust store, else the prompts.
    std::optional<QString> AskPassword() override;
    bool AskCredentials(QString& userName, QString& password) override;
    bool AcceptCertificate(const TTlsCertificateInfo& info) override;

  signals:
    // A line for the connection log.
    void Log(const QString& line);
    // A reason for the user, in a message box: a connect that failed, a tunnel that failed.
    void ErrorToShow(const QString& message);
    // The caption after the application's title: the desktop's name or the reconnect status (empty: the
    // title alone), and a note about a refused size that follows it (empty: none).
    void CaptionChanged(const QString& text, const QString& note);
    // The connect went through and the first requests are out; the frame thread starts right after.
    void Connected();
    // The user's disconnect is done.
    void Disconnected();
    // The last server's pointer shape belongs to no server now (a connect starts, the user disconnected).
    void RemotePointerForgotten();
    // The dropped connection may be taken up again with ReconnectOnce: the offer's text; withdrawn again.
    void ReconnectOffered(const QString& text);
    void ReconnectOfferWithdrawn();
    // The reconnect series' status in words (empty: none runs).
    void ReconnectStatusChanged(const QString& status);
    // The rates of the last second, and whether updates are pushed with the round trip (-1: none yet).
    void RatesMeasured(qint32 receivedPerSecond, qint32 sentPerSecond, qint32 framesPerSecond,
                       bool bContinuous, int roundTripMS);
    // The settings' display part changed (the pointer style): the window applies it.
    void SettingsApplied();
    // The server's changes while connected.
    void BellRang();
    void PointerShapeChanged(const QImage& shape, QPoint hotspot);
    void DesktopSizeChanged(QSize size);
    void DesktopNameChanged(const QString& name);
    void ScreensListed();
    void SizeRequestRefused(int status);

  private:
    enum class TConnectKind { User, Reconnect };
    // Why a connection ends: the user, a new connection in its place, or the frame thread's failed
    // update (the engine is then left to the watchdog).
    enum class TCloseCause { User, NewConnection, Lost };

    // Makes this session the engine's listener and the one it asks its questions.
    void WireEngine();
    // Drops the current connection and connects to the engine's Host and Port; true when connected. A
    // reconnect keeps the password of the last connection and shows no failure message (the log has it).
    bool Open(TConnectKind kind);
    // The one disconnect sequence: the frame thread, the engine, the tunnel.
    void CloseConnection(TCloseCause cause);
    bool OpenSshTunnel();
    void CloseSshTunnel();
    void StartFrameThread();
    void StopFrameThread();
    void FrameThreadEnded(TFrameUpdateThrd* which);
    // The connection dropped without the user asking: reconnect, or offer to.
    void ConnectionLost();
    void OfferReconnect(const QString& reason);
    void ShowReconnectStatus();
    void ShowCaption(const QString& desktopName);
    // Sends the encodings again, switches the colour mode when it changed and retimes the frame thread.
    void ApplyToConnection();
    void SwitchPixelFormat();
    void WakeThroughputMeter();
    void TakeServerClipboardText(const QString& text);
    // The password dialog's answer; a cancel is logged.
    std::optional<QString> PromptPassword(QString* userName);

    // TConnectionListener, called by the engine.
    void HandshakeStep(const QString& step) override;
    void ClipboardText(const QString& text) override;
    void Bell() override;
    void CursorShape(const QImage& shape, QPoint hotspot) override;
    void DesktopResized(QSize size) override;
    void DesktopRenamed(const QString& name) override;
    void DesktopScreensListed() override;
    void DesktopSizeRefused(int status) override;
    void ContinuousUpdatesChanged(bool active) override;
    void RoundTripMeasured(int milliseconds) override;
    void InputBuffered() override;
    void ExtendedClipboardAnnounced() override;
    void Traffic() override;

    TVNCRegSettings& FSettings;
    std::unique_ptr<TVNCProto> FEngine;
    TFrameUpdateThrd* FFrameThread = nullptr;
    TSessionPrompts* FPrompts = nullptr;
    std::unique_ptr<TAutoReconnect> FAutoReconnect;
    std::optional<TSshGateway> FSshGateway;
    std::unique_ptr<TSshTunnel> FSshTunnel;
    QString sGivenCAFile;
    QString sGivenPasswordHost;
    int iGivenPasswordPort = 0;
    std::optional<QString> sGivenPassword;
    // Why the server turned down the last size asked for; the caption shows it while connected, until
    // the next request goes out.
    QString sSizeRefusedNote;
    // The engine's frame count when the current connection was made: one more means it works.
    qint64 iFramesAtConnect = 0;

    QTimer* tmrThroughput = nullptr;
    qint64 iLastSent = 0;
    qint64 iLastRecv = 0;
    qint64 iLastFrames = 0;

    QTimer* tmrClipboardPoll = nullptr;
    QString sLastClipboardText;
    // Whether the local clipboard may hold something the poll has not compared yet. On a platform whose
    // clipboard reports its changes the poll reads it only then; elsewhere this stays true.
    bool bClipboardMayHaveChanged = true;
};
