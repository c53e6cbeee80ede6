// The main viewer window: toolbar, the scroll box with the remote-desktop panel, and the commands.
//
// It owns the one protocol engine of the program (reused for every connection), the viewer settings and
// the recent hosts list, and refers to the running frame update thread, which frees itself. The panel
// (TClientPanel) paints the framebuffer and sends the pointer; the window sends the keyboard, since the
// keys of the whole window go to the remote desktop.
#pragma once

#include "engine/ConnectionQuestions.h"
#include "engine/HostAddress.h"

#include "engine/TlsStream.h"
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "ui/KeysDown.h"

#include <memory>
#include <optional>

namespace Ui {
class VornVNCWnd;
}
class QCursor;
class QTimer;
class TAutoReconnect;
class TFrameUpdateThrd;
class TRecentHosts;
class TReconnectOffer;
class TReflectionEffect;
class TRemoteResize;
class TSshTunnel;
class TVNCProto;
class TVNCRegSettings;

class TVornVNCWnd : public QWidget {
    Q_OBJECT

  public:
    explicit TVornVNCWnd(QWidget* parent = nullptr);
    // Stops a running frame thread, saves the recent hosts and releases what the window owns.
    ~TVornVNCWnd() override;

    // Creates the engine, the settings and the recent hosts list, and sets caption and pointer. Run
    // once, right after construction, when the window's application-wide reference is set.
    void FormCreate();

    // The connect sequence after the connect dialog: drops the current connection and connects to the
    // engine's Host and Port. Also the start of a connection named on the command line.
    void ConnectToEngineHost();
    // Reconnecting after a dropped connection, with "Reconnect automatically" on.
    TAutoReconnect& AutoReconnect() { return *FAutoReconnect; }
    // The offer to reconnect after a dropped connection, with "Reconnect automatically" off.
    TReconnectOffer* ReconnectOffer() const { return FReconnectOffer; }

    // The pointer over the remote desktop for a pointer-style setting (0 to 4); other values change
    // nothing.
    void ApplyCursorSetting(qint32 cursorSetting);
    // Whether the panel shows the server's pointer shape instead of the pointer style.
    void ApplyRemoteCursorSetting(bool remote);
    // Scaled to the window: the whole desktop fills the scroll box (no scroll bars), in a window and in
    // full screen; the toolbar's Scale button shows the choice.
    void ApplyScaleToWindowSetting(bool on);
    // Gives the engine the choices of the settings, with the command line's CA file in place of the
    // settings' one and the user name it has.
    void CopyOptionsToEngine();

    // A password to answer a server at this host and port with, instead of asking (the command line's
    // password file). It is given to no other server, never shown and never logged.
    void SetGivenPassword(const QString& host, int port, const QString& password);
    // The given password when the engine's host and port are the ones it was given for.
    std::optional<QString> GivenPassword() const;
    // The SSH gateway every connect goes through (the command line's --via or a link's SSH channel);
    // nothing connects directly.
    void SetSshGateway(const std::optional<TSshGateway>& gateway) { FSshGateway = gateway; }
    // The server's certificate failed the check: a certificate the user trusts always for this server
    // is taken at once; otherwise the certificate dialog asks (with a warning when the trusted one
    // changed). Returns whether to connect.
    bool CheckUntrustedCertificate(const TTlsCertificateInfo& info);
    // A CA file to trust instead of the settings' one (the command line's --ca-file).
    void SetGivenCAFile(const QString& path) { sGivenCAFile = path; }
    // Enters full-screen mode once the next connect has succeeded (the command line's --full-screen).
    void SetFullScreenOnConnect(bool value) { bFullScreenOnConnect = value; }

    qint64 iLastSent = 0;
    qint64 iLastRecv = 0;
    qint64 iLastFrames = 0;
    QString sLastClipboardText;
    // Whether the local clipboard may hold something the poll has not compared yet. On a platform whose
    // clipboard reports its changes the poll reads it only then; elsewhere this stays true.
    bool bClipboardMayHaveChanged = true;
    TVNCRegSettings* regSettings = nullptr;
    TVNCProto* vncCli = nullptr;
    // Answers the engine's password and certificate questions with the window's dialogs.
    std::unique_ptr<TConnectionQuestions> FQuestions;
    TFrameUpdateThrd* FrameUpd = nullptr;
    TRecentHosts* RecentHosts = nullptr;

    std::unique_ptr<Ui::VornVNCWnd> ui;
    TReflectionEffect* fxToolbarReflection = nullptr;
    QTimer* tmrThroughput = nullptr;
    QTimer* tmrUglyPollClipboard = nullptr;
    QTimer* tmrShowFSPanel = nullptr;
    QTimer* tmrHideFSPanel = nullptr;
    // Full-screen mode: borderless over the monitor the window is on, or over all of them with "Full
    // screen on all monitors"; the toolbar hidden.
    bool FullScreen() const { return bFullScreen; }

