// Byte builders for the server side of the RFB messages the viewer handles.
//
// Everything here produces plain bytes, big-endian where RFB says so, and nothing checks that the result
// makes sense: tests for hostile servers need lengths and counts that lie, so every length or count a
// builder derives can be overridden.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fakerfb {

using Bytes = std::vector<uint8_t>;

// Encoding types of a rectangle header.
inline constexpr int32_t kEncodingRaw = 0;
inline constexpr int32_t kEncodingCopyRect = 1;
inline constexpr int32_t kEncodingRre = 2;
inline constexpr int32_t kEncodingHextile = 5;
inline constexpr int32_t kEncodingTight = 7;
inline constexpr int32_t kEncodingZrle = 16;
inline constexpr int32_t kEncodingLastRect = -224;

// Bits of a Hextile tile's sub-encoding byte.
inline constexpr uint8_t kHextileRaw = 1;
inline constexpr uint8_t kHextileBackgroundSpecified = 2;
inline constexpr uint8_t kHextileForegroundSpecified = 4;
inline constexpr uint8_t kHextileAnySubrects = 8;
inline constexpr uint8_t kHextileSubrectsColoured = 16;

// Security types.
inline constexpr uint8_t kSecurityInvalid = 0;
inline constexpr uint8_t kSecurityNone = 1;
inline constexpr uint8_t kSecurityVncAuth = 2;
inline constexpr uint8_t kSecurityMd5 = 21;
inline constexpr uint8_t kSecurityVeNCrypt = 19;

// VeNCrypt subtypes.
inline constexpr uint32_t kVeNCryptPlain = 256;
inline constexpr uint32_t kVeNCryptTlsNone = 257;
inline constexpr uint32_t kVeNCryptTlsVnc = 258;
inline constexpr uint32_t kVeNCryptTlsPlain = 259;
inline constexpr uint32_t kVeNCryptX509None = 260;
inline constexpr uint32_t kVeNCryptX509Vnc = 261;
inline constexpr uint32_t kVeNCryptX509Plain = 262;

// Appends big-endian integers and raw bytes; every call returns the writer so calls chain.
class Writer {
  public:
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& s32(int32_t v);
    Writer& bytes(std::span<const uint8_t> data);
    Writer& text(std::string_view s); // one byte per char, no terminator
    Writer& zeros(size_t count);

    size_t size() const { return buf_.size(); }
    const Bytes& data() const { return buf_; }
    Bytes take() { return std::move(buf_); }

  private:
    Bytes buf_;
};

// The 16-byte PIXEL_FORMAT structure of ServerInit and SetPixelFormat.
struct PixelFormat {
    uint8_t bitsPerPixel = 32;
    uint8_t depth = 24;
    bool bigEndian = false;
    bool trueColour = true;
    uint16_t redMax = 255;
    uint16_t greenMax = 255;
    uint16_t blueMax = 255;
    uint8_t redShift = 16;
    uint8_t greenShift = 8;
    uint8_t blueShift = 0;

    unsigned bytesPerPixel() const { return bitsPerPixel / 8u; }
    bool operator==(const PixelFormat&) const = default;

    // The two formats the viewer asks for: 32 bpp true colour (wire bytes B, G, R, X) and the 8-bit
    // colour map.
    static PixelFormat viewerTrueColour() { return {}; }
    static PixelFormat viewerPalette() { return {8, 8, false, false, 0, 0, 0, 0, 0, 0}; }
};

void writePixelFormat(Writer& w, const PixelFormat& pf);

// --- Handshake -------------------------------------------------------------------------------------

// The ProtocolVersion line exactly as given (no line feed is added).
Bytes greeting(std::string_view line);
// The standard 12-byte line "RFB 00M.00m\n".
Bytes greeting(int major, int minor);

// 3.7/3.8: count + types.
Bytes securityTypes(const Bytes& types);
// 3.7/3.8: count 0, then the reason with its length (or a lying length).
Bytes securityTypesRefused(std::string_view reason, std::optional<uint32_t> lengthOverride = {});
// 3.3: the server's chosen type as u32.
Bytes securityType33(uint32_t type);
// 3.3: type 0, then the reason with its length (or a lying length).
Bytes securityType33Refused(std::string_view reason, std::optional<uint32_t> lengthOverride = {});

