// "Resize the remote desktop to the window": the view's size goes to the server once it has stopped
// changing for a moment, so that dragging a window edge sends one request, not one per step.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>

class TRemoteResize : public QObject {
  public:
    // How long the view's size must stay the same before it is asked for.
    static constexpr int SettleMS = 300;

    // `request` asks the server for a desktop of the given size in device pixels; it returns false
    // when nothing was sent (no connection, a server that does not take such requests, the same size).
    explicit TRemoteResize(std::function<bool(QSize)> request, QObject* parent = nullptr);

    // The view now has this size: the request waits for the size to settle; an empty size is dropped.
    void ViewResized(QSize devicePixels);
    // The server has just listed its screens, so it takes requests from now on: the view's size is asked
    // for at once, without waiting for the window's next resize (`request` sends nothing when it is the
    // desktop's size already). It goes out once the caller's current event is done, not inside it.
    void ServerListedScreens(QSize devicePixels);
    // Drops a request that has not gone out yet (the choice went off, the connection ended).
    void Cancel();
    bool Pending() const { return FTimer.isActive(); }
    // The size last handed to `request`, and whether it went out; empty before any.
    QSize LastRequested() const { return FLastRequested; }
    bool LastSent() const { return bLastSent; }

    // The log line for a server that turned down the last request with this status.
    QString RefusalText(int status) const;

  private:
    void Settled();

    std::function<bool(QSize)> FRequest;
    QTimer FTimer;
    QSize FWanted;
    QSize FLastRequested;
    bool bLastSent = false;
};

// Why a server turned down a SetDesktopSize, from the status of its ExtendedDesktopSize answer.
QString DesktopSizeRefusalReason(int status);
// The short note the caption carries while the refusal stands.
QString DesktopSizeRefusedNote(int status);
