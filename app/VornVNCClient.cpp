// The viewer's entry: reads the command line, creates the forms, shows the main window and runs until
// it closes. An address on the command line is connected to at once, as if it had been chosen in the
// connect dialog.
#include "engine/HostAddress.h"
#include "engine/PasswordFile.h"
#include "engine/SshTunnel.h"
#include "engine/VNCProto.h"
#include "ui/AppForms.h"
#include "ui/AskPassDlg.h"
#include "ui/VornUtils.h"
#include "ui/frmVNCLogWnd.h"
#include "ui/frmVornVNCWnd.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

// The exit code of a command line the viewer cannot act on, as other command-line programs use it.
constexpr int ExitUsage = 2;

struct TStartOptions {
    std::optional<THostAddress> address;
    std::optional<QString> password;
    bool bFullScreen = false;
    bool bShowLog = false;
    std::optional<TSshGateway> via;
    // Set when the viewer only asks a question for ssh (--askpass) and ends.
    std::optional<QString> askPassPrompt;
    // Encryption and user name: the certificates to trust, and the user for servers that ask for one.
    QString caFile;
    QString userName;
};

// The SSH options: --via names the gateway connections go through; --askpass is the dialog ssh asks
// passphrases and passwords through.
struct TSshCommandLine {
    QCommandLineOption via{QStringLiteral("via"),
                           QStringLiteral("Connect through an SSH tunnel to [user@]gateway[:port]: the "
                                          "system's ssh forwards a local port to the server, whose address "
                                          "is then as the gateway sees it."),
                           QStringLiteral("gateway")};
    QCommandLineOption askPass{QStringLiteral("askpass"),
                               QStringLiteral("Show <prompt> in a dialog and print the answer (the viewer "
                                              "as ssh's SSH_ASKPASS program)."),
                               QStringLiteral("prompt")};

    void AddTo(QCommandLineParser& parser) const { parser.addOptions({via, askPass}); }
    // Reads them into options; false with the reason in *error.
    bool Read(const QCommandLineParser& parser, TStartOptions* options, QString* error) const {
        if (parser.isSet(askPass)) options->askPassPrompt = parser.value(askPass);
        if (!parser.isSet(via)) return true;
        if (options->address && options->address->via) {
            *error = QStringLiteral("give the SSH gateway either with --via or in the link, not both");
            return false;
        }
        options->via = ParseSshGateway(parser.value(via), error);
        return options->via.has_value();
    }
};

// The options, or nothing with the reason in *error; *bUnparsed tells a command line the parser could not
// take apart (an unknown option) from one it could but that makes no sense. --help and --version print
// and end the program.
std::optional<TStartOptions> ReadCommandLine(const QStringList& arguments, QString* error, bool* bUnparsed) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vorn VNC Viewer: see and control a remote desktop."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("Answer the server with the first line of <file> instead of asking for the password. "
                       "Only with an address, and only for that server."),
        QStringLiteral("file"));
    const QCommandLineOption fullScreen(QStringLiteral("full-screen"),
                                        QStringLiteral("Switch to full-screen mode once connected."));
    const QCommandLineOption showLog(QStringLiteral("log"),
                                     QStringLiteral("Show the log window from the start."));
    parser.addOptions({passwordFile, fullScreen, showLog});
    const TSshCommandLine ssh;
    ssh.AddTo(parser);
    // -- encryption and user name
    const QCommandLineOption caFile(
        QStringLiteral("ca-file"),
        QStringLiteral("Trust the certificates in <file> (PEM or DER) instead of the system's for servers "
                       "with certificates."),
        QStringLiteral("file"));
    const QCommandLineOption user(
        QStringLiteral("user"),
        QStringLiteral("The user name for servers that ask for one with the password."),
        QStringLiteral("name"));
    parser.addOptions({caFile, user});
    parser.addPositionalArgument(
        QStringLiteral("address"),
        QStringLiteral("Server to connect to at start: HOST (port 5900), HOST:N (display N, port 5900+N, "
                       "when N < 100), HOST::PORT, [IPv6]:N, or a link vnc://HOST[:PORT] whose port is a "
                       "TCP port."),
        QStringLiteral("[address]"));

    *bUnparsed = !parser.parse(arguments);
    if (*bUnparsed) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(help)) parser.showHelp(0);
    if (parser.isSet(version)) parser.showVersion();

    TStartOptions options;
    options.bFullScreen = parser.isSet(fullScreen);
    options.bShowLog = parser.isSet(showLog);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        *error = QStringLiteral("give at most one address, not %1").arg(positional.size());
        return std::nullopt;
    }
    if (!positional.isEmpty()) {
        options.address = ParseHostAddress(positional.first(), error);
        if (!options.address) return std::nullopt;
        options.via = options.address->via;
    }
    if (!ssh.Read(parser, &options, error)) return std::nullopt;
    // -- encryption and user name
    options.caFile = parser.value(caFile);
    options.userName = parser.isSet(user) ? parser.value(user)
                       : options.address  ? options.address->user
                                          : QString();

    if (parser.isSet(passwordFile)) {
        if (!options.address) {
            *error = QStringLiteral("--password-file needs an address to use the password for");
            return std::nullopt;
        }
        options.password = ReadPasswordFile(parser.value(passwordFile), error);
        if (!options.password) return std::nullopt;
    }
    return options;
}

