/*
 * Turns rectangles of RGB or indexed images into ZRLE and Tight rectangle bodies. A rectangle is
 * first copied into a KeyGrid of colour keys, with its bounds checked. ZRLE cuts the grid into
 * 64x64 tiles, picks or forces a subencoding per tile and compresses all tiles through one
 * ZlibCompressor that keeps its stream across calls. Tight uses four such compressors, sets
 * stream-reset bits in the next body's control byte, and addRects splits large areas into bands
 * with a kind chosen from the colour count. The free functions at the end compress with a fresh
 * zlib stream on each call.
 */
#include "tests/fakeserver/RfbCompressedEncode.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace fakerfb {

namespace {

// A rectangle of a picture as colour keys: 0x00RRGGBB in true colour, the index in palette mode.
struct KeyGrid {
    int w = 0, h = 0;
    std::vector<uint32_t> keys;
    uint32_t at(int x, int y) const { return keys[size_t(y) * size_t(w) + size_t(x)]; }
};

// Compares against imgW - r.w instead of r.x + r.w, avoiding overflow of the sum; e.g. imgW 10,
// r.x 8, r.w 3 throws because 8 > 7.
void checkInside(int imgW, int imgH, const Rect& r) {
    if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0 || r.x > imgW - r.w || r.y > imgH - r.h)
        throw std::out_of_range("rectangle reaches outside the picture");
}

template <class Image> KeyGrid keysOf(const Image& img, Rect r) {
    checkInside(img.width, img.height, r);
    KeyGrid g{r.w, r.h, {}};
    g.keys.reserve(size_t(r.w) * size_t(r.h));
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            g.keys.push_back(img.at(r.x + x, r.y + y));
    return g;
}

// Distinct keys in order of first appearance, up to `limit` (more: returns limit + 1 of them).
std::vector<uint32_t> paletteOf(const uint32_t* keys, size_t n, size_t limit) {
    // Scanning stops once the palette holds limit + 1 keys, so callers detect "too many" by size()
    // > limit without scanning every pixel.
    std::vector<uint32_t> palette;
    for (size_t i = 0; i < n && palette.size() <= limit; ++i)
        if (std::find(palette.begin(), palette.end(), keys[i]) == palette.end()) palette.push_back(keys[i]);
    return palette;
}

// Returns palette.size() for a key that is absent; callers only pass keys taken from the same
// pixels.
size_t indexIn(const std::vector<uint32_t>& palette, uint32_t key) {
    return size_t(std::find(palette.begin(), palette.end(), key) - palette.begin());
}

// Encodes length - 1 as a sequence of 255 bytes followed by the remainder, so length must be at
// least 1; 300 gives 255, 44 and 256 gives 255, 0.
void appendRunLength(Bytes& out, size_t length) {
    size_t rest = length - 1;
    for (; rest >= 255; rest -= 255)
        out.push_back(255);
    out.push_back(uint8_t(rest));
}

} // namespace

struct ZlibCompressor::Impl {
    z_stream z{};
};

