/*
 * Builds a disposable SSH server for tests out of the system's sshd and ssh. Start runs each step
 * in a fixed order, and each step relies on the one before. MakeKey creates four ed25519 keys in
 * the temporary folder. WriteFiles then reads two of the public keys and writes the server's
 * config at a free loopback port, plus a config and wrapper script for each client key.
 * StartServer launches sshd and waits until that port accepts connections. The folder, port and
 * server process are shared across these steps, and the destructor stops the process.
 */
#include "tests/ssh/TestSshGateway.h"

#include "engine/SshTunnel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString SshdProgram = QStringLiteral("/usr/sbin/sshd");
const QString SshProgramPath = QStringLiteral("/usr/bin/ssh");
// One timeout reused for ssh-keygen, for the wait until sshd listens, and for each of the two
// waits on shutdown.
constexpr int StartWaitMs = 20000;

// On an open failure it sets *why, so why must not be null. The executable flag adds only the
// owner's execute bit, which is enough for the wrapper scripts run by the test user.
bool WriteText(const QString& path, const QString& text, QString* why, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    file.write(text.toUtf8());
    if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return true;
}

// The folder name also prefixes the private key's file name: Plain gives folder "plain" and key
// "plain_key". Unknown, and any value outside the enum, falls through to "unknown".
QString KeyFolder(TTestSshGateway::TKey key) {
    switch (key) {
    case TTestSshGateway::TKey::Plain:
        return QStringLiteral("plain");
    case TTestSshGateway::TKey::Passphrase:
        return QStringLiteral("passphrase");
    case TTestSshGateway::TKey::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

// Only these two fixed paths are checked; ssh-keygen is started by name and found through PATH.
bool SshInstalled() {
    return QFileInfo(SshdProgram).isExecutable() && QFileInfo(SshProgramPath).isExecutable();
}

// On any failure it returns nullptr with the reason in *why, and the partly built gateway is
// destroyed, which stops sshd if it was started.
std::unique_ptr<TTestSshGateway> TTestSshGateway::Start(QString* why) {
    std::unique_ptr<TTestSshGateway> gateway(new TTestSshGateway);
    if (!gateway->FDir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return nullptr;
    }
    // The steps short-circuit, so *why holds the first failure's reason. WriteFiles needs the .pub
    // files these calls create, and StartServer needs the port and config that WriteFiles writes.
    if (!gateway->MakeKey(QStringLiteral("host_key"), QString(), why) ||
        !gateway->MakeKey(QStringLiteral("plain_key"), QString(), why) ||
        !gateway->MakeKey(QStringLiteral("passphrase_key"), QString::fromLatin1(Passphrase), why) ||
        !gateway->MakeKey(QStringLiteral("unknown_key"), QString(), why) || !gateway->WriteFiles(why) ||
        !gateway->StartServer(why))
        return nullptr;
    return gateway;
}

// A gateway that failed before StartServer has no process to stop. Otherwise it asks sshd to end
// with SIGTERM and falls back to SIGKILL after the timeout.
TTestSshGateway::~TTestSshGateway() {
    if (!FServer) return;
    FServer->terminate();
    if (!FServer->waitForFinished(StartWaitMs)) FServer->kill();
    FServer->waitForFinished(StartWaitMs);
}

// An empty passphrase after -N gives an unprotected key; -f writes name and name.pub into the
// temporary folder.
bool TTestSshGateway::MakeKey(const QString& name, const QString& passphrase, QString* why) {
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  passphrase, QStringLiteral("-C"), name, QStringLiteral("-f"), FDir.filePath(name)});
    // A program that never started or ran past the timeout fails here as well as a nonzero exit.
    if (!keygen.waitForFinished(StartWaitMs) || keygen.exitCode() != 0) {
        *why = QStringLiteral("ssh-keygen failed: ") + QString::fromLocal8Bit(keygen.readAllStandardError());
        return false;
    }
    return true;
}

