// One security type's exchange behind one interface. The handshake agrees on a type from the server's
// list (SecurityTable.h), creates that type's class and runs it over the context it hands it; the class
// reads and writes the transport, asks the user through TConnectionQuestions, and tells the handshake
// what a log and a failed connect should say.
#pragma once

#include "engine/ProtocolVersion.h"
#include "engine/Transport.h"

#include <QString>

#include <functional>

class TConnectionQuestions;

// What the handshake hands a security type: the connection as far as it got, what is known of the user,
// and where the exchange's findings go.
struct TSecurityContext {
    TTcpTransport& Transport;
    TRFBVer Version;
    // What is known so far. An exchange that asks the user fills them in, so that a reconnect answers
    // with the same without asking again.
    QString& Password;
    QString& UserName;
    // For TLS: the name the server's certificate must carry, and the certificates to trust instead of
    // the system's store (empty: the store).
    QString HostName;
    QString CAFile;
    // Null: nothing is asked; an empty password is used, and a certificate that fails its check is
    // refused.
    TConnectionQuestions* Questions = nullptr;
    // A step for the connection log (never a secret), and why the connect failed (the first reason
    // given stands).
    std::function<void(const QString&)> ReportStep;
    std::function<void(const QString&)> Fail;
    // The server's own reason for refusing the authentication (from 3.8 on).
    QString& ServerReason;
    // The VeNCrypt subtype agreed (0: none); it stays set when the TLS start that follows fails.
    int& Subtype;

    // Makes sure a password is at hand: the one known, else the user's answer. False: the user
    // cancelled.
    bool EnsurePassword();
    // The same for a user name and a password; asked when either is missing.
    bool EnsureCredentials();
    // Whether the connection can still deliver bytes; pulls what has arrived, without waiting.
    bool StillConnected();
    // Fails the connect because the user gave no answer (or the connection dropped while asked);
    // always false.
    bool Abandon();
    // Reads SecurityResult; a refusal takes the server's reason with it from 3.8 on.
    bool ReadSecurityResult();
};

// One security type (or family of them): its exchange from the moment the type is agreed (from 3.7 on
// its number has been sent) up to and including the server's SecurityResult where one comes. True: the
// server accepted. False: refused, failed or abandoned, with the failure detail set. The transport's
// errors (time-out, closed connection, TLS) pass through as they are.
class TSecurity {
  public:
    virtual ~TSecurity() = default;
    virtual bool Process(TSecurityContext& context) = 0;
};

// A server announcing more than the engine will take; the connect fails with this as its reason.
class TOversizedAnnouncement : public TTransportError {
  public:
    explicit TOversizedAnnouncement(const QString& message) : TTransportError(Kind::TooLarge, message) {}
};

// Failure reasons, the desktop name and MD5 challenges are short; a longer announcement is hostile and
// raises TOversizedAnnouncement before anything is allocated for it.
void CheckAnnouncedLength(const char* what, quint32 length);
// A length-prefixed text from the server (a failure reason, the desktop name), its length checked first.
QString ReadServerText(TTcpTransport& transport, const char* what);
