/*
 * Buffers client bytes and cuts them into RFB client-to-server messages one at a time. feed
 * appends incoming data after dropping any clipboard text still owed from an earlier message. next
 * decodes from start_ onward and returns a message only when all of its bytes are buffered,
 * consuming them. A partial message stays buffered for a later feed. Key events and clipboard text
 * are consumed without being returned, so the caller alternates feed with calls to next until it
 * yields nothing.
 */
#include "tools/demo/ClientMessages.h"

#include <algorithm>
#include <string>

namespace demo {

namespace {

// Message type bytes the reader knows; any other value at a message boundary throws ProtocolError.
enum : uint8_t {
    kSetPixelFormat = 0,
    kSetEncodings = 2,
    kUpdateRequest = 3,
    kKeyEvent = 4,
    kPointerEvent = 5,
    kClientCutText = 6,
};

// The fixed sizes include the type byte; the two header sizes cover only the part before the
// variable-length payload.
constexpr size_t kSetPixelFormatSize = 20;
constexpr size_t kSetEncodingsHeaderSize = 4;
constexpr size_t kUpdateRequestSize = 10;
constexpr size_t kKeyEventSize = 8;
constexpr size_t kPointerEventSize = 6;
constexpr size_t kCutTextHeaderSize = 8;

} // namespace

void ClientMessageReader::feed(const uint8_t* data, size_t size) {
    // Clipboard text announced earlier but not yet received is dropped from the front of the new
    // data before anything is buffered.
    if (skipping_ > 0) {
        const size_t dropped = size_t(std::min<uint64_t>(skipping_, size));
        skipping_ -= dropped;
        data += dropped;
        size -= dropped;
    }
    // Move the unread rest to the front once the read part dominates, so the buffer stays small.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

uint16_t ClientMessageReader::u16(size_t offset) const {
    // Big-endian, as RFB sends numbers: bytes 0x01 0x02 read as 258.
    return uint16_t(at(offset)[0] << 8 | at(offset)[1]);
}

uint32_t ClientMessageReader::u32(size_t offset) const {
    return uint32_t(u16(offset)) << 16 | u16(offset + 2);
}

void ClientMessageReader::consume(size_t count) {
    start_ += count;
    // Once everything buffered has been read, the buffer empties, so the next feed starts at
    // offset 0.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
}

std::optional<ClientMessage> ClientMessageReader::next() {
    // Returns nothing while clipboard text is still being skipped, because those bytes come before
    // the next message.
    while (skipping_ == 0 && available() > 0) {
        const uint8_t type = *at(0);
        switch (type) {
        case kSetPixelFormat: {
            // A short buffer returns without consuming anything, so the partial message is read
            // again once more bytes arrive.
            if (available() < kSetPixelFormatSize) return std::nullopt;
            SetPixelFormatMsg msg;
            fakerfb::PixelFormat& pf = msg.format;
            pf.bitsPerPixel = *at(4);
            pf.depth = *at(5);
            pf.bigEndian = *at(6) != 0;
            pf.trueColour = *at(7) != 0;
            pf.redMax = u16(8);
            pf.greenMax = u16(10);
            pf.blueMax = u16(12);
            pf.redShift = *at(14);
            pf.greenShift = *at(15);
            pf.blueShift = *at(16);
            consume(kSetPixelFormatSize);
            return msg;
        }
        case kSetEncodings: {
            if (available() < kSetEncodingsHeaderSize) return std::nullopt;
            // The encoding count sits at offset 2; three encodings make a 4 + 12 = 16-byte
            // message.
            const size_t count = u16(2);
            const size_t size = kSetEncodingsHeaderSize + 4 * count;
            if (available() < size) return std::nullopt;
            SetEncodingsMsg msg;
            msg.encodings.reserve(count);
            for (size_t i = 0; i < count; ++i)
                msg.encodings.push_back(int32_t(u32(kSetEncodingsHeaderSize + 4 * i)));
            consume(size);
            return msg;
        }
        case kUpdateRequest: {
            if (available() < kUpdateRequestSize) return std::nullopt;
            const UpdateRequestMsg msg{*at(1) != 0, u16(2), u16(4), u16(6), u16(8)};
            consume(kUpdateRequestSize);
            return msg;
        }
        case kKeyEvent:
            if (available() < kKeyEventSize) return std::nullopt;
            // Key events are consumed, and the loop goes on to the next message instead of
            // returning.
            consume(kKeyEventSize);
            break;
        case kPointerEvent: {
            if (available() < kPointerEventSize) return std::nullopt;
            const PointerEventMsg msg{*at(1), u16(2), u16(4)};
            consume(kPointerEventSize);
            return msg;
        }
        case kClientCutText: {
            if (available() < kCutTextHeaderSize) return std::nullopt;
            const uint64_t length = u32(4);
            consume(kCutTextHeaderSize);
            const size_t here = size_t(std::min<uint64_t>(length, available()));
            consume(here);
            // Text longer than what is buffered leaves the rest to skip: a 100-byte text with 30
            // bytes buffered consumes 30 and sets skipping_ to 70, which later feeds drop.
            skipping_ = length - here;
            break;
        }
        default:
            throw ProtocolError("unknown message type " + std::to_string(type));
        }
    }
    return std::nullopt;
}

} // namespace demo
