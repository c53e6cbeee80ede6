#include "ui/RemoteResize.h"

TRemoteResize::TRemoteResize(std::function<bool(QSize)> request, QObject* parent)
    : QObject(parent), FRequest(std::move(request)) {
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, [this] { Settled(); });
}

void TRemoteResize::ViewResized(QSize devicePixels) {
    if (devicePixels.isEmpty()) return;
    FWanted = devicePixels;
    // Every new size starts the wait again: only the size the view keeps is asked for.
    FTimer.start(SettleMS);
}

void TRemoteResize::ServerListedScreens(QSize devicePixels) {
    if (devicePixels.isEmpty()) return;
    FWanted = devicePixels;
    // The engine tells of the screens while it reads an update; the request follows that update.
    FTimer.start(0);
}

void TRemoteResize::Cancel() {
    FTimer.stop();
}

void TRemoteResize::Settled() {
    FLastRequested = FWanted;
    bLastSent = FRequest(FWanted);
}

QString TRemoteResize::RefusalText(int status) const {
    return QStringLiteral("The server refused the desktop size of %1 x %2 pixels: %3")
        .arg(FLastRequested.width())
        .arg(FLastRequested.height())
        .arg(DesktopSizeRefusalReason(status));
}

QString DesktopSizeRefusalReason(int status) {
    switch (status) {
    case 1:
        return QStringLiteral("resize is administratively prohibited");
    case 2:
        return QStringLiteral("out of resources");
    case 3:
        return QStringLiteral("invalid screen layout");
    default:
        return QStringLiteral("unknown reason (status %1)").arg(status);
    }
}

QString DesktopSizeRefusedNote(int status) {
    return QStringLiteral("size refused: ") + DesktopSizeRefusalReason(status);
}
