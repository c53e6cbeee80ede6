// The messages an RFB client sends after the handshake, cut from the byte stream as it arrives.
#pragma once

#include "tests/fakeserver/RfbWire.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace demo {

struct SetPixelFormatMsg {
    fakerfb::PixelFormat format;
};
struct SetEncodingsMsg {
    std::vector<int32_t> encodings;
};
struct UpdateRequestMsg {
    bool incremental = false;
    uint16_t x = 0, y = 0, w = 0, h = 0;
};
struct PointerEventMsg {
    uint8_t buttons = 0;
    uint16_t x = 0, y = 0;
};
// Key events and clipboard text are read and dropped; the demo has nothing to type into.
using ClientMessage = std::variant<SetPixelFormatMsg, SetEncodingsMsg, UpdateRequestMsg, PointerEventMsg>;

// A client sent something that is not RFB.
class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ClientMessageReader {
  public:
    void feed(const uint8_t* data, size_t size);
    // The next complete message, or nothing until more bytes arrive. Throws ProtocolError on an unknown
    // message type.
    std::optional<ClientMessage> next();

  private:
    size_t available() const { return buffer_.size() - start_; }
    const uint8_t* at(size_t offset) const { return buffer_.data() + start_ + offset; }
    uint16_t u16(size_t offset) const;
    uint32_t u32(size_t offset) const;
    void consume(size_t count);

    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    // Bytes of clipboard text still to drop; they are never kept, whatever length the client announces.
    uint64_t skipping_ = 0;
};

} // namespace demo
