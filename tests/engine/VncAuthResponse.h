// The answer to a VNC authentication challenge computed independently of the engine, for checking the
// exact bytes the engine sends.
#pragma once

#include "crypto/IcsDES.h"
#include "tests/fakeserver/RfbWire.h"

#include <QString>

#include <array>
#include <cstdint>

namespace enginetest {

// Bit reversal by multiplication, deliberately unlike a shift loop.
inline uint8_t ReversedBits(uint8_t b) {
    return uint8_t(((b * 0x0802ull & 0x22110ull) | (b * 0x8020ull & 0x88440ull)) * 0x10101ull >> 16);
}

using TKey = std::array<uint8_t, 8>;

// The VNC authentication key: the low byte of each of the first eight characters, bits reversed.
inline TKey MirroredKey(const QString& password) {
    TKey key{};
    for (qsizetype i = 0; i < password.size() && i < 8; ++i)
        key[size_t(i)] = ReversedBits(uint8_t(password[i].unicode() & 0xFF));
    return key;
}

// The challenge encrypted with the key, its two halves each on their own.
inline fakerfb::Bytes VncResponse(const std::array<uint8_t, 16>& challenge, const TKey& key) {
    fakerfb::Bytes out(16);
    DES(challenge.data(), out.data(), key.data(), true);
    DES(challenge.data() + 8, out.data() + 8, key.data(), true);
    return out;
}

} // namespace enginetest
