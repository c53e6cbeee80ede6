// The client-to-server stream split into messages, for tests that check what a client sent.
#pragma once

#include "tests/fakeserver/RfbWire.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace fakerfb {

struct ClientMessage {
    uint8_t type = 0;
    Bytes bytes; // the whole message, type byte included
};

struct KeyEventMsg {
    bool down = false;
    uint32_t keysym = 0;
    bool operator==(const KeyEventMsg&) const = default;
};
std::ostream& operator<<(std::ostream& os, const KeyEventMsg& key);

struct PointerEventMsg {
    uint8_t mask = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    bool operator==(const PointerEventMsg&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PointerEventMsg& pointer);

// Splits the client messages that follow the handshake (SetPixelFormat, SetEncodings,
// FramebufferUpdateRequest, KeyEvent, PointerEvent, ClientCutText). Stops at an incomplete message or an
// unknown type; *consumed (when given) tells how many bytes were whole messages.
std::vector<ClientMessage> splitClientMessages(const Bytes& stream, size_t* consumed = nullptr);

std::vector<KeyEventMsg> keyEvents(const std::vector<ClientMessage>& messages);
std::vector<PointerEventMsg> pointerEvents(const std::vector<ClientMessage>& messages);
std::vector<ClientMessage> messagesOfType(const std::vector<ClientMessage>& messages, uint8_t type);

} // namespace fakerfb
