#include "tools/snapshot/SnapshotTool.h"

#include "engine/ConnectionQuestions.h"
#include "engine/ProtocolText.h"
#include "engine/SshTunnel.h"
#include "engine/VNCProto.h"
#include "tools/snapshot/PasswordInput.h"
#include "tools/snapshot/SnapshotOptions.h"
#include "tools/snapshot/UpdateCycle.h"

namespace {

const char ProgramName[] = "vornvnc-snapshot";

// The password is asked on the terminal, only when the server wants one; without a terminal the
// attempt is abandoned. The user name comes from the command line only, and a certificate that fails
// its check is refused (--ca-file names the certificates to trust).
class TTerminalQuestions : public TConnectionQuestions {
  public:
    bool bPasswordUnavailable = false;

    std::optional<QString> AskPassword() override {
        std::optional<QString> password = ReadPasswordFromTerminal(QStringLiteral("Password: "));
        if (!password) bPasswordUnavailable = true;
        return password;
    }
    bool AskCredentials(QString&, QString& password) override {
        if (!password.isEmpty()) return true;
        std::optional<QString> typed = AskPassword();
        if (!typed) return false;
        password = *typed;
        return true;
    }
    bool AcceptCertificate(const TTlsCertificateInfo&) override { return false; }
};

// What the server announced, one item per line; the server's own pixel format, so before any
// SetPixelFormat.
void PrintServer(const TVNCProto& proto, QTextStream& out) {
    out << "Protocol: " << ProtocolVersionText(proto.ProtocolVersion()) << '\n'
        << "Security: " << SecurityTypeName(proto.SecurityType()) << " (" << proto.SecurityType() << ")\n"
        << "Desktop name: " << PrintableText(proto.DesktopName()) << '\n'
        << "Size: " << proto.Width() << 'x' << proto.Height() << '\n'
        << "Pixel format: " << PixelFormatText(proto) << '\n';
}

void PrintCounters(const TVNCProto& proto, QTextStream& out) {
    out << "Bytes sent: " << proto.BytesSent() << '\n'
        << "Bytes received: " << proto.BytesReceived() << '\n'
        << "Frames: " << proto.FramesReceived() << '\n';
}

// The failure of a connect in words: the engine's own detail and the server's reason, when it gave one.
QString FailureText(const TVNCProto& proto) {
    const QString detail = proto.FailureDetail();
    const QString reason = PrintableText(proto.LastError());
    if (reason.isEmpty()) return detail.isEmpty() ? QStringLiteral("the connection failed") : detail;
    if (detail.isEmpty()) return QStringLiteral("the server refused: %1").arg(reason);
    if (detail == reason) return detail;
    return QStringLiteral("%1: %2").arg(detail, reason);
}

// A password-based security type was chosen and the exchange itself failed or was abandoned, or the
// server's certificate was not trusted.
bool IsAuthenticationFailure(const TVNCProto& proto) {
    const int type = proto.SecurityType();
    return proto.CertificateRefused() ||
           ((type == 2 || type == 19 || type == 21) && proto.FailureDetail().startsWith(u"Authentication"));
}

QString ImageFormatName(TImageFormat format) {
    switch (format) {
    case TImageFormat::Png:
        return QStringLiteral("PNG");
    case TImageFormat::Bmp:
        return QStringLiteral("BMP");
    case TImageFormat::Jpeg:
        break;
    }
    return QStringLiteral("JPEG");
}

// Opens the tunnel through the address's gateway and points the engine at its local end. Nobody is
// there to answer ssh: it asks only through an ask-password program the user named, and otherwise
// fails at once where it would have asked.
bool OpenTunnel(TSshTunnel& tunnel, TVNCProto& proto, const THostAddress& address, QTextStream& err) {
    const QString askPass = qEnvironmentVariable("SSH_ASKPASS");
    if (askPass.isEmpty())
        tunnel.SetNeverAsk(true);
    else
        tunnel.SetAskPassProgram(askPass);
    QString error;
    if (!tunnel.Open(*address.via, address.host, address.port, &error)) {
        err << ProgramName << ": the SSH tunnel through " << TSshTunnel::GatewayText(*address.via)
            << " failed: " << error << '\n';
        return false;
    }
    proto.SetConnectThrough(QStringLiteral("127.0.0.1"), tunnel.LocalPort());
    return true;
}

int SaveScreen(TVNCProto& proto, const TSnapshotOptions& options, QTextStream& out, QTextStream& err) {
    proto.SetEncodings();
    proto.SetTrueColor(proto.Options().TrueColour);
    proto.SetPixelFormat();

    // The first update that holds the screen: an update that announced a new screen layout (a server
    // sends one at the first full request) carries no pixels, so the one after it is waited for.
    const qint64 framesBefore = proto.FramesReceived();
    const TCycleResult result = RunUpdateCycle(proto, true, options.timeoutSeconds * 1000, [&] {
        return proto.FramesReceived() > framesBefore && proto.FramesReceived() > proto.LayoutUpdateFrame();
    });
    int exitCode = ExitOk;
    if (result == TCycleResult::TimedOut) {
        err << ProgramName << ": no screen update arrived within " << options.timeoutSeconds << " s\n";
        exitCode = ExitUpdate;
    } else if (result == TCycleResult::Failed) {
        err << ProgramName << ": the connection failed while waiting for the screen\n";
        exitCode = ExitUpdate;
    } else {
        QString error;
        if (WriteImage(proto.FrameBuffer().Image(), options.outPath, options.outFormat, &error)) {
            out << "Saved: " << options.outPath << " (" << proto.FrameBuffer().Image().width() << 'x'
                << proto.FrameBuffer().Image().height() << ", " << ImageFormatName(options.outFormat)
                << ")\n";
        } else {
            err << ProgramName << ": " << error << '\n';
            exitCode = ExitOutput;
        }
    }
    PrintCounters(proto, out);
    return exitCode;
}

} // namespace

