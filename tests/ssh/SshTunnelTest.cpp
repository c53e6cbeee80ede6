// The SSH tunnel against a real sshd on the loopback interface and the demo server behind it: the
// viewer's engine sees through the tunnel exactly what it sees directly, ssh ends when the tunnel is
// closed and when its owner is killed, a failing ssh is reported with its own last line, and a
// passphrase is asked through the ask-password program. The snapshot tool's --via saves the picture it
// saves directly, ends with its tunnel exit code where ssh fails, and never lets ssh ask on a terminal.
#include "engine/SshTunnel.h"
#include "tests/demo/DemoServerProcess.h"
#include "tests/demo/EngineCycle.h"
#include "tests/interop/ChildProcess.h"
#include "tests/ssh/TestSshGateway.h"
#include "tools/snapshot/SnapshotTool.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using TKey = TTestSshGateway::TKey;

// Whether the process has ended: gone, or a zombie left for its new parent to reap.
bool ProcessEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

bool PollUntil(int timeoutMs, const std::function<bool()>& done) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
    return true;
}

// Connects (to Host and Port, or through the forward the engine was pointed at) and asks for the
// pixel format and encodings as the viewer does after connecting.
bool ConnectAndStart(TVNCProto& vnc) {
    if (!vnc.Connect(QString(), -1)) return false;
    vnc.SetTrueColor(true);
    return vnc.SetEncodings() && vnc.SetPixelFormat();
}

// A script that ssh runs as its ask-password program; it answers with `answer`.
bool WriteAskPassScript(const QString& path, const QByteArray& answer) {
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) return false;
    script.write("#!/bin/sh\necho '" + answer + "'\n");
    return script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
}

// Runs the snapshot tool without a terminal, with this environment besides the test's own.
TRunResult RunSnapshot(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
    arguments.insert(arguments.begin(), VORNVNC_SNAPSHOT_PATH);
    return RunProcess(arguments, {}, kWaitMs * 3, environment, true);
}

class SshTunnelTest : public ::testing::Test {
  protected:
    // One sshd and one demo server serve all the tests; the demo picture is still from the start.
    static void SetUpTestSuite() {
        if (!SshInstalled()) return;
        QString why;
        FGateway = TTestSshGateway::Start(&why).release();
        if (!FGateway) FWhy = why.toStdString();
        std::string serverWhy;
        FServer = DemoServerProcess::Listening({"--frames", "1"}, &serverWhy).release();
        if (!FServer) FWhy += serverWhy;
    }
    static void TearDownTestSuite() {
        delete FGateway;
        FGateway = nullptr;
        delete FServer;
        FServer = nullptr;
    }
    void SetUp() override {
        if (!SshInstalled()) GTEST_SKIP() << "openssh-server and openssh-client are not installed";
        ASSERT_TRUE(FGateway && FServer) << FWhy;
    }

    TSshGateway Gateway() const { return {QString(), QStringLiteral("127.0.0.1"), FGateway->Port()}; }

    // Opens the tunnel to the demo server with the client program of this key.
    bool Open(TSshTunnel& tunnel, TKey key, QString* error) const {
        tunnel.SetProgram(FGateway->SshProgram(key));
        return tunnel.Open(Gateway(), QStringLiteral("127.0.0.1"), FServer->Port(), error);
    }

    // The snapshot tool's PATH, where it finds the client program of this key as "ssh".
    std::string SnapshotPath(TKey key) const {
        return "PATH=" + QFileInfo(FGateway->SshProgram(key)).absolutePath().toStdString() + ':' +
               qEnvironmentVariable("PATH").toStdString();
    }
    std::string ServerAddress() const { return "127.0.0.1::" + std::to_string(FServer->Port()); }
    std::string ViaGateway(int port) const { return "127.0.0.1:" + std::to_string(port); }

    static inline TTestSshGateway* FGateway = nullptr;
    static inline DemoServerProcess* FServer = nullptr;
    static inline std::string FWhy;
};

