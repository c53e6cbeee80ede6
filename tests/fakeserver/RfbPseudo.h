// Bodies of the pseudo-rectangles a server sends to tell of its pointer shape, a new desktop size and a
// new desktop name; and the messages of continuous updates and fences, in both directions. Each goes into an
// update with UpdateBuilder::any and the matching encoding number; lengths can lie, as for the other
// builders.
#pragma once

#include "tests/fakeserver/RfbWire.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace fakerfb {

inline constexpr int32_t kEncodingCursor = -239;
inline constexpr int32_t kEncodingDesktopSize = -223;
inline constexpr int32_t kEncodingExtendedDesktopSize = -308;
inline constexpr int32_t kEncodingDesktopName = -307;
inline constexpr int32_t kEncodingFence = -312;
inline constexpr int32_t kEncodingContinuousUpdates = -313;

inline constexpr uint32_t kFenceBlockBefore = 1u << 0;
inline constexpr uint32_t kFenceBlockAfter = 1u << 1;
inline constexpr uint32_t kFenceSyncNext = 1u << 2;
inline constexpr uint32_t kFenceRequest = 1u << 31;

// EndOfContinuousUpdates (server, type 150).
Bytes endOfContinuousUpdates();
// EnableContinuousUpdates (client, type 150) as a client should send it.
Bytes enableContinuousUpdates(bool enable, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
// A Fence (type 248, either direction); the length may lie.
Bytes fence(uint32_t flags, const Bytes& payload, std::optional<uint8_t> lengthOverride = {});

// The pixels (wire bytes, row by row) and the mask (one bit a pixel, rows padded to whole bytes, the
// leftmost pixel in the top bit) of a Cursor rectangle of width w: `opaque` lists, row by row, whether
// each pixel shows.
Bytes cursorBody(const Bytes& pixels, int w, const std::vector<bool>& opaque);

struct Screen {
    uint32_t id = 0;
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t flags = 0;
};
// The screen count, padding and the screens of an ExtendedDesktopSize rectangle.
Bytes extendedDesktopSizeBody(const std::vector<Screen>& screens, std::optional<uint8_t> countOverride = {});

// The length and the bytes of a DesktopName rectangle (UTF-8).
Bytes desktopNameBody(std::string_view name, std::optional<uint32_t> lengthOverride = {});

} // namespace fakerfb
