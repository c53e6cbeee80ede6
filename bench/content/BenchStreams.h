// Pre-encoded FramebufferUpdate streams of three contents, for the decoder benchmark and the replay
// server.
//
// A content is scripted frame by frame as screen operations (paint a rectangle of a picture, copy a
// rectangle of the screen); a stream is that script encoded in one encoding and one pixel format.
// Frame 0 paints the whole screen; the later frames are what the content does next:
//   desktop  the whole screen again, cycling through eight desktop variants;
//   photo    the whole screen again, panning across a landscape in eight steps;
//   scroll   a browser scrolls its page: CopyRect of the page view moved up, plus the newly
//            exposed strip at the bottom in the stream's encoding.
#pragma once

#include "bench/content/BenchPictures.h"
#include "tests/fakeserver/RfbEncode.h"
#include "tests/fakeserver/RfbWire.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vornbench {

enum class Content { Desktop, Photo, Scroll };

std::string_view contentName(Content content);
std::optional<Content> contentFromName(std::string_view name);
// Tight with JPEG for rectangles of many colours (quality kBenchJpegQuality); on the wire it is Tight.
inline constexpr int32_t kEncodingTightJpeg = fakerfb::kEncodingTight | 1 << 16;
inline constexpr int kBenchJpegQuality = 80;
// The encoding number a stream's rectangles carry.
inline int32_t wireEncoding(int32_t encoding) {
    return encoding & 0xFFFF;
}
// Whether the stream's pictures arrive exactly (every encoding but Tight with JPEG).
inline bool isLossless(int32_t encoding) {
    return encoding != kEncodingTightJpeg;
}

// "raw", "copyrect", "rre", "hextile", "zrle", "tight", "tight-jpeg".
std::string_view encodingName(int32_t encoding);
std::optional<int32_t> encodingFromName(std::string_view name);

// Rows the page moves per frame of the scroll content: about one line of text.
inline constexpr int kScrollStep = 24;
// Distinct screens the desktop and photo contents cycle through.
inline constexpr int kVariants = 8;

// Paint dst from `picture`, taking the pixels at (srcX, srcY) onwards.
struct PaintOp {
    fakerfb::Rect dst;
    const fakerfb::RgbImage* picture;
    int srcX, srcY;
};
// Copy the screen's pixels at (srcX, srcY) onwards to dst, as CopyRect does.
struct CopyOp {
    fakerfb::Rect dst;
    int srcX, srcY;
};
using ScreenOp = std::variant<PaintOp, CopyOp>;

class ContentScript {
  public:
    ContentScript(Content content, int frames);
    ContentScript(const ContentScript&) = delete;
    ContentScript& operator=(const ContentScript&) = delete;

    Content content() const { return content_; }
    int frames() const { return frames_; }
    std::vector<ScreenOp> frameOps(int frame) const;
    // Frames with the same key encode to the same message.
    int messageKey(int frame) const;
    // Every frame, the first included, has this many rectangles.
    int rectsPerFrame() const { return content_ == Content::Scroll ? 2 : 1; }
    // Pixels a frame writes into the framebuffer.
    uint64_t frameArea(int frame) const;
    // The screen after the last frame, when frames firstFrame.. are played on a black screen.
    fakerfb::RgbImage finalScreen(int firstFrame = 0) const;

  private:
    Content content_;
    int frames_;
    std::vector<fakerfb::RgbImage> pictures_; // desktop variants; the landscape; chrome and document
};

// A JPEG rectangle of a Tight stream: where it goes and its data.
struct JpegRect {
    int x, y, w, h;
    fakerfb::Bytes data;
};
// The JPEG rectangles of one FramebufferUpdate message of Tight (and CopyRect) rectangles.
std::vector<JpegRect> jpegRectsOf(const fakerfb::Bytes& message);

struct UpdateStream {
    fakerfb::Bytes prologue;              // sent before the first frame: the colour map in palette mode
    std::vector<fakerfb::Bytes> messages; // distinct FramebufferUpdate messages
    std::vector<uint32_t> order;          // the message of each frame
    const fakerfb::Bytes& frame(size_t i) const { return messages[order[i]]; }
    uint64_t totalBytes() const;
};

// Frames firstFrame.. of the script in `encoding` (Raw, RRE, Hextile, ZRLE, Tight or Tight with JPEG;
// scrolling adds CopyRect) for a true-colour pixel format.
//
// ZRLE and Tight keep zlib streams for the connection, yet the streams replay the messages of repeated
// frames: each message is compressed on its own and carries the stream on without referring to what
// came before. ZRLE's first frame begins the stream (its zlib header) and is never repeated; each Tight
// message resets the four streams in its first rectangle.
UpdateStream encodeStream(const ContentScript& script, int32_t encoding, const fakerfb::PixelFormat& pf,
                          int firstFrame = 0);
// The same in 8-bit colour-map mode: the pictures mapped onto kPalette, with a SetColourMapEntries
// message as the prologue.
UpdateStream encodePaletteStream(const ContentScript& script, int32_t encoding, int firstFrame = 0);

// The 256-entry palette of the colour-map streams (0x00RRGGBB): a 6 x 7 x 6 colour cube and four greys.
uint32_t paletteColour(uint8_t index);
uint8_t paletteIndex(uint32_t rgb);
// The picture as a viewer in colour-map mode shows it.
fakerfb::RgbImage toPaletteColours(const fakerfb::RgbImage& img);

// The items of a comma-separated list, empty ones left out: the benches' list options.
std::vector<std::string> splitList(const std::string& s);

// Runs fn(0) .. fn(n - 1) on all cores.
void parallelFor(int n, const std::function<void(int)>& fn);

} // namespace vornbench
