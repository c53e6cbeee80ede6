/*
 * A minimal RFB client on a blocking loopback TCP socket, with builders for client messages and a
 * reader for Raw framebuffer updates. Send loops until every byte is out; Read loops until exactly
 * the requested count has arrived, polling at most kWaitMs before each receive, and the other
 * readers decode big-endian fields from it. Handshake walks version, security, optional VNC
 * authentication, ClientInit and ServerInit in that order, returning nothing at the first step
 * that fails or differs from what it expects.
 */
#include "tests/demo/RawRfbClient.h"

#include "crypto/IcsDES.h"
#include "tests/demo/DemoServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawRfbClient::RawRfbClient(int port) {
    iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure iSocket stays -1, which Connected() reports and the destructor skips.
    if (iSocket >= 0 && connect(iSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(iSocket);
        iSocket = -1;
    }
    const int on = 1;
    // TCP_NODELAY sends each small message at once instead of holding it to merge with later
    // bytes.
    if (iSocket >= 0) setsockopt(iSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawRfbClient::~RawRfbClient() {
    if (iSocket >= 0) close(iSocket);
}

bool RawRfbClient::Send(const fakerfb::Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n = send(iSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero return is treated as failure so the loop cannot spin without progress.
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool RawRfbClient::Send(const std::string& text) {
    return Send(fakerfb::Bytes(text.begin(), text.end()));
}

std::optional<fakerfb::Bytes> RawRfbClient::Read(size_t count) {
    fakerfb::Bytes out(count);
    size_t got = 0;
    while (got < count) {
        pollfd fd{iSocket, POLLIN, 0};
        // The wait applies to each chunk, so a slow trickle can take longer than kWaitMs in total.
        if (poll(&fd, 1, kWaitMs) <= 0) return std::nullopt;
        const ssize_t n = recv(iSocket, out.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += size_t(n);
    }
    return out;
}

std::optional<uint32_t> RawRfbClient::ReadU32() {
    const auto b = Read(4);
    if (!b) return std::nullopt;
    // Big-endian: bytes 00 00 01 02 give 258.
    return uint32_t((*b)[0]) << 24 | uint32_t((*b)[1]) << 16 | uint32_t((*b)[2]) << 8 | (*b)[3];
}

void RawRfbClient::StopSending() {
    shutdown(iSocket, SHUT_WR);
}

bool RawRfbClient::ServerCloses() {
    uint8_t buffer[4096];
    for (;;) {
        pollfd fd{iSocket, POLLIN, 0};
        if (poll(&fd, 1, kWaitMs) <= 0) return false;
        const ssize_t n = recv(iSocket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Received bytes are dropped and the loop goes on; end of file or a reset counts as the
        // server closing.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

std::optional<fakerfb::Bytes> RawRfbClient::Handshake(const std::string& versionLine,
                                                      const std::string& password) {
    // The server's 12-byte version greeting is read and dropped before the client's line is sent.
    if (!Read(12) || !Send(versionLine)) return std::nullopt;
    // Under 3.3 the server names the security type as a 4-byte value; later versions send a count
    // byte and a list, and the client answers with its choice.
    const bool v33 = versionLine.compare(0, 11, "RFB 003.003") == 0;
    // 1 is None and 2 is VNC authentication in RFB.
    const uint8_t type = password.empty() ? 1 : 2;
    if (v33) {
        if (ReadU32() != type) return std::nullopt;
    } else {
        const auto types = Read(2);
        // Exactly one offered type, equal to the chosen one, is accepted.
        if (!types || (*types)[0] != 1 || (*types)[1] != type || !Send(fakerfb::Bytes{type}))
            return std::nullopt;
    }
    if (type == 2) {
        const auto challenge = Read(16);
        if (!challenge || !Send(VncAuthResponse(*challenge, password)) || ReadU32() != 0u)
            return std::nullopt;
    } else if (versionLine.compare(0, 11, "RFB 003.008") == 0 && ReadU32() != 0u) {
        return std::nullopt;
    }
    // ClientInit with the shared flag set.
    if (!Send(fakerfb::Bytes{1})) return std::nullopt;
    auto init = Read(24);
    if (!init) return std::nullopt;
    // ServerInit holds width, height, the 16-byte pixel format and then the name length at bytes
    // 20 to 23; the name follows and is appended to the returned bytes.
    const size_t nameLength =
        size_t((*init)[20]) << 24 | size_t((*init)[21]) << 16 | size_t((*init)[22]) << 8 | (*init)[23];
    const auto name = Read(nameLength);
    if (!name) return std::nullopt;
    init->insert(init->end(), name->begin(), name->end());
    return init;
}

fakerfb::Bytes VncAuthResponse(const fakerfb::Bytes& challenge, const std::string& password) {
    quint8 key[8] = {};
    for (size_t i = 0; i < 8 && i < password.size(); ++i) {
        // Each password byte enters the key with its bits reversed.
        const uint8_t c = uint8_t(password[i]);
        for (int bit = 0; bit < 8; ++bit)
            if (c & (1u << bit)) key[i] |= quint8(0x80u >> bit);
    }
    fakerfb::Bytes response(16);
    // The two 8-byte halves of the challenge are encrypted separately under the same key.
    DES(challenge.data(), response.data(), key, true);
    DES(challenge.data() + 8, response.data() + 8, key, true);
    return response;
}

fakerfb::Bytes SetPixelFormatMessage(const fakerfb::PixelFormat& format) {
    fakerfb::Writer w;
    // Message type 0, three padding bytes, then the pixel format.
    w.u8(0).zeros(3);
    fakerfb::writePixelFormat(w, format);
    return w.take();
}

fakerfb::Bytes SetEncodingsMessage(const std::vector<int32_t>& encodings) {
    fakerfb::Writer w;
    // Message type 2, one padding byte, the count, then each encoding as a signed 32-bit value.
    w.u8(2).u8(0).u16(uint16_t(encodings.size()));
    for (int32_t e : encodings)
        w.s32(e);
    return w.take();
}

fakerfb::Bytes UpdateRequestMessage(bool incremental, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return fakerfb::Writer().u8(3).u8(incremental ? 1 : 0).u16(x).u16(y).u16(w).u16(h).take();
}

std::optional<std::vector<UpdateRect>> ReadRawUpdate(RawRfbClient& client, unsigned bytesPerPixel) {
    const auto header = client.Read(4);
    // Type 0 is FramebufferUpdate; byte 1 is padding and bytes 2 and 3 hold the rectangle count.
    if (!header || (*header)[0] != 0) return std::nullopt;
    const size_t count = size_t((*header)[2]) << 8 | (*header)[3];
    std::vector<UpdateRect> rects;
    for (size_t i = 0; i < count; ++i) {
        const auto h = client.Read(12);
        if (!h) return std::nullopt;
        const auto u16 = [&](size_t at) { return uint16_t((*h)[at] << 8 | (*h)[at + 1]); };
        // The encoding is the header's last four bytes joined from two 16-bit halves and read as
        // signed.
        UpdateRect r{u16(0), u16(2), u16(4), u16(6), int32_t(uint32_t(u16(8)) << 16 | u16(10)), {}};
        if (r.encoding != fakerfb::kEncodingRaw) return std::nullopt;
        // A 10 by 4 rectangle at 4 bytes per pixel reads 160 bytes.
        auto body = client.Read(size_t(r.w) * r.h * bytesPerPixel);
        if (!body) return std::nullopt;
        r.body = std::move(*body);
        rects.push_back(std::move(r));
    }
    return rects;
}