TEST_F(SshTunnelTest, TheEngineSeesTheServerThroughTheTunnelAndSshEndsWithIt) {
    TSshTunnel tunnel;
    QString error;
    ASSERT_TRUE(Open(tunnel, TKey::Plain, &error)) << error.toStdString() << "\n"
                                                   << FGateway->Log().toStdString();
    const int localPort = tunnel.LocalPort();
    const qint64 ssh = tunnel.ProcessId();
    ASSERT_NE(localPort, FServer->Port());
    ASSERT_GT(ssh, 0);

    TVNCProto direct;
    direct.SetHost(QStringLiteral("127.0.0.1"));
    direct.SetPort(FServer->Port());
    ASSERT_TRUE(ConnectAndStart(direct)) << direct.LastError().toStdString();
    ASSERT_TRUE(FullUpdate(direct)) << direct.UpdateError().toStdString();

    // The engine goes on naming the server; only the connection goes to the tunnel's end.
    TVNCProto tunnelled;
    tunnelled.SetHost(QStringLiteral("127.0.0.1"));
    tunnelled.SetPort(FServer->Port());
    tunnelled.SetConnectThrough(QStringLiteral("127.0.0.1"), localPort);
    ASSERT_TRUE(ConnectAndStart(tunnelled)) << tunnelled.LastError().toStdString();
    EXPECT_EQ(tunnelled.Host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(tunnelled.Port(), FServer->Port());
    EXPECT_EQ(tunnelled.DesktopName(), direct.DesktopName());
    ASSERT_TRUE(FullUpdate(tunnelled));
    EXPECT_EQ(tunnelled.FrameBuffer().Image().size(), direct.FrameBuffer().Image().size());
    EXPECT_TRUE(tunnelled.FrameBuffer().Image() == direct.FrameBuffer().Image())
        << "the picture through the tunnel differs";
    tunnelled.Disconnect();
    direct.Disconnect();

    tunnel.Close();
    EXPECT_FALSE(tunnel.IsOpen());
    EXPECT_TRUE(ProcessEnded(ssh)) << "ssh still runs after Close";
    EXPECT_FALSE(LoopbackPortAccepts(localPort)) << "the forward still accepts after Close";
}

TEST_F(SshTunnelTest, AFailingSshIsReportedWithItsLastErrorLine) {
    struct TCase {
        const char* what;
        TKey key;
        bool bClosedGatewayPort;
        QString program; // empty: the gateway's client program for the key
        const char* expected;
    };
    const TCase cases[] = {
        {"nothing listens at the gateway", TKey::Plain, true, {}, "Connection refused"},
        {"the gateway refuses the key", TKey::Unknown, false, {}, "Permission denied"},
        {"no ssh program", TKey::Plain, false, QStringLiteral("/nonexistent/ssh"), "could not be started"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TSshTunnel tunnel;
        tunnel.SetProgram(c.program.isEmpty() ? FGateway->SshProgram(c.key) : c.program);
        TSshGateway gateway = Gateway();
        if (c.bClosedGatewayPort) gateway.port = FreeLoopbackTcpPort();
        QString error;
        EXPECT_FALSE(tunnel.Open(gateway, QStringLiteral("127.0.0.1"), FServer->Port(), &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << error.toStdString();
        EXPECT_FALSE(tunnel.IsOpen());
    }
}

TEST_F(SshTunnelTest, APassphraseIsAskedThroughTheAskPassProgramAndNeverTheTerminal) {
    // An ask-password program that notes its prompt and the variables it was started with, and answers
    // with the content of a file.
    QTemporaryDir dir;
    const QString answerFile = dir.filePath(QStringLiteral("answer"));
    const QString seenFile = dir.filePath(QStringLiteral("seen"));
    const QString askPass = dir.filePath(QStringLiteral("askpass"));
    {
        QFile script(askPass);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "echo \"$1|$SSH_ASKPASS_REQUIRE|$%1\" >> '%2'\n"
                                    "cat '%3'\n")
                         .arg(QLatin1String(AskPassModeVariable), seenFile, answerFile)
                         .toUtf8());
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    const auto answerWith = [&](const QByteArray& answer) {
        QFile file(answerFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(answer + "\n");
    };

    TSshTunnel tunnel;
    tunnel.SetAskPassProgram(askPass);
    QString error;
    answerWith("not the passphrase");
    EXPECT_FALSE(Open(tunnel, TKey::Passphrase, &error));
    EXPECT_TRUE(error.contains(QLatin1String("Permission denied"))) << error.toStdString();

    answerWith(TTestSshGateway::Passphrase);
    ASSERT_TRUE(Open(tunnel, TKey::Passphrase, &error)) << error.toStdString();
    EXPECT_TRUE(LoopbackPortAccepts(tunnel.LocalPort()));
    tunnel.Close();

    QFile seen(seenFile);
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    const QList<QByteArray> prompts = seen.readAll().trimmed().split('\n');
    ASSERT_FALSE(prompts.isEmpty());
    for (const QByteArray& prompt : prompts) {
        EXPECT_TRUE(prompt.startsWith("Enter passphrase for key")) << prompt.toStdString();
        EXPECT_TRUE(prompt.endsWith("|force|1")) << prompt.toStdString();
    }
}

TEST_F(SshTunnelTest, TheSnapshotToolThroughViaSavesWhatItSavesDirectly) {
    QTemporaryDir dir;
    const std::string direct = dir.filePath(QStringLiteral("direct.png")).toStdString();
    const TRunResult directRun = RunSnapshot({ServerAddress(), direct}, {SnapshotPath(TKey::Plain)});
    ASSERT_EQ(directRun.exitCode, ExitOk) << Describe(directRun);
    const QImage expected(QString::fromStdString(direct));
    ASSERT_FALSE(expected.isNull());

    // A key without a passphrase (no SSH_ASKPASS: the tool lets ssh ask nothing), and one whose
    // passphrase comes from the program the user named.
    const QString askPass = dir.filePath(QStringLiteral("askpass"));
    ASSERT_TRUE(WriteAskPassScript(askPass, TTestSshGateway::Passphrase));
    for (const auto& [key, askPassProgram] :
         {std::pair{TKey::Plain, std::string()}, std::pair{TKey::Passphrase, askPass.toStdString()}}) {
        SCOPED_TRACE(askPassProgram.empty() ? "plain key" : "passphrase through SSH_ASKPASS");
        const std::string shot = dir.filePath(QStringLiteral("via.png")).toStdString();
        std::remove(shot.c_str());
        const TRunResult run = RunSnapshot({"--via", ViaGateway(FGateway->Port()), ServerAddress(), shot},
                                           {SnapshotPath(key), "SSH_ASKPASS=" + askPassProgram});
        ASSERT_EQ(run.exitCode, ExitOk) << Describe(run) << FGateway->Log().toStdString();
        // What the server announced: the lines before the counters.
        EXPECT_EQ(run.out.substr(0, run.out.find("Saved:")),
                  directRun.out.substr(0, directRun.out.find("Saved:")));
        const QImage saved(QString::fromStdString(shot));
        EXPECT_EQ(saved.size(), expected.size());
        EXPECT_TRUE(saved == expected) << "the picture through the tunnel differs";
    }
}

TEST_F(SshTunnelTest, AnUnreachableGatewayEndsTheSnapshotToolWithTheTunnelExitCodeAndSshsErrorLine) {
    const std::string closedPort = std::to_string(FreeLoopbackTcpPort());
    const TRunResult run =
        RunSnapshot({"--via", "127.0.0.1:" + closedPort, ServerAddress()}, {SnapshotPath(TKey::Plain)});
    EXPECT_EQ(run.exitCode, ExitTunnel) << Describe(run);
    EXPECT_EQ(run.err, "vornvnc-snapshot: the SSH tunnel through 127.0.0.1:" + closedPort +
                           " failed: ssh: connect to host 127.0.0.1 port " + closedPort +
                           ": Connection refused\n");
    EXPECT_EQ(run.out, "") << "nothing announced without a connection";
}

TEST_F(SshTunnelTest, TheSnapshotToolNeverLetsSshAskOnTheTerminal) {
    // Run on a terminal without SSH_ASKPASS, ssh would ask there for the key's passphrase (and get it).
    const TTerminalRun run =
        RunOnTerminal({"env", "-u", "SSH_ASKPASS", SnapshotPath(TKey::Passphrase), VORNVNC_SNAPSHOT_PATH,
                       "--via", ViaGateway(FGateway->Port()), ServerAddress()},
                      "passphrase", TTestSshGateway::Passphrase, kWaitMs * 3);
    EXPECT_FALSE(run.promptSeen) << run.shown;
    EXPECT_EQ(run.exitCode, ExitTunnel) << run.shown;
    EXPECT_NE(run.shown.find("Permission denied"), std::string::npos) << run.shown;
}

TEST_F(SshTunnelTest, SshDoesNotOutliveAKilledOwner) {
    QProcess holder;
    holder.start(QStringLiteral(SSH_TUNNEL_HOLDER_PATH),
                 {FGateway->SshProgram(TKey::Plain), QString::number(FGateway->Port()),
                  QString::number(FServer->Port())});
    ASSERT_TRUE(holder.waitForStarted(kWaitMs));
    ASSERT_TRUE(PollUntil(kWaitMs, [&] {
        holder.waitForReadyRead(50);
        return holder.canReadLine() || holder.state() == QProcess::NotRunning;
    }));
    const QList<QByteArray> line = holder.readLine().trimmed().split(' ');
    ASSERT_EQ(line.size(), 2) << holder.readAllStandardError().toStdString();
    const qint64 ssh = line[0].toLongLong();
    const int localPort = line[1].toInt();
    ASSERT_TRUE(LoopbackPortAccepts(localPort));

    ::kill(pid_t(holder.processId()), SIGKILL);
    holder.waitForFinished(kWaitMs);
    EXPECT_TRUE(PollUntil(kWaitMs, [&] { return ProcessEnded(ssh); })) << "ssh outlived its owner";
    EXPECT_TRUE(PollUntil(kWaitMs, [&] { return !LoopbackPortAccepts(localPort); }));
}

} // namespace
