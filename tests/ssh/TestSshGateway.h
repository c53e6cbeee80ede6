// A throw-away SSH gateway for the tests: the system's sshd on 127.0.0.1 at a free port, run as the
// current user with a host key and user keys made for it, and ssh client programs that reach it with
// one of those keys. The client programs are small wrappers around the system's ssh that add a client
// configuration of their own (no known-hosts file, no agent, one key), standing in for the settings a
// user keeps in ~/.ssh/config; each is called "ssh" in a folder of its own, so that a viewer finds it
// on its PATH.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

class TTestSshGateway {
  public:
    // The user keys the client programs offer.
    enum class TKey {
        Plain,      // no passphrase
        Passphrase, // protected with Passphrase; ssh asks for it through SSH_ASKPASS
        Unknown,    // not in the gateway's authorized keys
    };
    static constexpr char Passphrase[] = "tunnel pass-phrase 7";

    // Makes the keys and starts sshd; nothing with the reason in *why.
    static std::unique_ptr<TTestSshGateway> Start(QString* why);
    ~TTestSshGateway();

    int Port() const { return iPort; }
    // The wrapper for this key: a path ending in "/ssh".
    QString SshProgram(TKey key) const;
    // What sshd wrote, for a failing test's message.
    QString Log() const;

  private:
    TTestSshGateway() = default;
    bool MakeKey(const QString& name, const QString& passphrase, QString* why);
    bool WriteFiles(QString* why);
    bool StartServer(QString* why);

    QTemporaryDir FDir;
    int iPort = 0;
    std::unique_ptr<QProcess> FServer;
};

// Whether the system's sshd and ssh are installed; tests skip without them.
bool SshInstalled();
