// A bare RFB client over a loopback socket, for the tests that need to send exactly the bytes they
// choose: other protocol versions than the engine speaks, other pixel formats, and bad input.
#pragma once

#include "tests/fakeserver/RfbWire.h"

#include <cstdint>
#include <optional>
#include <string>

class RawRfbClient {
  public:
    // Connects to 127.0.0.1:port; Connected() tells whether it worked.
    explicit RawRfbClient(int port);
    ~RawRfbClient();
    RawRfbClient(const RawRfbClient&) = delete;
    RawRfbClient& operator=(const RawRfbClient&) = delete;

    bool Connected() const { return iSocket >= 0; }
    bool Send(const fakerfb::Bytes& bytes);
    bool Send(const std::string& text);
    // Exactly `count` bytes, or nothing when the connection ends or they do not come within the wait.
    std::optional<fakerfb::Bytes> Read(size_t count);
    std::optional<uint32_t> ReadU32();
    // Closes the sending side only: the server reads the end of the connection.
    void StopSending();
    // Whether the server closes the connection (after any bytes it still sends, which are dropped).
    bool ServerCloses();

    // Reads the greeting, answers with `versionLine`, and performs security type None or, with a
    // password, VNC authentication, then ClientInit. Returns the ServerInit bytes, or nothing.
    std::optional<fakerfb::Bytes> Handshake(const std::string& versionLine = "RFB 003.008\n",
                                            const std::string& password = {});

  private:
    int iSocket = -1;
};

// The 16-byte answer to a VNC authentication challenge under `password`.
fakerfb::Bytes VncAuthResponse(const fakerfb::Bytes& challenge, const std::string& password);

// Client message builders.
fakerfb::Bytes SetPixelFormatMessage(const fakerfb::PixelFormat& format);
fakerfb::Bytes SetEncodingsMessage(const std::vector<int32_t>& encodings);
fakerfb::Bytes UpdateRequestMessage(bool incremental, uint16_t x, uint16_t y, uint16_t w, uint16_t h);

struct UpdateRect {
    uint16_t x, y, w, h;
    int32_t encoding;
    fakerfb::Bytes body; // Raw pixel data; other encodings are not read by these tests
};
// Reads one FramebufferUpdate whose rectangles are all Raw with `bytesPerPixel`; nothing when the
// server sends anything else.
std::optional<std::vector<UpdateRect>> ReadRawUpdate(RawRfbClient& client, unsigned bytesPerPixel);
