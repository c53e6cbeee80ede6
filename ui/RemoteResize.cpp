#include "ui/RemoteResize.h"

TRemoteResize::TRemoteResize(std::function<bool(QSize)> request, QObject* parent)
    : QObject(parent), FRequest(std::move(request)) {
    FTimer.setSingleShot(true);
    FTimer.setInterval(SettleMS);
    connect(&FTimer, &QTimer::timeout, this, [this] { Settled(); });
}

void TRemoteResize::ViewResized(QSize devicePixels) {
    if (devicePixels.isEmpty()) return;
    FWanted = devicePixels;
    // Every new size starts the wait again: only the size the view keeps is asked for.
    FTimer.start();
}

void TRemoteResize::Cancel() {
    FTimer.stop();
}

void TRemoteResize::Settled() {
    FLastRequested = FWanted;
    bLastSent = FRequest(FWanted);
}