// VeNCrypt: the server's version (0.2 normally), and its subtype list: a count byte (or a lying one)
// and the subtypes as u32.
Bytes veNCryptVersion(uint8_t major = 0, uint8_t minor = 2);
Bytes veNCryptSubtypes(const std::vector<uint32_t>& subtypes, std::optional<uint8_t> countOverride = {});

Bytes vncAuthChallenge(const std::array<uint8_t, 16>& challenge);
// u32 length + the challenge bytes.
Bytes md5Challenge(const Bytes& challenge, std::optional<uint32_t> lengthOverride = {});

// SecurityResult: status 0 is success. A reason (3.8 failures only) is appended with its length.
Bytes securityResult(uint32_t status);
Bytes securityResultWithReason(uint32_t status, std::string_view reason,
                               std::optional<uint32_t> lengthOverride = {});

struct ServerInit {
    uint16_t width = 0;
    uint16_t height = 0;
    PixelFormat pixelFormat;
    std::string name{};
    std::optional<uint32_t> nameLengthOverride{}; // a name-length field that lies
};
Bytes serverInit(const ServerInit& init);

// --- FramebufferUpdate ------------------------------------------------------------------------------

struct RreSubrect {
    Bytes pixel{}; // wire bytes of the pixel value
    uint16_t x = 0, y = 0, w = 0, h = 0;
};

// One Hextile subrectangle: x, y within the tile (0..15), w, h from 1 to 16. `pixel` is empty for a
// foreground-coloured subrectangle, else the wire bytes of its colour.
struct HextileSubrect {
    uint8_t x = 0, y = 0, w = 1, h = 1;
    Bytes pixel{};
};

// Builds the encoded data of a Hextile rectangle tile by tile, in the order the decoder walks them.
class HextileTiles {
  public:
    // Sub-encoding Raw followed by the tile's pixels.
    HextileTiles& rawTile(const Bytes& pixels);
    // A non-raw tile whose flags follow from the arguments: a given background or foreground is sent
    // with its flag; any subrectangle sets AnySubrects; coloured ones set SubrectsColoured.
    HextileTiles& tile(std::optional<Bytes> background, std::optional<Bytes> foreground = {},
                       const std::vector<HextileSubrect>& subrects = {});
    // Any sub-encoding byte followed by whatever bytes the test wants (e.g. AnySubrects with count 0).
    HextileTiles& custom(uint8_t subencoding, const Bytes& following = {});

    const Bytes& bytes() const { return buf_; }

  private:
    Bytes buf_;
};

// Packs a subrectangle's position and size into its two Hextile bytes.
uint8_t hextileXY(uint8_t x, uint8_t y);
uint8_t hextileWH(uint8_t w, uint8_t h);

// A whole FramebufferUpdate message (type 0, padding, rectangle count, rectangles).
class UpdateBuilder {
  public:
    UpdateBuilder& raw(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const Bytes& pixels);
    UpdateBuilder& copyRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t srcX, uint16_t srcY);
    UpdateBuilder& rre(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const Bytes& background,
                       const std::vector<RreSubrect>& subrects, std::optional<uint32_t> countOverride = {});
    UpdateBuilder& hextile(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const Bytes& tileBytes);
    // A rectangle of any encoding with a ready-made body (also unknown encodings).
    UpdateBuilder& any(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding, const Bytes& body);
    // Announce this many rectangles whatever was added.
    UpdateBuilder& rectCountOverride(uint16_t count);

    size_t rectCount() const { return count_; }
    Bytes build() const;

  private:
    void header(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding);

    Writer rects_;
    size_t count_ = 0;
    std::optional<uint16_t> countOverride_;
};

// --- Other server messages ---------------------------------------------------------------------------

struct Rgb16 {
    uint16_t r = 0, g = 0, b = 0;
};
Bytes setColourMapEntries(uint16_t firstColour, const std::vector<Rgb16>& colours,
                          std::optional<uint16_t> countOverride = {});
Bytes bell();
Bytes serverCutText(const Bytes& text, std::optional<uint32_t> lengthOverride = {});
Bytes serverCutText(std::string_view text, std::optional<uint32_t> lengthOverride = {});

// Concatenation, for scripting several messages as one send.
Bytes concat(std::initializer_list<std::span<const uint8_t>> parts);

} // namespace fakerfb
