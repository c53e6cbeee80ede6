#include "engine/TlsStream.h"

#include <QStringList>
#include <QTimeZone>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// TLS 1.2 and 1.3 with the library's usual ciphers; anonymous sessions add the anonymous key exchanges,
// which exist in TLS 1.2 only, so such a session settles on 1.2. Anonymous Diffie-Hellman comes first:
// only its suites have AES-GCM, while anonymous ECDH has CBC with HMAC-SHA1 alone, which costs the
// client about four times as much per byte (and the server more). The server takes the client's order,
// so a server that offers both settles on AES-GCM.
//
// The group must be as strong as the ECDH passed over: the groups offered (RFC 7919, which servers on
// GnuTLS take, or else they pass over DH themselves) start at 3072 bits, 128-bit strength as X25519. A
// server from before RFC 7919 names its own group; one under 2048 bits is refused, even where the
// server has ECDH too, since the suite is settled before the group is seen.
constexpr const char* PriorityX509 = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
constexpr const char* PriorityAnonymous =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:+ANON-DH:+ANON-ECDH:-GROUP-FFDHE2048";
constexpr unsigned MinimumDhPrimeBits = 2048;

TTransportError TlsError(const QString& what, int code) {
    return TTransportError(TTransportError::Kind::Tls,
                           QStringLiteral("%1: %2").arg(what, QString::fromUtf8(gnutls_strerror(code))));
}

bool IsAddressLiteral(const QByteArray& host) {
    if (host.isEmpty() || host.contains(':')) return true;
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

QString DatumText(gnutls_datum_t& datum) {
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(datum.data), int(datum.size));
    gnutls_free(datum.data);
    datum.data = nullptr;
    return text;
}

QString UntrustedReason(unsigned status, const TTlsCertificateInfo& info, const QString& host) {
    QStringList reasons;
    if (status & GNUTLS_CERT_SIGNER_NOT_FOUND)
        reasons << (info.Subject == info.Issuer ? QStringLiteral("The certificate is self-signed")
                                                : QStringLiteral("The certificate's issuer is not trusted"));
    if (status & GNUTLS_CERT_EXPIRED) reasons << QStringLiteral("The certificate has expired");
    if (status & GNUTLS_CERT_NOT_ACTIVATED) reasons << QStringLiteral("The certificate is not valid yet");
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        reasons << QStringLiteral("The certificate is for another name than %1").arg(host);
    if (status & GNUTLS_CERT_REVOKED) reasons << QStringLiteral("The certificate has been revoked");
    if (status & (GNUTLS_CERT_SIGNATURE_FAILURE | GNUTLS_CERT_INSECURE_ALGORITHM))
        reasons << QStringLiteral("The certificate's signature is not valid");
    if (reasons.isEmpty()) reasons << QStringLiteral("The certificate could not be verified");
    return reasons.join(QStringLiteral("; "));
}

// The subject, issuer, validity and fingerprint of a DER certificate (Reason left empty); an empty
// Subject when it cannot be read.
TTlsCertificateInfo DescribeCertificate(const QByteArray& der);

class TGnuTlsStream final : public TTlsStream {
  public:
    TGnuTlsStream(std::unique_ptr<TSocketBackend> inner, const QByteArray& preRead)
        : FInner(std::move(inner)), FAhead(size_t(std::max(ReadAheadSize, preRead.size()))),
          iAheadEnd(size_t(preRead.size())) {
        std::copy(preRead.begin(), preRead.end(), FAhead.begin());
    }

    ~TGnuTlsStream() override {
        if (FSession) gnutls_deinit(FSession);
        if (FCertificates) gnutls_certificate_free_credentials(FCertificates);
        if (FAnonymous) gnutls_anon_free_client_credentials(FAnonymous);
    }

