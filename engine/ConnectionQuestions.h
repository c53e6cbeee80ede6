// What a connection must ask the person at the viewer while it is made: a password, a user name and a
// password, whether to trust a certificate that failed its check. The window's session answers with
// its dialogs; the tools answer from their options. Asked on the thread that runs the connect.
#pragma once

#include "engine/TlsStream.h"

#include <QString>

#include <optional>

class TConnectionQuestions {
  public:
    virtual ~TConnectionQuestions() = default;

    // The password for a server that wants one (VNC authentication, the MD5 hash type, a VeNCrypt
    // subtype with a password). std::nullopt: the user cancelled, and the connect is abandoned without
    // another byte sent.
    virtual std::optional<QString> AskPassword() = 0;
    // A user name and a password (VeNCrypt's Plain subtypes); both come filled with what is known.
    // False: the user cancelled.
    virtual bool AskCredentials(QString& userName, QString& password) = 0;
    // The server's certificate failed the check (unknown issuer, self-signed, expired, another name):
    // true connects anyway.
    virtual bool AcceptCertificate(const TTlsCertificateInfo& info) = 0;
};
