// Encoders from a picture to the bodies of ZRLE and Tight rectangles.
//
// Each encoder object is one connection's compression state: its zlib streams carry on from rectangle
// to rectangle (and from update to update) as a real server's do, flushed at the end of each rectangle.
// Every subencoding can be asked for by name, so that tests reach each decoder path on purpose; Auto
// picks the smallest, as a server would.
#pragma once

#include "tests/fakeserver/RfbEncode.h"

#include <memory>

namespace fakerfb {

// A zlib stream that lives as long as the connection; each compress() ends with a sync flush, so that
// the client can inflate everything sent so far before the next part arrives.
class ZlibCompressor {
  public:
    // continuesStream: the output continues a stream begun elsewhere, so it has no zlib header (for
    // streams whose messages are made apart and replayed after a first one that has it).
    explicit ZlibCompressor(int level = 6, bool continuesStream = false);
    ~ZlibCompressor();
    ZlibCompressor(const ZlibCompressor&) = delete;
    ZlibCompressor& operator=(const ZlibCompressor&) = delete;

    void reset();
    Bytes compress(const Bytes& in);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class ZrleTile { Auto, Raw, Solid, PackedPalette, PlainRle, PaletteRle };

// The tile data of a ZRLE rectangle before compression.
Bytes zrleTiles(const PixelFormat& pf, const RgbImage& img, Rect r, ZrleTile tile = ZrleTile::Auto);
Bytes zrleTiles(const IndexedImage& img, Rect r, ZrleTile tile = ZrleTile::Auto);

class ZrleEncoder {
  public:
    explicit ZrleEncoder(int zlibLevel = 6, bool continuesStream = false);
    ~ZrleEncoder();
    ZrleEncoder(const ZrleEncoder&) = delete;
    ZrleEncoder& operator=(const ZrleEncoder&) = delete;

    // The body of a ZRLE rectangle: length and zlib data. Every tile in the `tile` subencoding (a
    // palette subencoding needs at most 16 colours for packed, 127 for RLE; Solid a one-colour tile);
    // a one-colour tile in a palette subencoding gets a second, unused palette entry.
    // True colour needs a 32-bit format whose colours fit in three bytes (CPIXEL of three bytes).
    Bytes encode(const PixelFormat& pf, const RgbImage& img, Rect r, ZrleTile tile = ZrleTile::Auto);
    Bytes encode(const IndexedImage& img, Rect r, ZrleTile tile = ZrleTile::Auto);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class TightKind { Fill, Jpeg, Copy, Palette, Gradient };

struct TightOptions {
    TightKind kind = TightKind::Copy;
    int stream = -1;             // zlib stream 0 to 3; -1: copy 0, palette 1, gradient 2
    bool explicitFilter = false; // the copy filter with its filter id byte
    int jpegQuality = 80;        // 1 to 100
};

class TightEncoder {
  public:
    explicit TightEncoder(int zlibLevel = 6);
    ~TightEncoder();
    TightEncoder(const TightEncoder&) = delete;
    TightEncoder& operator=(const TightEncoder&) = delete;

    // Starts zlib stream i afresh; the next rectangle that uses any stream carries the reset bit.
    void resetStream(int i);

    // The body of a Tight rectangle: control byte and data. True colour needs a 32-bit format of depth
    // 24 with maxima 255 (TPIXEL of three bytes R, G, B). Fill takes the colour of the top left pixel;
    // Palette needs 1 to 256 colours. Jpeg and Gradient exist in true colour only.
    Bytes encode(const PixelFormat& pf, const RgbImage& img, Rect r, const TightOptions& options);
    Bytes encode(const IndexedImage& img, Rect r, const TightOptions& options);

    // Adds r of the picture to the update as a server would send it: cut into rectangles of at most
    // 2048 pixels wide and 64 Ki pixels, each a fill, a palette (up to 64 colours; 16 with JPEG), JPEG at
    // jpegQuality (when it is 1 or more) or copy.
    // The rectangles are placed with r's top left corner at (dstX, dstY).
    UpdateBuilder& addRects(UpdateBuilder& update, const PixelFormat& pf, const RgbImage& img, Rect r,
                            int dstX, int dstY, int jpegQuality);
    UpdateBuilder& addRects(UpdateBuilder& update, const IndexedImage& img, Rect r, int dstX, int dstY);

    // The zlib streams and the JPEG compressor.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The compact length of Tight: 1 to 3 bytes.
Bytes tightCompactLength(uint32_t length);

// Hand-made bodies for tests of bad data. A whole zlib stream (header to checksum) of `data`:
Bytes zlibStream(const Bytes& data);
// A ZRLE body whose tile data are `tiles`, as they stand, in a zlib stream of their own.
Bytes zrleBody(const Bytes& tiles);
// A Tight body of basic compression on stream 0 with the copy filter (or the given filter header: the
// filter id and its parameters), its data compressed when they are 12 bytes or more.
Bytes tightBasicBody(const Bytes& data, const Bytes& filterHeader = {});

} // namespace fakerfb