    void Handshake(const TTlsOptions& options, int timeoutMs) {
        Check(gnutls_init(&FSession, GNUTLS_CLIENT), "TLS set-up failed");
        if (options.Mode == TTlsMode::Anonymous) {
            Check(gnutls_anon_allocate_client_credentials(&FAnonymous), "TLS set-up failed");
            Check(gnutls_credentials_set(FSession, GNUTLS_CRD_ANON, FAnonymous), "TLS set-up failed");
            Check(gnutls_priority_set_direct(FSession, PriorityAnonymous, nullptr), "TLS set-up failed");
            gnutls_dh_set_prime_bits(FSession, MinimumDhPrimeBits);
        } else {
            Check(gnutls_certificate_allocate_credentials(&FCertificates), "TLS set-up failed");
            LoadTrust(options.CAFile);
            Check(gnutls_credentials_set(FSession, GNUTLS_CRD_CERTIFICATE, FCertificates),
                  "TLS set-up failed");
            Check(gnutls_priority_set_direct(FSession, PriorityX509, nullptr), "TLS set-up failed");
            const QByteArray host = options.HostName.toUtf8();
            // Server name indication is for names only, never for address literals.
            if (!IsAddressLiteral(host))
                gnutls_server_name_set(FSession, GNUTLS_NAME_DNS, host.constData(), size_t(host.size()));
        }
        gnutls_transport_set_ptr(FSession, this);
        gnutls_transport_set_pull_function(FSession, &Pull);
        gnutls_transport_set_push_function(FSession, &Push);

        iWaitMs = timeoutMs;
        int ret;
        do {
            ret = gnutls_handshake(FSession);
            RethrowBackendError();
        } while (ret < 0 && ret != GNUTLS_E_AGAIN && !gnutls_error_is_fatal(ret));
        if (ret == GNUTLS_E_AGAIN)
            throw TTransportError(TTransportError::Kind::ReadTimeout,
                                  QStringLiteral("The server stopped answering during the TLS handshake"));
        if (ret < 0) throw TlsError(QStringLiteral("The TLS handshake failed"), ret);
        if (options.Mode == TTlsMode::X509) CheckCertificate(options);
    }

    void Open(const QString&, int, int) override {}
    void Close() override { FInner->Close(); }

    qsizetype Receive(uint8_t* dst, qsizetype max, int waitMs) override {
        iWaitMs = waitMs;
        for (;;) {
            const ssize_t n = gnutls_record_recv(FSession, dst, size_t(max));
            RethrowBackendError();
            if (n > 0) return n;
            if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) return -1;
            if (n == GNUTLS_E_AGAIN) return 0;
            if (gnutls_error_is_fatal(int(n))) throw TlsError(QStringLiteral("TLS receive failed"), int(n));
        }
    }

    void Send(const uint8_t* data, qsizetype size) override {
        while (size > 0) {
            const ssize_t n = gnutls_record_send(FSession, data, size_t(size));
            RethrowBackendError();
            if (n > 0) {
                data += n;
                size -= n;
            } else if (n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) {
                throw TlsError(QStringLiteral("TLS send failed"), int(n));
            }
        }
    }

    QString ProtocolName() const override {
        return QString::fromUtf8(gnutls_protocol_get_name(gnutls_protocol_get_version(FSession)));
    }
    QString CipherName() const override {
        return QString::fromUtf8(gnutls_cipher_get_name(gnutls_cipher_get(FSession)));
    }
    QString KeyExchangeName() const override {
        const gnutls_kx_algorithm_t kx = gnutls_kx_get(FSession);
        // TLS 1.3 has no key exchange of its own name; the group tells it.
        if (kx == GNUTLS_KX_UNKNOWN)
            return QString::fromUtf8(gnutls_group_get_name(gnutls_group_get(FSession)));
        return QString::fromUtf8(gnutls_kx_get_name(kx));
    }
    QString CertificateSubject() const override { return sSubject; }

  private:
    static void Check(int code, const char* what) {
        if (code < 0) throw TlsError(QString::fromUtf8(what), code);
    }

    void LoadTrust(const QString& caFile) {
        if (caFile.isEmpty()) {
            // No system store at all simply leaves every certificate unknown: the user is asked.
            gnutls_certificate_set_x509_system_trust(FCertificates);
            return;
        }
        const QByteArray path = caFile.toLocal8Bit();
        if (gnutls_certificate_set_x509_trust_file(FCertificates, path.constData(), GNUTLS_X509_FMT_PEM) <=
                0 &&
            gnutls_certificate_set_x509_trust_file(FCertificates, path.constData(), GNUTLS_X509_FMT_DER) <= 0)
            throw TTransportError(
                TTransportError::Kind::Tls,
                QStringLiteral("No certificate could be read from the CA file %1").arg(caFile));
    }

    void CheckCertificate(const TTlsOptions& options) {
        unsigned listSize = 0;
        const gnutls_datum_t* list = gnutls_certificate_get_peers(FSession, &listSize);
        if (!list || listSize == 0)
            throw TTransportError(TTransportError::Kind::Tls,
                                  QStringLiteral("The server sent no certificate"));
        TTlsCertificateInfo info =
            DescribeCertificate(QByteArray(reinterpret_cast<const char*>(list[0].data), int(list[0].size)));
        sSubject = info.Subject;

        unsigned status = 0;
        const QByteArray host = options.HostName.toUtf8();
        const int ret =
            gnutls_certificate_verify_peers3(FSession, host.isEmpty() ? nullptr : host.constData(), &status);
        if (ret < 0) status |= GNUTLS_CERT_INVALID;
        if (status == 0) return;
        info.Reason = UntrustedReason(status, info, options.HostName);
        if (options.AcceptUntrusted && options.AcceptUntrusted(info)) return;
        throw TTransportError(TTransportError::Kind::Untrusted,
                              QStringLiteral("The server's certificate was not accepted: %1 (SHA-256 %2)")
                                  .arg(info.Reason, info.Fingerprint));
    }

    // The backend raises on socket errors; GnuTLS is C, so an error is kept here and raised again once
    // the library call has returned.
    void RethrowBackendError() {
        if (FBackendError) std::rethrow_exception(std::exchange(FBackendError, nullptr));
    }

    // Serves GnuTLS from a read-ahead buffer: it asks for each record's header and body apart, and one
    // receive of the socket for each would cost more than the decryption.
    static ssize_t Pull(gnutls_transport_ptr_t ptr, void* data, size_t size) {
        auto* self = static_cast<TGnuTlsStream*>(ptr);
        if (self->iAheadPos == self->iAheadEnd) {
            try {
                // The buffer keeps its size: only the bytes received are written.
                const qsizetype n =
                    self->FInner->Receive(self->FAhead.data(), qsizetype(self->FAhead.size()), self->iWaitMs);
                self->iAheadPos = 0;
                self->iAheadEnd = size_t(std::max<qsizetype>(n, 0));
                if (n < 0) return 0; // the peer closed
                if (n == 0) {
                    gnutls_transport_set_errno(self->FSession, EAGAIN);
                    return -1;
                }
            } catch (...) {
                self->iAheadPos = self->iAheadEnd = 0;
                self->FBackendError = std::current_exception();
                gnutls_transport_set_errno(self->FSession, EIO);
                return -1;
            }
        }
        const size_t n = std::min(size, self->iAheadEnd - self->iAheadPos);
        std::memcpy(data, self->FAhead.data() + self->iAheadPos, n);
        self->iAheadPos += n;
        return ssize_t(n);
    }

    static ssize_t Push(gnutls_transport_ptr_t ptr, const void* data, size_t size) {
        auto* self = static_cast<TGnuTlsStream*>(ptr);
        try {
            self->FInner->Send(static_cast<const uint8_t*>(data), qsizetype(size));
            return ssize_t(size);
        } catch (...) {
            self->FBackendError = std::current_exception();
            gnutls_transport_set_errno(self->FSession, EIO);
            return -1;
        }
    }

    static constexpr qsizetype ReadAheadSize = 256 * 1024;

    std::unique_ptr<TSocketBackend> FInner;
    // Received and not yet handed to GnuTLS (first the bytes the transport had buffered): the bytes
    // from iAheadPos up to iAheadEnd.
    std::vector<uint8_t> FAhead;
    size_t iAheadEnd = 0;
    size_t iAheadPos = 0;
    gnutls_session_t FSession = nullptr;
    gnutls_certificate_credentials_t FCertificates = nullptr;
    gnutls_anon_client_credentials_t FAnonymous = nullptr;
    int iWaitMs = -1;
    std::exception_ptr FBackendError;
    QString sSubject;
};

} // namespace

