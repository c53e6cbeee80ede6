/*
 * Builds the server's Extended Clipboard messages and unpacks what a client provides. Each body is
 * flags, optional sizes and an optional zlib stream, wrapped in a ServerCutText whose length is
 * the body size negated, so that it reads as an extended message.
 */
#include "tests/fakeserver/RfbClipboard.h"

#include "tests/fakeserver/RfbCompressedEncode.h"

#include <zlib.h>

namespace fakerfb {

// The default length is the body size negated in 32 bits, e.g. a 4-byte body gives 0xFFFFFFFC; an
// override lets a test send any other length field.
Bytes extendedClipboard(const Bytes& body, std::optional<uint32_t> lengthOverride) {
    return serverCutText(body, lengthOverride.value_or(uint32_t(-int64_t(body.size()))));
}

Bytes clipCapsBody(uint32_t flags, const std::vector<uint32_t>& sizes) {
    Writer w;
    w.u32(flags);
    for (uint32_t size : sizes)
        w.u32(size);
    return w.take();
}

Bytes clipFlagsBody(uint32_t flags) {
    return Writer().u32(flags).take();
}

Bytes clipProvideBody(uint32_t flags, const Bytes& inflated) {
    return Writer().u32(flags).bytes(zlibStream(inflated)).take();
}

// The size field counts the trailing NUL, so "hi" gives 3 followed by 'h', 'i', 0.
Bytes clipTextRecord(std::string_view utf8, std::optional<uint32_t> sizeOverride) {
    return Writer().u32(sizeOverride.value_or(uint32_t(utf8.size() + 1))).text(utf8).u8(0).take();
}

std::optional<Bytes> zlibInflate(const Bytes& compressed) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = uInt(compressed.size());
    Bytes out;
    int status = Z_OK;
    // Inflates through a 4096-byte buffer until zlib stops returning Z_OK; only Z_STREAM_END
    // counts as success, so truncated or corrupt input yields nullopt.
    while (status == Z_OK) {
        uint8_t piece[4096];
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

} // namespace fakerfb