// Whether the command line holds one of the options QGuiApplication and QApplication take out of it
// themselves (-platform offscreen, -display :1, -style fusion, ...).
bool HoldsQtOption(const QStringList& arguments) {
    static const QStringList names{QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
                                   QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
                                   QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
                                   QStringLiteral("qwindowicon"),     QStringLiteral("icon"),
                                   QStringLiteral("qwindowtitle"),    QStringLiteral("title"),
                                   QStringLiteral("reverse"),         QStringLiteral("session"),
                                   QStringLiteral("display"),         QStringLiteral("name"),
                                   QStringLiteral("qmljsdebugger"),   QStringLiteral("nograb"),
                                   QStringLiteral("dograb"),          QStringLiteral("sync"),
                                   QStringLiteral("style"),           QStringLiteral("stylesheet"),
                                   QStringLiteral("widgetcount")};
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--")) break;
        if (!argument.startsWith(u'-')) continue;
        const QString name =
            argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1).section(u'=', 0, 0);
        if (names.contains(name)) return true;
    }
    return false;
}

void NameApplication() {
    // Names the settings folder (~/.config/VornVNC). No display name is set: Qt would append it to
    // every window title.
    QCoreApplication::setApplicationName(QStringLiteral("VornVNC"));
    QCoreApplication::setApplicationVersion(GetAppVersionInfo());
}

int ExitWithUsageError(const QString& error) {
    std::fprintf(stderr, "vornvnc: %s\nTry \"vornvnc --help\" for the options.\n", qPrintable(error));
    return ExitUsage;
}

// ssh starts its ask-password program with the prompt as the only argument; the viewer knows it is
// that program by the variable the tunnel sets for ssh.
bool StartedAsAskPass(int argc) {
    return argc == 2 && qEnvironmentVariableIsSet(AskPassModeVariable);
}

int RunAskPassMode(const QString& prompt) {
    QTextStream out(stdout);
    return RunAskPass(prompt, AskPassKindFromEnvironment(), out);
}

} // namespace

int main(int argc, char* argv[]) {
    if (StartedAsAskPass(argc)) {
        QApplication app(argc, argv);
        NameApplication();
        return RunAskPassMode(QString::fromLocal8Bit(argv[1]));
    }

    // The command line is read before the window system is opened, so that --help, --version and a
    // mistake are answered without a display (in a terminal over ssh, say). Qt's own options
    // (-platform, -display, ...) are unknown to that first reading; a command line with one of them is
    // read again once QApplication has taken them out.
    std::optional<TStartOptions> options;
    {
        QCoreApplication shell(argc, argv);
        NameApplication();
        QString error;
        bool bUnparsed = false;
        const QStringList arguments = QCoreApplication::arguments();
        options = ReadCommandLine(arguments, &error, &bUnparsed);
        if (!options && !(bUnparsed && HoldsQtOption(arguments))) return ExitWithUsageError(error);
    }

    QApplication app(argc, argv);
    NameApplication();
    // The installed desktop entry, through which docks and task bars find the viewer's name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vornvnc.Viewer"));
    if (!options) {
        QString error;
        bool bUnparsed = false;
        options = ReadCommandLine(QApplication::arguments(), &error, &bUnparsed);
        if (!options) return ExitWithUsageError(error);
    }

    if (options->askPassPrompt) return RunAskPassMode(*options->askPassPrompt);

    CreateForms();
    VornVNCWnd->show();
    if (options->bShowLog) VNCLogWnd->show();
    VornVNCWnd->SetFullScreenOnConnect(options->bFullScreen);
    TVNCSession* session = VornVNCWnd->Session();
    session->SetSshGateway(options->via);
    // -- encryption and user name
    session->SetGivenCAFile(options->caFile);
    session->Engine()->Options().UserName = options->userName;
    if (options->address) {
        session->Engine()->SetHost(options->address->host);
        session->Engine()->SetPort(options->address->port);
        if (options->password)
            session->SetGivenPassword(options->address->host, options->address->port, *options->password);
        // Once the window is on the screen, so that a password dialog has it to stand on.
        QTimer::singleShot(0, VornVNCWnd, &TVornVNCWnd::ConnectToEngineHost);
    }
    const int result = app.exec();
    DestroyForms();
    return result;
}
