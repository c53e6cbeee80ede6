// VeNCrypt against TigerVNC's Xvnc: TLSVnc (anonymous TLS) and X509Vnc with a test CA, through the
// snapshot tool and the engine. A recording proxy between them checks that after the VeNCrypt
// negotiation nothing but TLS records crosses the wire.
#include "tests/interop/InteropFixture.h"
#include "tools/snapshot/SnapshotTool.h"

#include <QImage>

#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The password the servers in these tests are started with.
const std::string kPassword = "secret";

// Relays one client connection to a server port on loopback and keeps what went each way.
class TRecordingProxy {
  public:
    // The listener exists before the thread starts, so Port() can be handed to a client straight
    // after construction.
    explicit TRecordingProxy(int serverPort) : iServerPort(serverPort) {
        iListen = ListenOnLoopback(iPort);
        // The thread serves exactly one client connection and then ends.
        FThread = std::thread([this] { Run(); });
    }
    ~TRecordingProxy() {
        // Run and Relay poll with a 50 ms timeout, so they notice bStop within about that long and
        // join returns.
        bStop = true;
        FThread.join();
        ::close(iListen);
    }
    int Port() const { return iPort; }
    // Returns a copy taken under the lock, so it can be called while the relay thread still
    // appends.
    std::string FromServer() const {
        std::lock_guard lock(FMutex);
        return sFromServer;
    }
    std::string FromClient() const {
        std::lock_guard lock(FMutex);
        return sFromClient;
    }

