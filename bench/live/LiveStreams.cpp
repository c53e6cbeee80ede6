/*
 * Builds the live bench's update streams. Each spec first becomes a set of full screens, either
 * bench desktop variants, tiled four to a screen at 4K, or slices of one landscape shifted
 * kPanStep pixels per screen. Each screen, or for the small stream a centred area of it, is then
 * encoded as one framebuffer update in the client's pixel format. parallelFor runs the drawing and
 * the encoding, each job writing only its own slot. allLiveStreams lists every spec and
 * liveStreamFromName finds one by comparing name() against them.
 */
#include "bench/live/LiveStreams.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace vornbench {

using fakerfb::Rect;
using fakerfb::RgbImage;

namespace {

constexpr int kPanStep = 16;
// Distinct full screens a stream cycles through; fewer at 4K, where each is 33 MB as a picture.
int screensFor(const LiveStreamSpec& spec) {
    // Any width above the bench screen's halves the number of screens.
    return spec.width > kScreenWidth ? kVariants / 2 : kVariants;
}

// Copies w x h pixels of src at (sx, sy) into dst at (dx, dy).
void blit(RgbImage& dst, int dx, int dy, const RgbImage& src, int sx, int sy, int w, int h) {
    // The widths of dst and src differ, so the copy goes row by row; the caller keeps both
    // rectangles inside their images.
    for (int row = 0; row < h; ++row)
        std::memcpy(&dst.at(dx, dy + row),
                    src.pixels.data() + size_t(sy + row) * size_t(src.width) + size_t(sx),
                    size_t(w) * sizeof(uint32_t));
}

// Screen `v` of the desktop: the bench desktop's variant, or at 4K four variants side by side.
RgbImage desktopScreen(const LiveStreamSpec& spec, const std::vector<RgbImage>& variants, int v) {
    // At the bench size, screen v is variant v, wrapping around the variants.
    if (spec.width == kScreenWidth && spec.height == kScreenHeight)
        return variants[size_t(v) % variants.size()];
    RgbImage screen(spec.width, spec.height);
    for (int ty = 0; ty < spec.height; ty += kScreenHeight)
        for (int tx = 0; tx < spec.width; tx += kScreenWidth) {
            // Tile k is variant v plus column plus twice the row: at v = 0 the tiles are 0,1 above
            // and 2,3 below, and at v = 1 each moves on by one, so every tile changes from frame
            // to frame.
            const size_t k = size_t(v + tx / kScreenWidth + 2 * (ty / kScreenHeight)) % variants.size();
            blit(screen, tx, ty, variants[k], 0, 0, std::min(kScreenWidth, spec.width - tx),
                 std::min(kScreenHeight, spec.height - ty));
        }
    return screen;
}

// Screen `v` of the photo: the landscape panned v steps; at 4K, bands of it one above the other.
RgbImage photoScreen(const LiveStreamSpec& spec, const RgbImage& landscape, int v) {
    RgbImage screen(spec.width, spec.height);
    // Each band is as tall as the landscape and starts 3 pan steps further in than the band above;
    // at v = 0 the second band starts at x = 48.
    for (int ty = 0, band = 0; ty < spec.height; ty += landscape.height, ++band)
        blit(screen, 0, ty, landscape, (v + 3 * band) * kPanStep, 0, spec.width,
             std::min(landscape.height, spec.height - ty));
    return screen;
}

fakerfb::Bytes encodeRect(int32_t encoding, const fakerfb::PixelFormat& pf, const RgbImage& screen, Rect r) {
    fakerfb::UpdateBuilder update;
    fakerfb::addEncodedRect(update, encoding, pf, screen, r);
    return update.build();
}

} // namespace

std::string LiveStreamSpec::name() const {
    // The prefix depends on the width alone: anything wider than the bench screen is named 4k.
    std::string out = width > kScreenWidth ? "4k" : "1080p";
    switch (content) {
    case LiveContent::Desktop:
        return out + " desktop " + std::string(encodingName(encoding));
    case LiveContent::Photo:
        return out + " photo " + std::string(encodingName(encoding));
    case LiveContent::Small:
        return out + " small " + std::string(encodingName(encoding));
    case LiveContent::Idle:
        return out + " idle";
    }
    return out;
}

std::vector<LiveStreamSpec> allLiveStreams() {
    std::vector<LiveStreamSpec> all;
    for (int size = 0; size < 2; ++size) {
        // The second size doubles both dimensions of the bench screen.
        const int w = size ? 2 * kScreenWidth : kScreenWidth, h = size ? 2 * kScreenHeight : kScreenHeight;
        for (LiveContent c : {LiveContent::Desktop, LiveContent::Photo})
            for (int32_t e : {fakerfb::kEncodingRaw, fakerfb::kEncodingRre, fakerfb::kEncodingHextile})
                all.push_back({c, e, w, h});
        all.push_back({LiveContent::Small, fakerfb::kEncodingHextile, w, h});
        all.push_back({LiveContent::Idle, fakerfb::kEncodingHextile, w, h});
    }
    return all;
}

std::optional<LiveStreamSpec> liveStreamFromName(const std::string& name) {
    std::string spaced = name;
    // Hyphens become spaces, so "1080p-desktop-hextile" matches; every spec is tried in turn.
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    for (const LiveStreamSpec& s : allLiveStreams())
        if (s.name() == spaced) return s;
    return std::nullopt;
}

UpdateStream encodeLiveStream(const LiveStreamSpec& spec, const fakerfb::PixelFormat& pf) {
    const int count = screensFor(spec);
    std::vector<RgbImage> screens(static_cast<size_t>(count));
    if (spec.content == LiveContent::Photo) {
        const RgbImage landscape = makeLandscape(spec.width - kScreenWidth + (count + 6) * kPanStep);
        parallelFor(count, [&](int v) { screens[size_t(v)] = photoScreen(spec, landscape, v); });
    } else {
        std::vector<RgbImage> variants(kVariants);
        // All variants are drawn even when fewer screens are used, because the 4K tiles index into
        // all of them.
        parallelFor(kVariants, [&](int v) { variants[size_t(v)] = makeDesktop(v); });
        parallelFor(count, [&](int v) { screens[size_t(v)] = desktopScreen(spec, variants, v); });
    }

    UpdateStream stream;
    const Rect whole{0, 0, spec.width, spec.height};
    switch (spec.content) {
    case LiveContent::Idle:
        // Idle has one message, the whole first screen, so its order has one entry and the
        // server's next stays at 0.
        stream.messages.push_back(encodeRect(spec.encoding, pf, screens[0], whole));
        break;
    case LiveContent::Small: {
        // In the middle of the screen, where the desktop's windows hold text.
        const Rect area{spec.width / 2 - kSmallWidth / 2, spec.height / 2 - kSmallHeight / 2, kSmallWidth,
                        kSmallHeight};
        stream.messages.resize(size_t(count));
        parallelFor(count, [&](int v) {
            stream.messages[size_t(v)] =
                encodeRect(spec.encoding, pf, screens[size_t(v)], v == 0 ? whole : area);
        });
        break;
    }
    default:
        stream.messages.resize(size_t(count));
        parallelFor(count, [&](int v) {
            stream.messages[size_t(v)] = encodeRect(spec.encoding, pf, screens[size_t(v)], whole);
        });
    }
    // The frames play in the order they were encoded, starting with screen 0.
    for (uint32_t m = 0; m < stream.messages.size(); ++m)
        stream.order.push_back(m);
    return stream;
}

} // namespace vornbench
