// Extended Clipboard messages as a server sends them, and the reading of what a client sends back:
// the body's flags word (formats in the low 16 bits, the action in the high byte), sizes for Caps,
// a zlib stream for Provide, all inside a ServerCutText whose length is the body's, negated.
#pragma once

#include "tests/fakeserver/RfbWire.h"

#include <optional>
#include <string_view>
#include <vector>

namespace fakerfb {

constexpr int32_t kEncodingExtendedClipboard = int32_t(0xC0A1E5CE);

constexpr uint32_t kClipText = 1;
constexpr uint32_t kClipRtf = 1u << 1;
constexpr uint32_t kClipHtml = 1u << 2;
constexpr uint32_t kClipCaps = 1u << 24;
constexpr uint32_t kClipRequest = 1u << 25;
constexpr uint32_t kClipPeek = 1u << 26;
constexpr uint32_t kClipNotify = 1u << 27;
constexpr uint32_t kClipProvide = 1u << 28;

// A ServerCutText carrying `body` with its length negated (or the given length field).
Bytes extendedClipboard(const Bytes& body, std::optional<uint32_t> lengthOverride = {});
// The body of Caps: the flags and one size per format.
Bytes clipCapsBody(uint32_t flags, const std::vector<uint32_t>& sizes);
// The body of Request, Peek or Notify: the flags alone.
Bytes clipFlagsBody(uint32_t flags);
// The body of Provide: the flags and the zlib stream of `inflated`.
Bytes clipProvideBody(uint32_t flags, const Bytes& inflated);
// What Provide inflates to for one text: its size (with the NUL, or the given size field), its bytes
// and a NUL.
Bytes clipTextRecord(std::string_view utf8, std::optional<uint32_t> sizeOverride = {});

// Inflates a whole zlib stream; nullopt when it is not one.
std::optional<Bytes> zlibInflate(const Bytes& compressed);

} // namespace fakerfb