  private:
    void Run() {
        pollfd accept{iListen, POLLIN, 0};
        // Waits in 50 ms steps until a client is pending or the proxy is being destroyed.
        while (!bStop && ::poll(&accept, 1, 50) <= 0) {
        }
        if (bStop) return;
        const int client = ::accept(iListen, nullptr, nullptr);
        // The connection to the real server is made only once a client has arrived, so the server
        // sees one client per proxied connection.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(iServerPort));
        if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            Relay(client, server);
        // Both descriptors are closed whether or not the relay ran, which ends the session for
        // both sides.
        if (client >= 0) ::close(client);
        ::close(server);
    }
    void Relay(int client, int server) {
        char buf[65536];
        while (!bStop) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            // A timeout goes back to the loop condition, so bStop is checked at least every 50 ms.
            if (::poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error count as readable: recv then returns 0 or less and the relay
                // ends.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // A peer that closed or failed ends the relay for both directions.
                if (n <= 0) return;
                {
                    std::lock_guard lock(FMutex);
                    (i == 0 ? sFromClient : sFromServer).append(buf, size_t(n));
                }
                // A short send stops the relay rather than leaving part of the data unsent.
                if (::send(fds[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }

    int iServerPort;
    int iListen = -1;
    int iPort = 0;
    std::atomic<bool> bStop{false};
    mutable std::mutex FMutex;
    // Guarded by FMutex, as the relay thread writes them while the test may read them.
    std::string sFromServer, sFromClient;
    std::thread FThread;
};

// Whether `stream` from `offset` on is whole TLS records (content types 20 to 23, version 3.x) up to
// its end, so that none of it is in clear.
::testing::AssertionResult OnlyTlsRecordsFrom(const std::string& stream, size_t offset) {
    // Each record has a 5-byte header: content type, major version 3, minor version and a
    // big-endian body length.
    size_t records = 0;
    while (offset < stream.size()) {
        if (stream.size() - offset < 5)
            return ::testing::AssertionFailure() << "a cut record header at " << offset;
        const auto* p = reinterpret_cast<const uint8_t*>(stream.data() + offset);
        if (p[0] < 20 || p[0] > 23 || p[1] != 3)
            return ::testing::AssertionFailure() << "no TLS record at byte " << offset;
        // For example header bytes 23 3 3 0 32 give a 32-byte body, so the next record starts 37
        // bytes on.
        offset += 5 + size_t(p[3] << 8 | p[4]);
        ++records;
    }
    // A last record whose stated length reaches past the end leaves offset beyond size and fails
    // here; at least two records are required as well.
    if (offset != stream.size() || records < 2) return ::testing::AssertionFailure() << records << " records";
    return ::testing::AssertionSuccess();
}

class TlsInterop : public TInteropTest {
  protected:
    // Each password gets its own file name, so the right and wrong files of one test can both
    // exist.
    std::string PasswordFile(const std::string& password) {
        const std::string path = WorkPath("password-" + password);
        WriteFile(path, password + "\n");
        return path;
    }
};

TEST_F(TlsInterop, TlsVncGivesTheExactPictureAndNothingInClearAfterTheNegotiation) {
    StartServer({TServerKind::Xvnc, kPassword, "TLSVnc"});
    if (!FServer) return;
    const QImage captured = Capture(*FServer);
    ASSERT_FALSE(captured.isNull());

    // The snapshot tool connects to the proxy, which records both directions while passing them on
    // unchanged.
    TRecordingProxy proxy(FServer->Port());
    const std::string shot = WorkPath("tls.png");
    const TRunResult run =
        RunSnapshot({"--password-file", PasswordFile(kPassword), LoopbackAddress(proxy.Port()), shot});
    ASSERT_EQ(run.exitCode, ExitOk) << Describe(run);
    // The run must have gone through VeNCrypt, so the stream offsets computed below apply.
    EXPECT_NE(run.out.find("Security: VeNCrypt (19)"), std::string::npos) << Describe(run);
    QImage saved(QString::fromStdString(shot));
    ASSERT_EQ(saved.size(), captured.size());
    const TComparison comparison =
        CompareTrueColour(saved.convertToFormat(QImage::Format_RGBA8888), captured);
    EXPECT_TRUE(comparison.Equal()) << comparison.differing << " pixels differ, first "
                                    << comparison.firstDetail.toStdString();

    // Server: greeting (12), its type list, VeNCrypt 0.2 (2), the version's acceptance (1), the subtype
    // list (1 + 4 per subtype), the subtype's acceptance (1); client: its version (12), type 19 (1),
    // 0.2 (2) and the subtype (4). Everything after that is TLS.
    const std::string fromServer = proxy.FromServer(), fromClient = proxy.FromClient();
    ASSERT_GT(fromServer.size(), 13u);
    // Byte 12, just after the 12-byte greeting, is the number of security types the server offers.
    const size_t types = uint8_t(fromServer[12]);
    ASSERT_GT(fromServer.size(), 12 + 1 + types + 3);
    // The subtype count sits after the type list and the 3 bytes of version and acceptance; with
    // one type it is at index 17.
    const size_t subtypes = uint8_t(fromServer[12 + 1 + types + 3]);
    // With one type and one subtype, TLS starts at 17 + 1 + 4 + 1 = 23.
    EXPECT_TRUE(OnlyTlsRecordsFrom(fromServer, 12 + 1 + types + 3 + 1 + 4 * subtypes + 1));
    // On the client side TLS starts at 12 + 1 + 2 + 4 = 19.
    EXPECT_TRUE(OnlyTlsRecordsFrom(fromClient, 12 + 1 + 2 + 4));
    // The desktop name is sent only after the handshake, so finding it in the server's stream
    // would mean it went in clear.
    EXPECT_EQ(fromServer.find(FServer->Desktop().name), std::string::npos);
}

TEST_F(TlsInterop, TlsVncWithAWrongPasswordGivesTheServersReason) {
    StartServer({TServerKind::Xvnc, kPassword, "TLSVnc"}, false);
    if (!FServer) return;
    // The engine is asked first so that the reason it reports can be compared with what the tool
    // prints.
    TVNCProto proto;
    proto.SetHost(QStringLiteral("127.0.0.1"));
    proto.SetPort(FServer->Port());
    proto.SetPassword(QStringLiteral("wrong"));
    ASSERT_FALSE(proto.Connect(QString(), -1));
    EXPECT_EQ(proto.SecurityType(), 19);
    EXPECT_EQ(proto.SecuritySubtype(), 258);
    // FailureDetail holds a fixed text, while LastError holds the server's own reason checked in
    // the tool's output below.
    EXPECT_EQ(proto.FailureDetail(), QStringLiteral("Authentication failed"));
    const std::string reason = proto.LastError().toStdString();
    ASSERT_FALSE(reason.empty());

    const TRunResult run =
        RunSnapshot({"--password-file", PasswordFile("wrong"), LoopbackAddress(FServer->Port())});
    EXPECT_EQ(run.exitCode, ExitAuthentication) << Describe(run);
    EXPECT_NE(run.err.find("Authentication failed: " + reason), std::string::npos) << Describe(run);
}

TEST_F(TlsInterop, X509VncTrustsTheCaFileAndOtherwiseEndsWithTheFingerprint) {
    const std::optional<TX509Files> x509 = WriteX509Files(WorkPath("x509"));
    ASSERT_TRUE(x509);
    StartServer({TServerKind::Xvnc, kPassword, "X509Vnc", x509->certificateFile, x509->keyFile});
    if (!FServer) return;
    const QImage captured = Capture(*FServer);
    ASSERT_FALSE(captured.isNull());

    const std::string shot = WorkPath("x509.png");
    const TRunResult trusted = RunSnapshot({"--ca-file", x509->caFile, "--password-file",
                                            PasswordFile(kPassword), LoopbackAddress(FServer->Port()), shot});
    ASSERT_EQ(trusted.exitCode, ExitOk) << Describe(trusted);
    QImage saved(QString::fromStdString(shot));
    ASSERT_EQ(saved.size(), captured.size());
    EXPECT_TRUE(CompareTrueColour(saved.convertToFormat(QImage::Format_RGBA8888), captured).Equal());

    // Without --ca-file the server's certificate is not trusted: the run must end with the
    // authentication exit code and name the fingerprint, with nothing on standard output.
    const TRunResult untrusted =
        RunSnapshot({"--password-file", PasswordFile(kPassword), LoopbackAddress(FServer->Port())});
    EXPECT_EQ(untrusted.exitCode, ExitAuthentication) << Describe(untrusted);
    EXPECT_NE(untrusted.err.find(x509->fingerprint), std::string::npos) << Describe(untrusted);
    EXPECT_EQ(untrusted.out, "");
}

} // namespace