std::unique_ptr<TTlsStream> TTlsStream::Start(std::unique_ptr<TSocketBackend> inner, QByteArray preRead,
                                              const TTlsOptions& options, int timeoutMs) {
    auto stream = std::make_unique<TGnuTlsStream>(std::move(inner), preRead);
    stream->Handshake(options, timeoutMs);
    return stream;
}

namespace {

TTlsCertificateInfo DescribeCertificate(const QByteArray& der) {
    TTlsCertificateInfo info;
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) < 0) return info;
    const gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(der.constData())),
                               unsigned(der.size())};
    if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) >= 0) {
        gnutls_datum_t text{};
        if (gnutls_x509_crt_get_dn3(crt, &text, 0) >= 0) info.Subject = DatumText(text);
        if (gnutls_x509_crt_get_issuer_dn3(crt, &text, 0) >= 0) info.Issuer = DatumText(text);
        info.NotBefore =
            QDateTime::fromSecsSinceEpoch(qint64(gnutls_x509_crt_get_activation_time(crt)), Qt::UTC);
        info.NotAfter =
            QDateTime::fromSecsSinceEpoch(qint64(gnutls_x509_crt_get_expiration_time(crt)), Qt::UTC);
        unsigned char digest[32];
        size_t size = sizeof digest;
        if (gnutls_x509_crt_get_fingerprint(crt, GNUTLS_DIG_SHA256, digest, &size) >= 0)
            info.Fingerprint = QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex(':').toUpper());
    }
    gnutls_x509_crt_deinit(crt);
    return info;
}

} // namespace