int RunSnapshotTool(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    TSnapshotOptions options;
    QString message;
    switch (ParseSnapshotOptions(arguments, &options, &message)) {
    case TOptionsOutcome::Help:
        out << message;
        return ExitOk;
    case TOptionsOutcome::Error:
        err << ProgramName << ": " << message;
        return ExitUsage;
    case TOptionsOutcome::Run:
        break;
    }

    TVNCProto proto;
    proto.SetHost(options.address.host);
    proto.SetPort(options.address.port);
    proto.SetOptions(ConnectionOptionsOf(options));
    TTerminalQuestions questions;
    if (options.passwordFile) {
        QString error;
        const auto password = ReadPasswordFile(*options.passwordFile, &error);
        if (!password) {
            err << ProgramName << ": " << error << '\n';
            return ExitUsage;
        }
        proto.SetPassword(*password);
    } else {
        proto.SetQuestions(&questions);
    }

    // Ends ssh when the run ends, whichever way.
    TSshTunnel tunnel;
    if (options.address.via && !OpenTunnel(tunnel, proto, options.address, err)) return ExitTunnel;

    const bool connected = proto.Connect(QString(), -1);
    proto.SetPassword(QString());
    const QString where = QStringLiteral("%1 port %2").arg(options.address.host).arg(options.address.port);
    if (!connected) {
        if (questions.bPasswordUnavailable) {
            err << ProgramName << ": " << where
                << ": the server asks for a password; give --password-file FILE or run on a terminal\n";
            return ExitAuthentication;
        }
        err << ProgramName << ": " << where << ": " << FailureText(proto) << '\n';
        return IsAuthenticationFailure(proto) ? ExitAuthentication : ExitConnection;
    }
    PrintServer(proto, out);
    out.flush();

    const int exitCode = options.outPath.isEmpty() ? int(ExitOk) : SaveScreen(proto, options, out, err);
    proto.Disconnect();
    return exitCode;
}