ZlibCompressor::ZlibCompressor(int level, bool continuesStream) : impl_(std::make_unique<Impl>()) {
    // Negative window bits: raw deflate, without the zlib header.
    if (deflateInit2(&impl_->z, level, Z_DEFLATED, continuesStream ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit failed");
}

ZlibCompressor::~ZlibCompressor() {
    deflateEnd(&impl_->z);
}

void ZlibCompressor::reset() {
    deflateReset(&impl_->z);
}

// Uses Z_SYNC_FLUSH so each result ends on a byte boundary and the receiver can inflate all of it
// at once, while the stream's history carries over to the next call until reset().
Bytes ZlibCompressor::compress(const Bytes& in) {
    z_stream& z = impl_->z;
    Bytes out(deflateBound(&z, uLong(in.size())) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    size_t used = 0;
    for (;;) {
        z.next_out = out.data() + used;
        z.avail_out = uInt(out.size() - used);
        if (deflate(&z, Z_SYNC_FLUSH) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        used = out.size() - z.avail_out;
        // Once output room is left over and all input has been taken, the flush is complete;
        // otherwise the buffer doubles and deflate continues where it stopped.
        if (z.avail_out > 0 && z.avail_in == 0) break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

// ---- ZRLE --------------------------------------------------------------------------------------------

struct ZrleEncoder::Impl {
    Impl(int level, bool continuesStream) : zlib(level, continuesStream) {}
    ZlibCompressor zlib;
};

ZrleEncoder::ZrleEncoder(int zlibLevel, bool continuesStream)
    : impl_(std::make_unique<Impl>(zlibLevel, continuesStream)) {}
ZrleEncoder::~ZrleEncoder() = default;

namespace {

// Writes CPIXELs: one byte in palette mode; in true colour the three bytes of the pixel value that
// hold the colours, in the format's byte order.
class CpixelWriter {
  public:
    CpixelWriter() = default; // palette mode
    // The three CPIXEL bytes come either from the low 24 bits (shift 0, e.g. shifts 16/8/0 with
    // maxima 255) or from the high 24 bits when every shift is at least 8 (shift 8, e.g. shifts
    // 24/16/8).
    explicit CpixelWriter(const PixelFormat& pf) : pf_(pf), trueColour_(true) {
        if (!pf.trueColour || pf.bitsPerPixel != 32 || pf.depth > 24)
            throw std::invalid_argument("ZRLE here needs a 32-bit true-colour format of depth 24 or less");
        const bool fitsLow = (uint32_t(pf.redMax) << pf.redShift | uint32_t(pf.greenMax) << pf.greenShift |
                              uint32_t(pf.blueMax) << pf.blueShift) < (1u << 24);
        const bool fitsHigh = pf.redShift >= 8 && pf.greenShift >= 8 && pf.blueShift >= 8;
        if (!fitsLow && !fitsHigh) throw std::invalid_argument("colours fit in neither three bytes");
        shift_ = fitsLow ? 0 : 8;
    }
    size_t size() const { return trueColour_ ? 3 : 1; }
    void write(Bytes& out, uint32_t key) const {
        if (!trueColour_) {
            out.push_back(uint8_t(key));
            return;
        }
        const uint32_t v = packPixelValue(pf_, key) >> shift_;
        // Big-endian formats write the most significant of the three bytes first; little-endian
        // formats write the least significant first.
        if (pf_.bigEndian) {
            out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        } else {
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
        }
    }

  private:
    PixelFormat pf_{};
    bool trueColour_ = false;
    int shift_ = 0;
};

struct ZrleTileBytes {
    std::vector<uint32_t> px; // the tile's keys, row by row
    int w = 0, h = 0;
};

Bytes zrleRaw(const ZrleTileBytes& t, const CpixelWriter& cp) {
    // Subencoding 0 is followed by one CPIXEL per pixel, in row order.
    Bytes out{0};
    for (uint32_t k : t.px)
        cp.write(out, k);
    return out;
}

Bytes zrlePacked(const ZrleTileBytes& t, std::vector<uint32_t> palette, const CpixelWriter& cp) {
    // A one-colour palette gets a second key, differing in the low bit, so a packed tile always
    // has at least two entries; no pixel refers to it.
    if (palette.size() < 2) palette.push_back(palette.front() ^ 1);
    // 2 colours take 1 bit per index, 3–4 take 2 bits, 5–16 take 4 bits; because each of these
    // divides 8, a byte fills exactly.
    const int bits = palette.size() == 2 ? 1 : palette.size() <= 4 ? 2 : 4;
    Bytes out{uint8_t(palette.size())};
    for (uint32_t k : palette)
        cp.write(out, k);
    for (int y = 0; y < t.h; ++y) {
        unsigned acc = 0;
        int used = 0;
        for (int x = 0; x < t.w; ++x) {
            acc = acc << bits | unsigned(indexIn(palette, t.px[size_t(y * t.w + x)]));
            used += bits;
            if (used == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                used = 0;
            }
        }
        // Each row starts on a byte boundary, so a partial last byte is left-aligned; e.g. width 5
        // at 2 bits puts the fifth index in the top two bits of a second byte.
        if (used > 0) out.push_back(uint8_t(acc << (8 - used)));
    }
    return out;
}

// Calls run(key, length) for each run of equal keys in pixel order.
template <class Fn> void forEachRun(const std::vector<uint32_t>& px, Fn&& run) {
    // Runs follow the tile's row-major order and may continue across row ends.
    for (size_t i = 0; i < px.size();) {
        size_t j = i + 1;
        while (j < px.size() && px[j] == px[i])
            ++j;
        run(px[i], j - i);
        i = j;
    }
}

Bytes zrlePlainRle(const ZrleTileBytes& t, const CpixelWriter& cp) {
    // Subencoding 128 is followed by a CPIXEL and a run length for each run.
    Bytes out{128};
    forEachRun(t.px, [&](uint32_t key, size_t length) {
        cp.write(out, key);
        appendRunLength(out, length);
    });
    return out;
}

Bytes zrlePaletteRle(const ZrleTileBytes& t, std::vector<uint32_t> palette, const CpixelWriter& cp) {
    if (palette.size() < 2) palette.push_back(palette.front() ^ 1);
    // Subencoding 128 plus the palette size; indexes stay below 127, so bit 7 is free to mark a
    // run that has a length after it.
    Bytes out{uint8_t(128 + palette.size())};
    for (uint32_t k : palette)
        cp.write(out, k);
    forEachRun(t.px, [&](uint32_t key, size_t length) {
        const uint8_t index = uint8_t(indexIn(palette, key));
        if (length == 1) {
            out.push_back(index);
        } else {
            out.push_back(index | 128);
            appendRunLength(out, length);
        }
    });
    return out;
}

Bytes zrleTile(const ZrleTileBytes& t, ZrleTile mode, const CpixelWriter& cp) {
    // With a limit of 127 the palette holds at most 128 keys, which is enough to tell whether a
    // tile fits palette RLE.
    const std::vector<uint32_t> palette = paletteOf(t.px.data(), t.px.size(), 127);
    const bool fitsPacked = palette.size() <= 16, fitsRle = palette.size() <= 127;
    switch (mode) {
    case ZrleTile::Raw:
        return zrleRaw(t, cp);
    case ZrleTile::Solid: {
        if (palette.size() != 1) throw std::invalid_argument("a solid tile needs one colour");
        Bytes out{1};
        cp.write(out, palette.front());
        return out;
    }
    case ZrleTile::PackedPalette:
        if (!fitsPacked) throw std::invalid_argument("a packed palette tile has at most 16 colours");
        return zrlePacked(t, palette, cp);
    case ZrleTile::PlainRle:
        return zrlePlainRle(t, cp);
    case ZrleTile::PaletteRle:
        if (!fitsRle) throw std::invalid_argument("a palette RLE tile has at most 127 colours");
        return zrlePaletteRle(t, palette, cp);
    case ZrleTile::Auto:
        break;
    }
    // In Auto mode, a one-colour tile is always Solid; otherwise the smallest of the applicable
    // forms wins, and a tie keeps the earlier one, with raw first.
    if (palette.size() == 1) return zrleTile(t, ZrleTile::Solid, cp);
    Bytes best = zrleRaw(t, cp);
    auto consider = [&best](Bytes candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    consider(zrlePlainRle(t, cp));
    if (fitsPacked) consider(zrlePacked(t, palette, cp));
    if (fitsRle) consider(zrlePaletteRle(t, palette, cp));
    return best;
}

Bytes zrleTileData(const KeyGrid& g, ZrleTile mode, const CpixelWriter& cp) {
    Bytes tiles;
    // Tiles go left to right, then top to bottom; edge tiles are smaller, e.g. a width of 100
    // gives tiles 64 and 36 wide.
    for (int ty = 0; ty < g.h; ty += 64)
        for (int tx = 0; tx < g.w; tx += 64) {
            ZrleTileBytes t;
            t.w = std::min(64, g.w - tx);
            t.h = std::min(64, g.h - ty);
            for (int y = 0; y < t.h; ++y)
                for (int x = 0; x < t.w; ++x)
                    t.px.push_back(g.at(tx + x, ty + y));
            const Bytes tile = zrleTile(t, mode, cp);
            tiles.insert(tiles.end(), tile.begin(), tile.end());
        }
    return tiles;
}

// The encoder's persistent compressor is used, so the 4-byte length is followed by data that
// depends on every earlier body from this encoder.
Bytes zrleBody(ZlibCompressor& zlib, const KeyGrid& g, ZrleTile mode, const CpixelWriter& cp) {
    const Bytes compressed = zlib.compress(zrleTileData(g, mode, cp));
    return Writer().u32(uint32_t(compressed.size())).bytes(compressed).take();
}

} // namespace

// Returns the tile data uncompressed and without the length prefix.
Bytes zrleTiles(const PixelFormat& pf, const RgbImage& img, Rect r, ZrleTile tile) {
    return zrleTileData(keysOf(img, r), tile, CpixelWriter(pf));
}

Bytes zrleTiles(const IndexedImage& img, Rect r, ZrleTile tile) {
    return zrleTileData(keysOf(img, r), tile, CpixelWriter());
}

Bytes ZrleEncoder::encode(const PixelFormat& pf, const RgbImage& img, Rect r, ZrleTile tile) {
    return zrleBody(impl_->zlib, keysOf(img, r), tile, CpixelWriter(pf));
}

Bytes ZrleEncoder::encode(const IndexedImage& img, Rect r, ZrleTile tile) {
    return zrleBody(impl_->zlib, keysOf(img, r), tile, CpixelWriter());
}

// ---- Tight -------------------------------------------------------------------------------------------

Bytes tightCompactLength(uint32_t length) {
    // Seven bits per byte, low bits first, with bit 7 meaning another byte follows; the third byte
    // takes the remaining 8 bits. Example: 200 gives 0xC8, 0x01.
    if (length > 0x3FFFFF) throw std::invalid_argument("a compact length has at most 22 bits");
    Bytes out{uint8_t(length & 0x7F)};
    if (length > 0x7F) {
        out[0] |= 0x80;
        out.push_back(uint8_t(length >> 7 & 0x7F));
        if (length > 0x3FFF) {
            out[1] |= 0x80;
            out.push_back(uint8_t(length >> 14));
        }
    }
    return out;
}

struct TightEncoder::Impl {
    explicit Impl(int level)
        : zlib{ZlibCompressor(level), ZlibCompressor(level), ZlibCompressor(level), ZlibCompressor(level)} {}
    ~Impl() {
        if (jpeg) tjDestroy(jpeg);
    }
    // One compressor per Tight stream; pendingResets holds one bit per stream, and the JPEG handle
    // is created on first use and destroyed with the encoder.
    ZlibCompressor zlib[4];
    uint8_t pendingResets = 0;
    tjhandle jpeg = nullptr;
};

TightEncoder::TightEncoder(int zlibLevel) : impl_(std::make_unique<Impl>(zlibLevel)) {}
TightEncoder::~TightEncoder() = default;

void TightEncoder::resetStream(int i) {
    // The stream index is taken modulo 4, and the recorded bit tells the client, in the next
    // body's control byte, to reset its own stream.
    impl_->zlib[i & 3].reset();
    impl_->pendingResets |= uint8_t(1 << (i & 3));
}

namespace {

// Data shorter than this is sent as it is, with no compact length and no compression.
constexpr int kTightMinToCompress = 12;

void checkTightFormat(const PixelFormat& pf) {
    if (!pf.trueColour || pf.bitsPerPixel != 32 || pf.depth != 24 || pf.redMax != 255 || pf.greenMax != 255 ||
        pf.blueMax != 255)
        throw std::invalid_argument("Tight here needs 32-bit true colour of depth 24, maxima 255");
}

// TPIXELs: R, G, B in true colour, the index in palette mode.
void writeTpixel(Bytes& out, uint32_t key, bool trueColour) {
    if (trueColour)
        out.insert(out.end(), {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)});
    else
        out.push_back(uint8_t(key));
}

Bytes gradientData(const KeyGrid& g) {
    Bytes out;
    out.reserve(g.keys.size() * 3);
    // Pixels outside the grid count as 0 in every channel; c selects R, G or B from the 0x00RRGGBB
    // key.
    auto channel = [&](int x, int y, int c) -> int {
        if (x < 0 || y < 0) return 0;
        return int(g.at(x, y) >> (16 - 8 * c) & 0xFF);
    };
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
            for (int c = 0; c < 3; ++c) {
                // Predicts left + above - upper-left, clamped to 0..255; the stored byte is the
                // difference modulo 256. Example: left 100, above 120, upper-left 90 predict 130,
                // so a value of 128 is stored as 0xFE.
                const int prediction = std::clamp(
                    channel(x - 1, y, c) + channel(x, y - 1, c) - channel(x - 1, y - 1, c), 0, 255);
                out.push_back(uint8_t(channel(x, y, c) - prediction));
            }
    return out;
}

} // namespace

namespace {

Bytes tightBody(TightEncoder::Impl& impl, const KeyGrid& g, bool trueColour, const TightOptions& o) {
    Writer w;
    // Pending resets are taken and cleared before the kind is known, so each reset is sent in
    // exactly one body, of whatever kind.
    const uint8_t resets = impl.pendingResets;
    impl.pendingResets = 0;
    if (o.kind == TightKind::Fill) {
        Bytes pixel;
        // Fill sends control 0x80 with the reset bits and one TPIXEL; an empty grid sends key 0.
        writeTpixel(pixel, g.keys.empty() ? 0 : g.keys.front(), trueColour);
        return w.u8(uint8_t(0x80 | resets)).bytes(pixel).take();
    }
    if (o.kind == TightKind::Jpeg) {
        if (!trueColour) throw std::invalid_argument("JPEG needs true colour");
        if (!impl.jpeg) impl.jpeg = tjInitCompress();
        Bytes rgb;
        for (uint32_t k : g.keys)
            writeTpixel(rgb, k, true);
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // Compresses with 4:2:0 chroma subsampling at the requested quality; the body is 0x90 with
        // the reset bits, a compact length and the JPEG data.
        if (tjCompress2(impl.jpeg, rgb.data(), g.w, g.w * 3, g.h, TJPF_RGB, &jpeg, &size, TJSAMP_420,
                        o.jpegQuality, 0) != 0)
            throw std::runtime_error(tjGetErrorStr2(impl.jpeg));
        w.u8(uint8_t(0x90 | resets)).bytes(tightCompactLength(uint32_t(size))).bytes({jpeg, size_t(size)});
        tjFree(jpeg);
        return w.take();
    }

    Bytes data;
    int filter = 0;
    std::vector<uint32_t> palette;
    int stream = 0;
    switch (o.kind) {
    case TightKind::Copy:
        for (uint32_t k : g.keys)
            writeTpixel(data, k, trueColour);
        break;
    case TightKind::Palette: {
        filter = 1;
        stream = 1;
        palette = paletteOf(g.keys.data(), g.keys.size(), 256);
        if (palette.size() > 256) throw std::invalid_argument("a Tight palette has at most 256 colours");
        // Two colours are packed one bit per pixel, with each row padded to a whole byte; larger
        // palettes use one index byte per pixel.
        if (palette.size() == 2) {
            for (int y = 0; y < g.h; ++y) {
                unsigned acc = 0;
                int used = 0;
                for (int x = 0; x < g.w; ++x) {
                    acc = acc << 1 | unsigned(indexIn(palette, g.at(x, y)));
                    if (++used == 8) {
                        data.push_back(uint8_t(acc));
                        acc = 0;
                        used = 0;
                    }
                }
                if (used > 0) data.push_back(uint8_t(acc << (8 - used)));
            }
        } else {
            for (uint32_t k : g.keys)
                data.push_back(uint8_t(indexIn(palette, k)));
        }
        break;
    }
    case TightKind::Gradient:
        if (!trueColour) throw std::invalid_argument("the gradient filter needs true colour");
        filter = 2;
        stream = 2;
        data = gradientData(g);
        break;
    default:
        break;
    }
    // A non-negative o.stream replaces the stream that goes with the kind: 0 for copy, 1 for
    // palette, 2 for gradient.
    if (o.stream >= 0) stream = o.stream & 3;
    const bool explicitFilter = filter != 0 || o.explicitFilter;
    // Bits 4–5 hold the stream, bit 6 marks an explicit filter byte and the low four bits carry
    // the resets; e.g. palette on stream 1 gives 0x50.
    w.u8(uint8_t((stream | (explicitFilter ? 4 : 0)) << 4 | resets));
    if (explicitFilter) w.u8(uint8_t(filter));
    if (filter == 1) {
        // The palette is sent as its size minus one, followed by its entries as TPIXELs.
        w.u8(uint8_t(palette.size() - 1));
        Bytes entries;
        for (uint32_t k : palette)
            writeTpixel(entries, k, trueColour);
        w.bytes(entries);
    }
    if (data.size() < size_t(kTightMinToCompress)) return w.bytes(data).take();
    const Bytes compressed = impl.zlib[stream].compress(data);
    return w.bytes(tightCompactLength(uint32_t(compressed.size()))).bytes(compressed).take();
}

// The kind a server would pick for a rectangle of these keys: a palette for few colours (fewer when JPEG
// is allowed, which then takes the photo-like rest).
TightKind chooseTightKind(const KeyGrid& g, int jpegQuality) {
    const size_t maxPalette = jpegQuality >= 1 ? 16 : 64;
    const std::vector<uint32_t> palette = paletteOf(g.keys.data(), g.keys.size(), maxPalette);
    if (palette.size() == 1) return TightKind::Fill;
    if (palette.size() <= maxPalette) return TightKind::Palette;
    return jpegQuality >= 1 ? TightKind::Jpeg : TightKind::Copy;
}

template <class Image, class EncodeFn>
UpdateBuilder& addTightBands(UpdateBuilder& update, const Image& img, Rect r, int dstX, int dstY,
                             EncodeFn&& encode) {
    // Splits the area into columns at most 2048 wide and bands of at most 65536 / width rows (at
    // least one); e.g. width 300 gives bands of 218 rows, 65400 pixels each. Each band becomes its
    // own Tight rectangle, shifted to the destination.
    constexpr int kMaxWidth = 2048, kMaxPixels = 65536;
    for (int x = r.x; x < r.x + r.w; x += kMaxWidth) {
        const int w = std::min(kMaxWidth, r.x + r.w - x);
        const int rows = std::max(1, kMaxPixels / w);
        for (int y = r.y; y < r.y + r.h; y += rows) {
            const Rect band{x, y, w, std::min(rows, r.y + r.h - y)};
            update.any(uint16_t(dstX + band.x - r.x), uint16_t(dstY + band.y - r.y), uint16_t(band.w),
                       uint16_t(band.h), kEncodingTight, encode(keysOf(img, band)));
        }
    }
    return update;
}

} // namespace

Bytes TightEncoder::encode(const PixelFormat& pf, const RgbImage& img, Rect r, const TightOptions& options) {
    checkTightFormat(pf);
    return tightBody(*impl_, keysOf(img, r), true, options);
}

Bytes TightEncoder::encode(const IndexedImage& img, Rect r, const TightOptions& options) {
    return tightBody(*impl_, keysOf(img, r), false, options);
}

UpdateBuilder& TightEncoder::addRects(UpdateBuilder& update, const PixelFormat& pf, const RgbImage& img,
                                      Rect r, int dstX, int dstY, int jpegQuality) {
    checkTightFormat(pf);
    return addTightBands(update, img, r, dstX, dstY, [&](const KeyGrid& g) {
        return tightBody(*impl_, g, true, {chooseTightKind(g, jpegQuality), -1, false, jpegQuality});
    });
}

UpdateBuilder& TightEncoder::addRects(UpdateBuilder& update, const IndexedImage& img, Rect r, int dstX,
                                      int dstY) {
    return addTightBands(update, img, r, dstX, dstY, [&](const KeyGrid& g) {
        TightKind kind = chooseTightKind(g, 0);
        if (kind == TightKind::Copy) kind = TightKind::Palette; // every index fits a palette of 256
        return tightBody(*impl_, g, false, {kind, -1, false, 0});
    });
}

// Each call makes a complete zlib stream at level 6, with its header, independent of every other
// call.
Bytes zlibStream(const Bytes& data) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Prefixes the given tile data with the 4-byte length of its one-shot compression, without using
// any encoder's stream.
Bytes zrleBody(const Bytes& tiles) {
    const Bytes compressed = zlibStream(tiles);
    return Writer().u32(uint32_t(compressed.size())).bytes(compressed).take();
}

Bytes tightBasicBody(const Bytes& data, const Bytes& filterHeader) {
    Writer w;
    // The control byte selects stream 0 with no resets: 0x00 for no filter, or 0x40 followed by
    // the filter header the caller supplies.
    w.u8(filterHeader.empty() ? 0x00 : 0x40).bytes(filterHeader);
    if (data.size() < size_t(kTightMinToCompress)) return w.bytes(data).take();
    const Bytes compressed = zlibStream(data);
    return w.bytes(tightCompactLength(uint32_t(compressed.size()))).bytes(compressed).take();
}

} // namespace fakerfb
