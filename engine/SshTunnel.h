// An SSH tunnel to a VNC server: the system's ssh forwards a free loopback port to the server's host
// and port as the gateway sees them (ssh -N -L), and the viewer connects to that port.
//
// Open waits until the forward accepts a connection (ssh opens it once it has logged in), bounded by
// a time-out, and fails with ssh's last line of error output when ssh ends first. When ssh asks for a
// passphrase or password it runs the ask-password program, never the terminal; the answer goes from
// that program to ssh and never passes through here. ssh ends with Close, with the tunnel object, and
// on Linux also when the process that started it dies without a chance to close it.
#pragma once

#include "engine/HostAddress.h"

#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// The environment variable that tells the viewer it was started as ssh's ask-password program, with
// the prompt as its one argument (ssh starts that program with nothing but the prompt).
inline constexpr char AskPassModeVariable[] = "VORNVNC_ASKPASS";

class TSshTunnel {
  public:
    static constexpr int DefaultOpenTimeoutMS = 120000;
    static constexpr int PollIntervalMS = 50;
    // ssh's output to standard error kept for the failure message; older output is dropped.
    static constexpr int ErrorTailBytes = 4096;

    TSshTunnel();
    ~TSshTunnel();
    TSshTunnel(const TSshTunnel&) = delete;
    TSshTunnel& operator=(const TSshTunnel&) = delete;

    // The ssh program, looked up on PATH unless it is a path; "ssh" unless set.
    void SetProgram(const QString& program) { FProgram = program; }
    // The program ssh asks for passphrases and passwords through (SSH_ASKPASS); it is started with
    // AskPassModeVariable set. Empty leaves the asking to ssh's own configuration.
    void SetAskPassProgram(const QString& program) { FAskPassProgram = program; }
    // Whether ssh may ask at all: with bNever it asks for no passphrase, password or host key
    // confirmation (BatchMode) and fails instead, for programs that run without anyone to answer.
    void SetNeverAsk(bool bNever) { bNeverAsk = bNever; }
    // How long Open waits for the forward; it includes the time a person takes to type a passphrase.
    void SetOpenTimeoutMS(int value) { iOpenTimeoutMS = value; }

    // Starts ssh through the gateway to host:port and waits for the forward. On failure ssh is ended
    // and *error says why, with ssh's last error line when it wrote one.
    bool Open(const TSshGateway& gateway, const QString& host, int port, QString* error);
    // Ends ssh; nothing happens when it is not running.
    void Close();
    bool IsOpen() const;
    // The loopback port of the forward while open.
    int LocalPort() const { return iLocalPort; }
    // The process id of the running ssh, 0 when none runs.
    qint64 ProcessId() const;

    // ssh's arguments for a forward from the loopback port localPort to host:port through the gateway.
    static QStringList Arguments(const TSshGateway& gateway, const QString& host, int port, int localPort);
    // The gateway as ssh's destination reads: [user@]host[:port].
    static QString GatewayText(const TSshGateway& gateway);

  private:
    void StartProcess(const QStringList& arguments);
    bool WaitForForward(QString* error);
    // Moves what ssh wrote to standard error into the kept tail.
    void TakeErrorOutput();
    QString LastErrorLine() const;
    QString FailureText() const;

    QString FProgram = QStringLiteral("ssh");
    QString FAskPassProgram;
    bool bNeverAsk = false;
    int iOpenTimeoutMS = DefaultOpenTimeoutMS;
    int iLocalPort = 0;
    std::unique_ptr<QProcess> FProcess;
    QByteArray FErrorTail;
};

// A loopback TCP port that nothing listened on a moment ago; 0 when none could be had.
int FreeLoopbackTcpPort();
// Whether something accepts a TCP connection on the loopback address at this port now.
bool LoopbackPortAccepts(int port);
