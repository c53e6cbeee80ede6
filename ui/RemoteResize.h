// "Resize the remote desktop to the window": the view's size goes to the server once it has stopped
// changing for a moment, so that dragging a window edge sends one request, not one per step.
#pragma once

#include <QObject>
#include <QSize>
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
    // Drops a request that has not gone out yet (the choice went off, the connection ended).
    void Cancel();
    bool Pending() const { return FTimer.isActive(); }
    // The size last handed to `request`, and whether it went out; empty before any.
    QSize LastRequested() const { return FLastRequested; }
    bool LastSent() const { return bLastSent; }

  private:
    void Settled();

    std::function<bool(QSize)> FRequest;
    QTimer FTimer;
    QSize FWanted;
    QSize FLastRequested;
    bool bLastSent = false;
};
