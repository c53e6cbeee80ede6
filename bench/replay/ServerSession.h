// The server side of one RFB connection on a loopback socket, shared by the replay and live benches:
// the listening socket, whole-message sends and receives, and the RFB 3.8 handshake with security
// None, or with VeNCrypt's TLSNone, after which the session runs through anonymous TLS.
#pragma once

#include "tests/fakeserver/RfbWire.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct gnutls_session_int;
struct gnutls_anon_server_credentials_st;

namespace vornbench {

// A listening socket on 127.0.0.1: on a free port, or on the given one.
class LoopbackListener {
  public:
    explicit LoopbackListener(int port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    // The next client's socket (TCP_NODELAY set), or -1 once timeoutMs has passed or `stopped` is set.
    int accept(const std::atomic<bool>& stopped, int timeoutMs);

  private:
    int fd_ = -1;
    int port_ = 0;
};

class ServerSession {
  public:
    explicit ServerSession(int fd) : fd_(fd) {}
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // From here on everything sent and received goes through a TLS session with anonymous
    // Diffie-Hellman, whose handshake this runs; throws std::runtime_error when it fails. One thread may
    // send while another receives, as without TLS.
    void startTls();

    void send(const uint8_t* data, size_t size);
    void send(const fakerfb::Bytes& bytes) { send(bytes.data(), bytes.size()); }
    // Reads exactly n bytes; false when the client closed the connection before the first of them.
    bool receive(uint8_t* dst, size_t n);
    std::vector<uint8_t> receive(size_t n);
    // Ends the connection in both directions, so that a thread blocked in receive() returns.
    void shutdown();

  private:
    size_t receiveSome(uint8_t* dst, size_t n); // 0: the client closed the connection

    int fd_;
    gnutls_session_int* tls_ = nullptr;
    gnutls_anon_server_credentials_st* anonymous_ = nullptr;
};

uint16_t be16(const uint8_t* p);
uint32_t be32(const uint8_t* p);
// The pixel format of a SetPixelFormat message body (from its bits-per-pixel byte on).
fakerfb::PixelFormat parsePixelFormat(const uint8_t* p);

enum class ServerSecurity {
    Clear,   // security type None (a name X11 headers take as a macro)
    TlsNone, // VeNCrypt 0.2 offering only TLSNone: anonymous TLS, no password
};

// Greeting, security, ClientInit and ServerInit with our true-colour format; throws
// std::runtime_error when the client does not follow.
void serverHandshake(ServerSession& s, int width, int height, const std::string& name,
                     ServerSecurity security = ServerSecurity::Clear);

} // namespace vornbench
