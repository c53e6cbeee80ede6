/*
 * Cuts a captured client-to-server byte stream into whole RFB messages, then filters them by type
 * or decodes key and pointer events from them. messageLength sizes one message from its type byte
 * and any length field. splitClientMessages walks the stream with it until a message is incomplete
 * or of a type it does not know. keyEvents, pointerEvents and messagesOfType then read only the
 * list that split produced.
 */
#include "tests/fakeserver/ClientMessages.h"

#include <optional>

namespace fakerfb {

namespace {

// Reads a big-endian 32-bit value. The caller must make sure that four bytes exist from `at`
// onwards.
uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The length of the message that starts at `at`, or nothing when it is not complete yet or unknown.
std::optional<size_t> messageLength(const Bytes& s, size_t at) {
    // Callers pass only `at` < s.size(), so `left` is at least 1 and s[at] is readable.
    const size_t left = s.size() - at;
    switch (s[at]) {
    case 0: // SetPixelFormat
        return left >= 20 ? std::optional<size_t>(20) : std::nullopt;
    case 2: { // SetEncodings
        if (left < 4) return std::nullopt;
        // Bytes 2 and 3 hold a big-endian count of 4-byte encodings. For example, count 0x0003
        // gives 4 + 12 = 16 bytes.
        const size_t len = 4 + 4 * (size_t(s[at + 2]) << 8 | s[at + 3]);
        return left >= len ? std::optional<size_t>(len) : std::nullopt;
    }
    case 3: // FramebufferUpdateRequest
        return left >= 10 ? std::optional<size_t>(10) : std::nullopt;
    case 4: // KeyEvent
        return left >= 8 ? std::optional<size_t>(8) : std::nullopt;
    case 5: // PointerEvent
        return left >= 6 ? std::optional<size_t>(6) : std::nullopt;
    case 6: { // ClientCutText
        if (left < 8) return std::nullopt;
        // A negative length is an Extended Clipboard message of that many bytes.
        const int32_t length = int32_t(be32(s, at + 4));
        // The magnitude is taken through int64_t, so INT32_MIN still negates. For example, length
        // -5 gives 8 + 5 = 13 bytes.
        const size_t len = 8 + (length < 0 ? size_t(-int64_t(length)) : size_t(length));
        return left >= len ? std::optional<size_t>(len) : std::nullopt;
    }
    case 251: { // SetDesktopSize
        if (left < 8) return std::nullopt;
        // The byte at offset 6 counts 16-byte entries after the 8-byte header. For example, 2
        // gives 40 bytes.
        const size_t len = 8 + 16 * size_t(s[at + 6]);
        return left >= len ? std::optional<size_t>(len) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// `at` only advances by whole message lengths, so *consumed always ends on a message boundary. An
// empty stream yields no messages and 0 consumed.
std::vector<ClientMessage> splitClientMessages(const Bytes& stream, size_t* consumed) {
    std::vector<ClientMessage> messages;
    size_t at = 0;
    while (at < stream.size()) {
        const std::optional<size_t> len = messageLength(stream, at);
        if (!len) break;
        // Each message keeps a copy of its own bytes, so the results do not depend on the stream
        // outliving them.
        messages.push_back({stream[at], Bytes(stream.begin() + at, stream.begin() + at + *len)});
        at += *len;
    }
    if (consumed) *consumed = at;
    return messages;
}

// Byte 1 is the down flag (any nonzero value means down), and bytes 4 to 7 are the keysym. Only
// type-4 messages are read, and split has already guaranteed that they are 8 bytes long.
std::vector<KeyEventMsg> keyEvents(const std::vector<ClientMessage>& messages) {
    std::vector<KeyEventMsg> keys;
    for (const ClientMessage& m : messages)
        if (m.type == 4) keys.push_back({m.bytes[1] != 0, be32(m.bytes, 4)});
    return keys;
}

// Byte 1 is the button mask, and bytes 2 to 5 are big-endian x and y. Split has already guaranteed
// that type-5 messages are 6 bytes long.
std::vector<PointerEventMsg> pointerEvents(const std::vector<ClientMessage>& messages) {
    std::vector<PointerEventMsg> pointers;
    for (const ClientMessage& m : messages)
        if (m.type == 5)
            pointers.push_back(
                {m.bytes[1], uint16_t(m.bytes[2] << 8 | m.bytes[3]), uint16_t(m.bytes[4] << 8 | m.bytes[5])});
    return pointers;
}

std::ostream& operator<<(std::ostream& os, const KeyEventMsg& key) {
    // The stream is set back to decimal so that later output to it is not left in hex.
    return os << (key.down ? "down 0x" : "up 0x") << std::hex << key.keysym << std::dec;
}

std::ostream& operator<<(std::ostream& os, const PointerEventMsg& pointer) {
    return os << "mask " << int(pointer.mask) << " at " << pointer.x << "," << pointer.y;
}

std::vector<ClientMessage> messagesOfType(const std::vector<ClientMessage>& messages, uint8_t type) {
    std::vector<ClientMessage> result;
    for (const ClientMessage& m : messages)
        if (m.type == type) result.push_back(m);
    return result;
}

} // namespace fakerfb
