// A scriptable RFB server on a real loopback socket, for tests, benchmarks and seed generators.
//
// The server listens on 127.0.0.1 at a free port, accepts one connection and plays a script of steps
// that the test appends (before or after the client connects, also while the script runs). All the
// while it records every byte the client sends, so tests can assert exact client messages.
//
//     FakeRfbServer server;
//     const size_t start = server.scriptHandshake({.version = RfbVersion::V3_8});
//     server.send(UpdateBuilder().raw(0, 0, 1, 1, {0, 0, 255, 0}).build());
//     ... connect the client to server.port() ...
//     ASSERT_TRUE(server.waitReceived(start + 10, 5000));
//
// A step that fails (a send on a broken connection, a wait that times out) is recorded in
// scriptErrors() and the script goes on with the next step.
#pragma once

#include "tests/fakeserver/RfbWire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fakerfb {

enum class RfbVersion { V3_3, V3_7, V3_8 };
enum class SecurityKind { None, VncAuth, Md5, VeNCrypt };

// The server side of a TLS session. Without a certificate: anonymous Diffie-Hellman only.
struct TlsServerOptions {
    std::string certificatePem{};
    std::string keyPem{};
    int handshakeTimeoutMs = 5000;
};

// The server side of a whole handshake, from the greeting to ServerInit.
struct HandshakeOptions {
    RfbVersion version = RfbVersion::V3_8;
    std::string greeting{}; // empty: the standard line of `version`
    SecurityKind security = SecurityKind::None;
    Bytes offeredTypes{}; // 3.7/3.8 list; empty: only the type of `security`
    std::array<uint8_t, 16> vncChallenge = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                            0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    Bytes md5Challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    // Whether the SecurityResult says success. No result is sent for None under 3.3 and 3.7.
    bool authSucceeds = true;
    uint32_t failureStatus = 1;
    std::string failureReason = "Authentication failed"; // sent with a failure under 3.8 only
    // VeNCrypt: the subtype the server takes (VNC authentication and Plain inside TLS as their names
    // say), the list it offers (empty: only that one) and its TLS side.
    uint32_t veNCryptSubtype = kVeNCryptTlsNone;
    std::vector<uint32_t> veNCryptOffered{};
    TlsServerOptions tls{};
    // The Plain credentials the client is expected to send (their length is what the server reads).
    std::string plainUser{};
    std::string plainPassword{};
    ServerInit serverInit{64, 48, PixelFormat{}, "fake desktop", {}};
    int clientTimeoutMs = 5000; // for each wait for the client's part
};

class FakeRfbServer {
  public:
    // Binds and listens; throws std::system_error when it cannot.
    FakeRfbServer();
    // Listens at this port instead (a server that comes back where an earlier one was).
    explicit FakeRfbServer(uint16_t port);
    // Stops the server's thread and closes its sockets; never waits for the client.
    ~FakeRfbServer();
    FakeRfbServer(const FakeRfbServer&) = delete;
    FakeRfbServer& operator=(const FakeRfbServer&) = delete;

    uint16_t port() const;

    // --- Script steps, run in order once a client has connected ---------------------------------------
    void send(Bytes data);
    // Sends `data` in pieces of `chunk` bytes with a pause of gapMs between them.
    void sendSlowly(Bytes data, size_t chunk, int gapMs);
    // Waits until the client has sent totalCount bytes since it connected (all bytes, not new ones).
    void waitForClientBytes(size_t totalCount, int timeoutMs = 5000);
    void pause(int ms);
    // Orderly close of the server's direction (FIN). Bytes the client still sends are recorded.
    void close();
    // Abortive close (RST); nothing is recorded after it.
    void reset();
    // Keeps the connection open and sends nothing more; later steps never run.
    void stallForever();
    // Turns the connection to TLS as its server. The client bytes after clientBytesBefore that arrived
    // already are its first TLS bytes; from here on received() holds what the client sends inside
    // TLS, in the clear, after the first clientBytesBefore bytes. A failed handshake is a script error.
    void startTls(const TlsServerOptions& options, size_t clientBytesBefore);
    // Whether the last startTls completed its handshake.
    bool tlsEstablished() const;

    // Appends the server side of a handshake (expects to start the script) and returns the number of
    // client bytes it consumes: where the client's later messages begin in received().
    size_t scriptHandshake(const HandshakeOptions& options = {});
    size_t handshakeClientBytes() const;
    // The client's 16-byte answer to a VNC or MD5 challenge of scriptHandshake (empty until it arrived).
    Bytes clientAuthResponse() const;

    // --- Observation ----------------------------------------------------------------------------------
    bool acceptedConnection() const;
    bool waitConnected(int timeoutMs) const;
    // Every byte the client has sent so far.
    Bytes received() const;
    Bytes receivedFrom(size_t offset) const;
    bool waitReceived(size_t count, int timeoutMs) const;
    // The client closed (or reset) its side.
    bool clientClosed() const;
    bool waitClientClosed(int timeoutMs) const;
    // Every step appended so far has run (a stall counts as reached).
    bool waitScriptIdle(int timeoutMs) const;
    std::vector<std::string> scriptErrors() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace fakerfb
