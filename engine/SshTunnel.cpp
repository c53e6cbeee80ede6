#include "engine/SshTunnel.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

// How long ssh gets to end on SIGTERM before it is killed.
constexpr int TerminateWaitMS = 3000;

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    return address;
}

// An IPv6 literal goes in brackets inside a forward specification, whose parts are colon-separated.
QString ForwardHost(const QString& host) {
    return host.contains(u':') ? u'[' + host + u']' : host;
}

} // namespace

int FreeLoopbackTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool LoopbackPortAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = LoopbackAddress(port);
    // On the loopback interface a connect is answered at once: accepted or refused.
    const bool bAccepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bAccepted;
}

TSshTunnel::TSshTunnel() = default;

TSshTunnel::~TSshTunnel() {
    Close();
}

QString TSshTunnel::GatewayText(const TSshGateway& gateway) {
    QString text = gateway.user.isEmpty() ? QString() : gateway.user + u'@';
    text +=
        gateway.port == 0 ? gateway.host : ForwardHost(gateway.host) + u':' + QString::number(gateway.port);
    return text;
}

QStringList TSshTunnel::Arguments(const TSshGateway& gateway, const QString& host, int port, int localPort) {
    QStringList arguments{
        QStringLiteral("-N"), QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
        QStringLiteral("-L"),
        QStringLiteral("127.0.0.1:%1:%2:%3").arg(localPort).arg(ForwardHost(host)).arg(port)};
    if (gateway.port != 0) arguments << QStringLiteral("-p") << QString::number(gateway.port);
    if (!gateway.user.isEmpty()) arguments << QStringLiteral("-l") << gateway.user;
    // Whatever the gateway's name looks like, after "--" ssh takes it as the destination, never an option.
    arguments << QStringLiteral("--") << gateway.host;
    return arguments;
}

bool TSshTunnel::Open(const TSshGateway& gateway, const QString& host, int port, QString* error) {
    Close();
    iLocalPort = FreeLoopbackTcpPort();
    if (iLocalPort == 0) {
        *error = QStringLiteral("No free local port for the SSH tunnel");
        return false;
    }
    QStringList arguments = Arguments(gateway, host, port, iLocalPort);
    if (bNeverAsk) arguments = QStringList{QStringLiteral("-o"), QStringLiteral("BatchMode=yes")} + arguments;
    StartProcess(arguments);
    if (!FProcess->waitForStarted()) {
        *error = QStringLiteral("%1 could not be started: %2").arg(FProgram, FProcess->errorString());
        Close();
        return false;
    }
    if (WaitForForward(error)) return true;
    Close();
    return false;
}

void TSshTunnel::StartProcess(const QStringList& arguments) {
    FErrorTail.clear();
    FProcess = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!FAskPassProgram.isEmpty()) {
        // DISPLAY stays as it is: the ask-password program opens its dialog there.
        environment.insert(QStringLiteral("SSH_ASKPASS"), FAskPassProgram);
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        environment.insert(QLatin1String(AskPassModeVariable), QStringLiteral("1"));
    }
    FProcess->setProcessEnvironment(environment);
    // ssh reads nothing from the viewer's terminal; its prompts go to the ask-password program.
    FProcess->setStandardInputFile(QProcess::nullDevice());
    FProcess->setStandardOutputFile(QProcess::nullDevice());
#ifdef __linux__
    // A viewer that is killed never gets to close the tunnel: the kernel ends ssh instead. The check
    // after prctl covers a parent that died before it took effect.
    const pid_t parent = ::getpid();
    FProcess->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
    });
#endif
    FProcess->start(FProgram, arguments);
}

bool TSshTunnel::WaitForForward(QString* error) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // ssh listens on the forward's port only once it has logged in to the gateway.
        if (LoopbackPortAccepts(iLocalPort)) return true;
        TakeErrorOutput();
        if (FProcess->state() == QProcess::NotRunning) {
            *error = FailureText();
            return false;
        }
        if (clock.elapsed() >= iOpenTimeoutMS) {
            const QString last = LastErrorLine();
            *error = QStringLiteral("The SSH tunnel did not open within %1 s").arg(iOpenTimeoutMS / 1000) +
                     (last.isEmpty() ? QString() : QStringLiteral(": ") + last);
            return false;
        }
        // Wakes at once when ssh ends.
        FProcess->waitForFinished(PollIntervalMS);
    }
}

void TSshTunnel::Close() {
    if (!FProcess) return;
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(TerminateWaitMS)) {
            FProcess->kill();
            FProcess->waitForFinished(TerminateWaitMS);
        }
    }
    FProcess.reset();
    iLocalPort = 0;
}

bool TSshTunnel::IsOpen() const {
    return FProcess && FProcess->state() == QProcess::Running;
}

qint64 TSshTunnel::ProcessId() const {
    return IsOpen() ? FProcess->processId() : 0;
}

void TSshTunnel::TakeErrorOutput() {
    FErrorTail += FProcess->readAllStandardError();
    if (FErrorTail.size() > ErrorTailBytes) FErrorTail.remove(0, FErrorTail.size() - ErrorTailBytes);
}

QString TSshTunnel::LastErrorLine() const {
    const QList<QByteArray> lines = FErrorTail.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString text = QString::fromLocal8Bit(line->trimmed());
        // The gateway's banner and messages reach us through ssh: nothing unprintable goes on.
        text.removeIf([](QChar c) { return !c.isPrint(); });
        if (!text.isEmpty()) return text;
    }
    return QString();
}

QString TSshTunnel::FailureText() const {
    const QString last = LastErrorLine();
    if (!last.isEmpty()) return last;
    if (FProcess->exitStatus() == QProcess::CrashExit)
        return QStringLiteral("%1 ended unexpectedly").arg(FProgram);
    return QStringLiteral("%1 ended with exit code %2").arg(FProgram).arg(FProcess->exitCode());
}