bool TTestSshGateway::WriteFiles(QString* why) {
    QString authorized;
    // Only the plain and passphrase keys are authorized, so the Unknown client is refused.
    for (const char* key : {"plain_key.pub", "passphrase_key.pub"}) {
        QFile file(FDir.filePath(QLatin1String(key)));
        if (!file.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("cannot read %1").arg(QLatin1String(key));
            return false;
        }
        authorized += QString::fromUtf8(file.readAll());
    }
    if (!WriteText(FDir.filePath(QStringLiteral("authorized_keys")), authorized, why)) return false;

    // The chosen port goes into both sshd_config and Port(), and StartServer polls it.
    iPort = FreeLoopbackTcpPort();
    // Root may run the tests: root logs in like any user here.
    const QString server = QStringLiteral("ListenAddress 127.0.0.1\n"
                                          "Port %1\n"
                                          "HostKey %2/host_key\n"
                                          "PidFile none\n"
                                          "AuthorizedKeysFile %2/authorized_keys\n"
                                          "StrictModes no\n"
                                          "UsePAM no\n"
                                          "PermitRootLogin yes\n"
                                          "PubkeyAuthentication yes\n"
                                          "PasswordAuthentication no\n"
                                          "KbdInteractiveAuthentication no\n"
                                          "AllowTcpForwarding yes\n"
                                          "LogLevel ERROR\n")
                               .arg(iPort)
                               .arg(FDir.path());
    // The config disables password and keyboard-interactive logins, so only the two authorized
    // keys get in. StrictModes is off so sshd does not check the temporary folder's permissions.
    if (!WriteText(FDir.filePath(QStringLiteral("sshd_config")), server, why)) return false;

    for (TKey key : {TKey::Plain, TKey::Passphrase, TKey::Unknown}) {
        const QString folder = FDir.filePath(KeyFolder(key));
        QDir().mkpath(folder);
        // For Passphrase this names <dir>/passphrase_key. The known-hosts files point to /dev/null
        // and host-key checking is off, so the freshly made host key is accepted without a
        // question.
        const QString client = QStringLiteral("Host *\n"
                                              "  IdentityFile %1/%2_key\n"
                                              "  IdentitiesOnly yes\n"
                                              "  IdentityAgent none\n"
                                              "  PreferredAuthentications publickey\n"
                                              "  UserKnownHostsFile /dev/null\n"
                                              "  GlobalKnownHostsFile /dev/null\n"
                                              "  StrictHostKeyChecking no\n"
                                              "  ControlMaster no\n"
                                              "  LogLevel ERROR\n")
                                   .arg(FDir.path(), KeyFolder(key));
        if (!WriteText(folder + QStringLiteral("/ssh_config"), client, why)) return false;
        // exec replaces the shell, so the wrapper's process is ssh itself. "$@" passes the
        // caller's arguments through unchanged.
        const QString wrapper =
            QStringLiteral("#!/bin/sh\nexec %1 -F '%2/ssh_config' \"$@\"\n").arg(SshProgramPath, folder);
        if (!WriteText(SshProgram(key), wrapper, why, true)) return false;
    }
    return true;
}

bool TTestSshGateway::StartServer(QString* why) {
    // sshd run by root wants its privilege separation folder, which only a running system service
    // would have made.
    if (::geteuid() == 0) QDir().mkpath(QStringLiteral("/run/sshd"));
    FServer = std::make_unique<QProcess>();
    // Merged channels let Log return sshd's stderr, where -e sends its messages.
    FServer->setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before sshd starts: sshd gets SIGKILL when its parent dies, so it does not
    // outlive a test run that crashes.
    FServer->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -D keeps sshd in the foreground as this QProcess's own child instead of detaching.
    FServer->start(SshdProgram, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                 FDir.filePath(QStringLiteral("sshd_config"))});
    const QDeadlineTimer deadline(StartWaitMs);
    // Polls the port, and fails as soon as sshd exits or the deadline passes. waitForFinished(50)
    // acts as a pause that also returns early if sshd exits.
    while (!LoopbackPortAccepts(iPort)) {
        if (FServer->state() == QProcess::NotRunning || deadline.hasExpired()) {
            *why = QStringLiteral("sshd did not start: ") + Log();
            return false;
        }
        FServer->waitForFinished(50);
    }
    return true;
}

// For Plain this gives <dir>/plain/ssh.
QString TTestSshGateway::SshProgram(TKey key) const {
    return FDir.filePath(KeyFolder(key) + QStringLiteral("/ssh"));
}

// readAll drains what is buffered, so a second call returns only output that arrived since the
// first.
QString TTestSshGateway::Log() const {
    return FServer ? QString::fromLocal8Bit(FServer->readAll()) : QString();
}
