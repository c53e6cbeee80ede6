// A TLS stream over another socket backend, with GnuTLS.
//
// VeNCrypt switches a connection to TLS after a few bytes in clear; the stream then takes over the
// transport's backend, so the buffered transport, the message reader and the decoders see plain bytes
// as before. Bytes the transport had already buffered beyond the switch are handed in as the start of
// the TLS stream.
#pragma once

#include "engine/Transport.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

// The server's certificate as the user is shown it.
struct TTlsCertificateInfo {
    QString Reason; // why it is not trusted; empty when the check passed
    QString Subject;
    QString Issuer;
    QDateTime NotBefore;
    QDateTime NotAfter;
    QString Fingerprint; // SHA-256, upper-case hex pairs joined by ':'
};

enum class TTlsMode {
    Anonymous, // anonymous Diffie-Hellman: encrypted, nobody's identity checked
    X509       // the server's certificate, checked against a trust store and the host name
};

struct TTlsOptions {
    TTlsMode Mode = TTlsMode::X509;
    QString HostName; // the certificate must name it
    QString CAFile;   // PEM or DER certificates to trust; empty: the system's trust store
    // Asked when the certificate fails the check; true continues the connection. Unset: refused.
    std::function<bool(const TTlsCertificateInfo&)> AcceptUntrusted;
};

class TTlsStream : public TSocketBackend {
  public:
    // Runs the TLS handshake over `inner` within timeoutMs per wait for the server (-1: no limit) and
    // checks the certificate. Raises TTransportError (Kind::Tls, or Kind::Untrusted when the
    // certificate was refused) when no trusted session results.
    static std::unique_ptr<TTlsStream> Start(std::unique_ptr<TSocketBackend> inner, QByteArray preRead,
                                             const TTlsOptions& options, int timeoutMs);
    // E.g. "TLS1.3", "AES-256-GCM", "ECDHE-RSA"; the certificate's subject (empty when anonymous).
    virtual QString ProtocolName() const = 0;
    virtual QString CipherName() const = 0;
    virtual QString KeyExchangeName() const = 0;
    virtual QString CertificateSubject() const = 0;
};