  public slots:
    void cmdConnectClick();
    void cmdDisconnectClick();
    void cmdSettingsClick();
    void cmdAboutClick();
    // Saves the remote desktop as it is at the click, in the format the chosen file name's extension names.
    void cmdScreenshotClick();
    // The Scale button: the choice takes effect at once and is kept in the settings file.
    void cmdScaleToWindowClick(bool on);
    // The end notice of a frame thread: forgets it, unless a newer thread has taken its place.
    void FrameUpdTerminated(TFrameUpdateThrd* which);
    void FormActivate();
    void FormResize();

    // Once a second: the rates of the last second, and the watchdog. With pushed updates it sleeps
    // while nothing flows (see WakeThroughputMeter).
    void tmrThroughputTimer();
    // Twice a second: local clipboard text that changed goes to the server.
    void tmrUglyPollClipboardTimer();
    // Puts the server's clipboard text on the local clipboard.
    void TakeServerClipboardText(const QString& text);

    void cmdFullScreenClick();
    void cmdRestoreClick();
    void cmdMinimizeClick();
    void cmdCloseClick();
    // One 1-pixel step of the full-screen bar sliding in, or out.
    void tmrShowFSPanelTimer();
    void tmrHideFSPanelTimer();
    // A pointer move over the panel: near the top it calls the bar, elsewhere it sends it away.
    void FullScreenBarTrigger(QPointF panelPos);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void KeyDown(const QKeyEvent* event);
    void KeyUp(const QKeyEvent* event);
    // The keysym the engine maps a key event to; 0 for a key that has none, which sends nothing.
    quint32 KeysymOf(const QKeyEvent* event, bool bDown);
    // One KeyEvent; a connection that breaks under it is left for the frame thread to notice.
    bool SendKeysym(quint32 keysym, bool bDown);
    // Key-up events for the keys still down and for both Shift, Control and Alt keys, so that no key
    // stays down on the server after the window lost the keyboard.
    void ReleaseModifiers();
    // Key-up events for the keys the server has seen pressed: the window is losing the keyboard.
    void ReleaseKeysDown();
    // Drops the current connection and connects to the engine's Host and Port; true when connected. A
    // reconnect keeps the password of the last connection and shows no failure message (the log has it).
    enum class TConnectKind { User, Reconnect };
    bool OpenConnection(TConnectKind kind);
    // The connection dropped without the user asking: reconnect, or offer to.
    void ConnectionLost();
    void OfferReconnect(const QString& reason);
    // Ends a reconnect series or offer: the user connects, disconnects or types.
    void StopReconnecting();
    void ShowReconnectStatus();
    // Opens the tunnel to the engine's host and port and points the engine at its local end; a failure
    // is logged and shown with ssh's reason.
    bool OpenSshTunnel();
    // Ends ssh, if it runs, and lets the engine connect directly again.
    void CloseSshTunnel();
    void StartFrameThread();
    // Restarts the throughput meter's timer when it sleeps.
    void WakeThroughputMeter();
    // Tells the running frame thread, if any, to stop; its end notice comes later.
    void StopFrameThread();
    void SetCaption(const QString& desktopName);
    // Changes the server makes while connected, from the engine's hooks.
    void DesktopResized(QSize size);
    void DesktopRenamed(const QString& name);
    void DesktopSizeRefused(int status);
    // The scroll box without its frame, in device pixels: a desktop of that size needs no scroll bars.
    QSize ViewSizeInDevicePixels() const;
    void FormDestroy();

    bool bScreenWatched = false;
    TKeysDown FKeysDown{[this](quint32 keysym, bool bDown) { return SendKeysym(keysym, bDown); }};
    bool bFullScreenOnConnect = false;
    QString sGivenPasswordHost;
    int iGivenPasswordPort = 0;
    std::optional<QString> sGivenPassword;
    QString sGivenCAFile;
    bool bFullScreen = false;
    // The window's place before full screen on all monitors, which is a frameless window, not a state.
    QRect FNormalGeometry;
    std::unique_ptr<TAutoReconnect> FAutoReconnect;
    TReconnectOffer* FReconnectOffer = nullptr;
    // With "Resize the remote desktop to the window": the view's settled size goes to the server.
    TRemoteResize* FRemoteResize = nullptr;
    // Why the server turned down the last size asked for; the caption shows it while connected, until
    // the next request goes out.
    QString sSizeRefusedNote;
    // The engine's frame count when the current connection was made: one more means it works.
    qint64 iFramesAtConnect = 0;
    std::optional<TSshGateway> FSshGateway;
    std::unique_ptr<TSshTunnel> FSshTunnel;
};
