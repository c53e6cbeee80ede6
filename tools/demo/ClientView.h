// What one client has been sent, and the next update it needs.
//
// The view keeps a copy of the client's framebuffer as the server left it (the shadow). An update
// brings the shadow up to date with the current frame: the text window moves by CopyRect when its lines
// have scrolled, then every 16 x 16 tile that still differs is sent, grouped into rectangles per zone
// and encoded the way that zone prefers. Because the shadow takes every change exactly as the client
// does, whatever the client shows is the frame once an update has been applied.
#pragma once

#include "tests/fakeserver/RfbWire.h"
#include "tools/demo/ClientMessages.h"
#include "tools/demo/DemoScene.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace demo {

// Which of the encodings beside Raw the client has offered.
struct EncodingChoice {
    bool copyRect = false;
    bool rre = false;
    bool hextile = false;
};
EncodingChoice encodingChoiceFrom(const std::vector<int32_t>& encodings);

// Why a pixel format cannot be served, or an empty text when it can: true colour of 8, 16 or 32 bits
// with every channel inside the pixel, or an 8-bit colour map.
std::string unsupportedPixelFormat(const fakerfb::PixelFormat& format);

// Rectangles sent, by encoding, and updates sent.
struct UpdateStats {
    uint64_t updates = 0;
    uint64_t copyRect = 0;
    uint64_t hextile = 0;
    uint64_t rre = 0;
    uint64_t raw = 0;
};

class ClientView {
  public:
    // The server's own pixel format; only Raw until the client says otherwise; nothing sent yet, so the
    // first update is complete whatever kind of request asks for it.
    ClientView();

    // The format must be one that unsupportedPixelFormat accepts. Everything is sent again afterwards.
    void setPixelFormat(const fakerfb::PixelFormat& format);
    bool colourMap() const { return !format_.trueColour; }
    void setEncodings(const EncodingChoice& choice) { choice_ = choice; }
    // Where the client's pointer is; a cross is drawn there from the next update on.
    void setPointer(int x, int y) { pointer_ = {x, y}; }
    void request(const UpdateRequestMsg& msg);

    bool wantsUpdate() const { return pending_.has_value(); }
    // The FramebufferUpdate message that brings the client to `frame` within the requested area, or
    // nothing when nothing there differs (the request then stays pending).
    std::optional<fakerfb::Bytes> composeUpdate(const SceneFrame& frame);

    const UpdateStats& stats() const { return stats_; }

  private:
    // A rectangle in tiles: columns x0 to x1 - 1, rows y0 to y1 - 1.
    struct TileBox {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x0 >= x1 || y0 >= y1; }
        bool contains(const TileBox& other) const {
            return x0 <= other.x0 && y0 <= other.y0 && x1 >= other.x1 && y1 >= other.y1;
        }
    };
    static TileBox tilesOf(const fakerfb::Rect& r);

    template <class Image>
    std::optional<fakerfb::Bytes> compose(const Image& picture, Image& shadow, int64_t firstTextLine);
    template <class Image>
    bool scrollText(Image& shadow, int64_t firstTextLine, fakerfb::UpdateBuilder& update);
    template <class Image>
    void addRect(fakerfb::UpdateBuilder& update, Zone zone, const Image& target, const fakerfb::Rect& r);
    int32_t encodingFor(Zone zone) const;
    void forceAll();
    void count(int32_t encoding);

    fakerfb::PixelFormat format_;
    EncodingChoice choice_;
    fakerfb::RgbImage rgbShadow_;         // true colour
    fakerfb::IndexedImage indexedShadow_; // colour map
    std::vector<uint8_t> forced_;         // per tile: the client's content is unknown, send it whole
    std::optional<int64_t> shadowFirstTextLine_;
    std::optional<TileBox> pending_;
    std::optional<std::pair<int, int>> pointer_;
    UpdateStats stats_;
};

} // namespace demo
