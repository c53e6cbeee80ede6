// Which anonymous key exchange, group and cipher the TLS stream settles on against servers set up as the
// VeNCrypt servers in use are: both anonymous key exchanges with a 2048-bit group of their own (Xvnc,
// the scripted server), and ECDH alone. A GnuTLS server on a real loopback socket, the engine's stream
// as the client.
#include "engine/TlsStream.h"
#include "tests/fakeserver/LoopbackPort.h"

#include <gtest/gtest.h>

#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>

namespace {

constexpr int kTimeoutMs = 10000;
const QByteArray kGreeting = "through TLS";

// One anonymous TLS server connection on loopback: the handshake, then kGreeting, then the end.
class TAnonymousTlsServer {
  public:
    TAnonymousTlsServer(const char* priority, bool bDhGroup) {
        iListen = ListenOnLoopback(iPort);
        gnutls_anon_allocate_server_credentials(&FCredentials);
        if (bDhGroup) gnutls_anon_set_server_known_dh_params(FCredentials, GNUTLS_SEC_PARAM_MEDIUM);
        FThread = std::thread([this, priority = std::string(priority)] { Serve(priority); });
    }
    ~TAnonymousTlsServer() {
        Join();
        ::close(iListen);
        gnutls_anon_free_server_credentials(FCredentials);
    }
    int Port() const { return iPort; }
    void Join() {
        if (FThread.joinable()) FThread.join();
    }
    // The Diffie-Hellman group's size in bits as the server saw it; read once the client is done.
    int DhPrimeBits() const { return iDhPrimeBits; }

  private:
    void Serve(const std::string& priority) {
        const int fd = ::accept4(iListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        gnutls_session_t session = nullptr;
        gnutls_init(&session, GNUTLS_SERVER);
        gnutls_credentials_set(session, GNUTLS_CRD_ANON, FCredentials);
        gnutls_priority_set_direct(session, priority.c_str(), nullptr);
        gnutls_transport_set_int(session, fd);
        gnutls_handshake_set_timeout(session, kTimeoutMs);
        int ret;
        do {
            ret = gnutls_handshake(session);
        } while (ret < 0 && !gnutls_error_is_fatal(ret));
        if (ret >= 0) {
            iDhPrimeBits = gnutls_dh_get_prime_bits(session);
            gnutls_record_send(session, kGreeting.constData(), size_t(kGreeting.size()));
            gnutls_bye(session, GNUTLS_SHUT_WR);
        }
        gnutls_deinit(session);
        ::close(fd);
    }

    int iListen = -1;
    int iPort = 0;
    gnutls_anon_server_credentials_t FCredentials = nullptr;
    int iDhPrimeBits = 0;
    std::thread FThread;
};

struct TKeyExchangeCase {
    const char* sName;
    const char* sServerPriority;
    bool bDhGroup;
    const char* sKeyExchange;
    const char* sCipherPart;
    int iMinimumDhBits; // 0: no Diffie-Hellman group at all
};

void PrintTo(const TKeyExchangeCase& c, std::ostream* os) {
    *os << c.sName;
}

class TlsKeyExchangeTest : public ::testing::TestWithParam<TKeyExchangeCase> {};

TEST_P(TlsKeyExchangeTest, SettlesOnTheExpectedSuiteAndGroup) {
    const TKeyExchangeCase& c = GetParam();
    TAnonymousTlsServer server(c.sServerPriority, c.bDhGroup);
    ASSERT_NE(server.Port(), 0);
    auto socket = std::make_unique<TPosixSocketBackend>();
    socket->Open(QStringLiteral("127.0.0.1"), server.Port(), kTimeoutMs);
    TTlsOptions options;
    options.Mode = TTlsMode::Anonymous;
    auto stream = TTlsStream::Start(std::move(socket), {}, options, kTimeoutMs);
    EXPECT_EQ(stream->ProtocolName(), QStringLiteral("TLS1.2"));
    EXPECT_EQ(stream->KeyExchangeName(), QString::fromLatin1(c.sKeyExchange));
    EXPECT_TRUE(stream->CipherName().contains(QString::fromLatin1(c.sCipherPart)))
        << qPrintable(stream->CipherName());
    QByteArray received(kGreeting.size(), '\0');
    qsizetype got = 0;
    while (got < received.size()) {
        const qsizetype n = stream->Receive(reinterpret_cast<uint8_t*>(received.data()) + got,
                                            received.size() - got, kTimeoutMs);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(received, kGreeting);
    stream.reset();
    server.Join();
    if (c.iMinimumDhBits > 0)
        EXPECT_GE(server.DhPrimeBits(), c.iMinimumDhBits);
    else
        EXPECT_LE(server.DhPrimeBits(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsKeyExchangeTest,
    ::testing::Values(
        // Xvnc and the scripted server: both key exchanges and a 2048-bit group of their own; the
        // group negotiated instead is as strong as the ECDH passed over.
        TKeyExchangeCase{"BothWithAGroup", "NORMAL:+ANON-ECDH:+ANON-DH", true, "ANON-DH", "GCM", 3072},
        TKeyExchangeCase{"EcdhOnly", "NORMAL:+ANON-ECDH", false, "ANON-ECDH", "CBC", 0}),
    [](const ::testing::TestParamInfo<TKeyExchangeCase>& info) { return info.param.sName; });

} // namespace
