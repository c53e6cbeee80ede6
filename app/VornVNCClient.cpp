// The viewer's entry: creates the forms, shows the main window and runs until it closes. An address on
// the command line is connected to at once, as if it had been chosen in the connect dialog.
#include "engine/HostAddress.h"
#include "engine/VNCProto.h"
#include "ui/AppForms.h"
#include "ui/frmVornVNCWnd.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

constexpr int ExitUsage = 2;

// The address to connect to at start, if one was given; exits with a message on a bad one.
std::optional<THostAddress> AddressFromCommandLine(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vorn VNC Viewer: see and control a remote desktop."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("address"),
        QStringLiteral("Server to connect to at start: HOST, HOST:DISPLAY or HOST::PORT."),
        QStringLiteral("[address]"));
    parser.process(app);
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) return std::nullopt;
    QString error;
    std::optional<THostAddress> address =
        positional.size() == 1 ? ParseHostAddress(positional.first(), &error) : std::nullopt;
    if (!address) {
        const QString message = positional.size() == 1 ? error : QStringLiteral("Give at most one address.");
        std::fprintf(stderr, "vornvnc: %s\n", qPrintable(message));
        std::exit(ExitUsage);
    }
    return address;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Names the settings folder (~/.config/VornVNC). No display name is set: Qt would append it to
    // every window title.
    QApplication::setApplicationName(QStringLiteral("VornVNC"));
    QApplication::setApplicationVersion(QStringLiteral(VORNVNC_VERSION));
    const std::optional<THostAddress> address = AddressFromCommandLine(app);

    CreateForms();
    VornVNCWnd->show();
    if (address) {
        VornVNCWnd->vncCli->SetHost(address->host);
        VornVNCWnd->vncCli->SetPort(address->port);
        // Once the window is on the screen, so that a password dialog has it to stand on.
        QTimer::singleShot(0, VornVNCWnd, &TVornVNCWnd::ConnectToEngineHost);
    }
    const int result = app.exec();
    DestroyForms();
    return result;
}
