// The main viewer window: toolbar, the scroll box with the remote-desktop panel, and the commands.
//
// It owns the viewer settings, the recent hosts list and the session (TVNCSession), which runs the
// connection: the window shows what the session signals (caption, rates, the desktop's size and
// pointer, the reconnect offer, errors), answers its questions with the password and certificate
// dialogs, and forwards the user's commands to it. The panel (TClientPanel) paints the framebuffer and
// sends the pointer; the window sends the keyboard, since the keys of the whole window go to the remote
// desktop.
#pragma once

#include "engine/TlsStream.h"
#include "ui/session/Session.h"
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
class TRecentHosts;
class TReconnectOffer;
class TReflectionEffect;
class TRemoteResize;
class TVNCProto;
class TVNCRegSettings;

class TVornVNCWnd : public QWidget, private TSessionPrompts {
    Q_OBJECT

  public:
    explicit TVornVNCWnd(QWidget* parent = nullptr);
    // Ends the session, saves the recent hosts and releases what the window owns.
    ~TVornVNCWnd() override;

    // Creates the settings, the recent hosts list and the session, and sets caption and pointer. Run
    // once, right after construction, when the window's application-wide reference is set.
    void FormCreate();

    // The connection's life: engine, frame thread, tunnel, reconnect, meter, clipboard.
    TVNCSession* Session() const { return FSession; }
    // The connect sequence after the connect dialog: drops the current connection and connects to the
    // engine's Host and Port. Also the start of a connection named on the command line.
    void ConnectToEngineHost();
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
    // Enters full-screen mode once the next connect has succeeded (the command line's --full-screen).
    void SetFullScreenOnConnect(bool value) { bFullScreenOnConnect = value; }

    TVNCRegSettings* regSettings = nullptr;
    TRecentHosts* RecentHosts = nullptr;

    std::unique_ptr<Ui::VornVNCWnd> ui;
    TReflectionEffect* fxToolbarReflection = nullptr;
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
    void FormActivate();
    void FormResize();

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
    // TSessionPrompts: the password dialog and the certificate dialog.
    std::optional<QString> AskPassword(const QString& server, QString* userName) override;
    TCertificateAnswer AskCertificate(const QString& server, const TTlsCertificateInfo& info,
                                      bool bChanged) override;
    // Shows what the session signals.
    void ConnectSession();
    void SessionConnected();
    void SessionDisconnected();
    void ShowCaption(const QString& text, const QString& note);
    void ShowRates(qint32 receivedPerSecond, qint32 sentPerSecond, qint32 framesPerSecond, bool bContinuous,
                   int roundTripMS);
    void ShowReconnectStatus(const QString& status);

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
    // The scroll box without its frame, in device pixels: a desktop of that size needs no scroll bars.
    QSize ViewSizeInDevicePixels() const;
    TVNCProto* Engine() const;
    void FormDestroy();

    TVNCSession* FSession = nullptr;
    bool bScreenWatched = false;
    TKeysDown FKeysDown{[this](quint32 keysym, bool bDown) { return SendKeysym(keysym, bDown); }};
    bool bFullScreenOnConnect = false;
    bool bFullScreen = false;
    // The window's place before full screen on all monitors, which is a frameless window, not a state.
    QRect FNormalGeometry;
    TReconnectOffer* FReconnectOffer = nullptr;
    // With "Resize the remote desktop to the window": the view's settled size goes to the server.
    TRemoteResize* FRemoteResize = nullptr;
};
