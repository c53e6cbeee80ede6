/*
 * Builds FramebufferUpdate messages for one client by comparing each frame with a shadow copy of
 * what the client holds. request() forces tiles for non-incremental requests and widens the
 * pending tile box. composeUpdate() picks the RGB or indexed pair by pixel format and runs
 * compose(), which draws the pointer on a copy of the frame and tries a CopyRect scroll of the
 * text zone. compose() then marks changed or forced tiles, groups them into per-zone rectangles
 * and encodes each with encodingFor(). Each sent rectangle is copied into the shadow, the forced
 * flags in the area are cleared and the request is consumed, with statistics counting updates and
 * rectangles by encoding.
 */
#include "tools/demo/ClientView.h"

#include "tests/fakeserver/RfbEncode.h"
#include "tools/demo/Palette.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace demo {

namespace {

using fakerfb::IndexedImage;
using fakerfb::Rect;
using fakerfb::RgbImage;

// Forced flags and zone entries hold one element per tile, in row-major order as tileIndex
// computes.
constexpr size_t kTileCount = size_t(kTilesAcross) * kTilesDown;

size_t tileIndex(int tx, int ty) {
    return size_t(ty) * kTilesAcross + size_t(tx);
}

// The pixel value of white and black in each kind of picture.
template <class Image> auto markerColours() {
    // RGB pictures use the literal values, while indexed pictures need the palette entries nearest
    // to white and black.
    if constexpr (std::is_same_v<Image, RgbImage>)
        return std::pair<uint32_t, uint32_t>{0xFFFFFF, 0x000000};
    else
        return std::pair<uint8_t, uint8_t>{demoPalette().nearest(0xFFFFFF), demoPalette().nearest(0x000000)};
}

template <class Image, class Pixel>
void fillClipped(Image& img, int x0, int y0, int x1, int y1, Pixel value) {
    // Clamping to the picture lets a pointer near an edge draw only its visible part; for example,
    // x 2 gives a black bar starting at -5, which is clamped to 0.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, img.width);
    y1 = std::min(y1, img.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            img.at(x, y) = value;
}

// A white cross with a black outline, visible on any background.
template <class Image> void drawPointerCross(Image& img, int x, int y) {
    constexpr int kArm = 6;
    const auto [white, black] = markerColours<Image>();
    // The black bars are 3 pixels thick and reach one pixel further at each end than the 1-pixel
    // white arms drawn over them; horizontally, white covers x-6 to x+6 and black covers x-7 to
    // x+7.
    fillClipped(img, x - kArm - 1, y - 1, x + kArm + 2, y + 2, black);
    fillClipped(img, x - 1, y - kArm - 1, x + 2, y + kArm + 2, black);
    fillClipped(img, x - kArm, y, x + kArm + 1, y + 1, white);
    fillClipped(img, x, y - kArm, x + 1, y + kArm + 1, white);
}

// The address of pixel (x, y); the pictures' const at() gives values only.
template <class Image> auto* pixelAt(Image& img, int x, int y) {
    // Relies on the pixels being stored row by row, width pixels per row, with no padding.
    return img.pixels.data() + size_t(y) * size_t(img.width) + size_t(x);
}

template <class Image> bool tileDiffers(const Image& a, const Image& b, int tx, int ty) {
    const int x = tx * kTileSize;
    // Compares whole tile rows with memcmp, for example 64 bytes per row when pixels are 4 bytes,
    // so the tile must lie wholly inside both pictures.
    const size_t rowBytes = kTileSize * sizeof(a.pixels[0]);
    for (int y = ty * kTileSize; y < (ty + 1) * kTileSize; ++y)
        if (std::memcmp(pixelAt(a, x, y), pixelAt(b, x, y), rowBytes) != 0) return true;
    return false;
}

template <class Image> void copyArea(Image& dst, const Image& src, const Rect& r) {
    for (int y = r.y; y < r.y + r.h; ++y)
        std::copy_n(pixelAt(src, r.x, y), r.w, pixelAt(dst, r.x, y));
}

// Moves the rows of `r` up by dy pixels inside the picture, as a CopyRect from (r.x, r.y + dy) does.
template <class Image> void moveRowsUp(Image& img, const Rect& r, int dy) {
    // Copies from top to bottom, so each source row is read before any copy overwrites it; the
    // bottom dy rows keep their old content and the tile pass then sends them.
    for (int y = r.y; y < r.y + r.h - dy; ++y)
        std::copy_n(pixelAt(img, r.x, y + dy), r.w, pixelAt(img, r.x, y));
}

struct ZoneRect {
    Zone zone;
    Rect rect;
};

// Joins the marked tiles of each zone into rectangles: runs along each tile row, and runs of the same
// columns in consecutive rows into one rectangle.
std::vector<ZoneRect> groupTiles(const std::vector<uint8_t>& marked) {
    // An open run of marked tiles of one zone: columns x0 to x1 - 1, starting at tile row y0.
    struct Run {
        Zone zone;
        int x0, x1, y0;
    };
    const std::vector<Zone>& zoneOf = tileZones();
    std::vector<ZoneRect> out;
    std::vector<Run> open, next;
    // Turns a run into pixels, ending before tile row y1.
    const auto close = [&](const Run& run, int y1) {
        out.push_back({run.zone,
                       {run.x0 * kTileSize, run.y0 * kTileSize, (run.x1 - run.x0) * kTileSize,
                        (y1 - run.y0) * kTileSize}});
    };
    // ty goes one row past the last with nothing scanned, so every run still open is closed at the
    // bottom edge.
    for (int ty = 0; ty <= kTilesDown; ++ty) {
        next.clear();
        for (int tx = 0; ty < kTilesDown && tx < kTilesAcross;) {
            if (!marked[tileIndex(tx, ty)]) {
                ++tx;
                continue;
            }
            const Zone zone = zoneOf[tileIndex(tx, ty)];
            int end = tx + 1;
            // A run stops at an unmarked tile or where the zone changes.
            while (end < kTilesAcross && marked[tileIndex(end, ty)] && zoneOf[tileIndex(end, ty)] == zone)
                ++end;
            next.push_back({zone, tx, end, ty});
            tx = end;
        }
        for (const Run& run : open) {
            // A run continues only if the next row has a run with the same zone and the same
            // columns; columns 2 to 4 in rows 0 and 1 become one 3 x 2 tile rectangle, but columns
            // 2 to 5 in row 1 close it and open a new one.
            const auto same = std::find_if(next.begin(), next.end(), [&](const Run& n) {
                return n.zone == run.zone && n.x0 == run.x0 && n.x1 == run.x1;
            });
            if (same != next.end())
                same->y0 = run.y0; // the run goes on in this row
            else
                close(run, ty);
        }
        open.swap(next);
    }
    return out;
}

// Replaces the rectangles of each zone that wants one rectangle by the box around them.
std::vector<ZoneRect> joinWhereWanted(std::vector<ZoneRect> rects) {
    std::vector<ZoneRect> out;
    // One bounding box per zone, indexed by the zone's numeric value.
    std::array<std::optional<Rect>, kZoneCount> boxes;
    for (const ZoneRect& zr : rects) {
        if (!zoneInfo(zr.zone).oneRectangle) {
            out.push_back(zr);
            continue;
        }
        std::optional<Rect>& box = boxes[size_t(zr.zone)];
        if (!box) {
            box = zr.rect;
            continue;
        }
        // The union of the box and the new rectangle; for example, (0,0,16,16) and (32,16,16,16)
        // give (0,0,48,32).
        const int x0 = std::min(box->x, zr.rect.x), y0 = std::min(box->y, zr.rect.y);
        const int x1 = std::max(box->x + box->w, zr.rect.x + zr.rect.w);
        const int y1 = std::max(box->y + box->h, zr.rect.y + zr.rect.h);
        box = Rect{x0, y0, x1 - x0, y1 - y0};
    }
    // Boxes come after the separate rectangles, in zone order.
    for (size_t zone = 0; zone < boxes.size(); ++zone)
        if (boxes[zone]) out.push_back({Zone(zone), *boxes[zone]});
    return out;
}

// Only the RGB overload passes the client's pixel format on; indexed pictures are encoded without
// it.
void addEncoded(fakerfb::UpdateBuilder& update, int32_t encoding, const fakerfb::PixelFormat& format,
                const RgbImage& img, const Rect& r) {
    fakerfb::addEncodedRect(update, encoding, format, img, r);
}

void addEncoded(fakerfb::UpdateBuilder& update, int32_t encoding, const fakerfb::PixelFormat&,
                const IndexedImage& img, const Rect& r) {
    fakerfb::addEncodedRect(update, encoding, img, r);
}

} // namespace

// Other encodings are ignored and their order is not considered; Raw needs no flag because
// encodingFor always allows it.
EncodingChoice encodingChoiceFrom(const std::vector<int32_t>& encodings) {
    EncodingChoice choice;
    for (int32_t e : encodings) {
        if (e == fakerfb::kEncodingCopyRect) choice.copyRect = true;
        if (e == fakerfb::kEncodingRre) choice.rre = true;
        if (e == fakerfb::kEncodingHextile) choice.hextile = true;
    }
    return choice;
}

std::string unsupportedPixelFormat(const fakerfb::PixelFormat& f) {
    // A colour map passes only at 8 bits, matching the indexed shadow.
    if (!f.trueColour)
        return f.bitsPerPixel == 8 ? std::string()
                                   : "a colour map of " + std::to_string(f.bitsPerPixel) +
                                         " bits per pixel (only 8 is served)";
    if (f.bitsPerPixel != 8 && f.bitsPerPixel != 16 && f.bitsPerPixel != 32)
        return "true colour of " + std::to_string(f.bitsPerPixel) +
               " bits per pixel (8, 16 or 32 are served)";
    const std::pair<uint16_t, uint8_t> channels[] = {
        {f.redMax, f.redShift}, {f.greenMax, f.greenShift}, {f.blueMax, f.blueShift}};
    for (const auto& [max, shift] : channels)
        if (max == 0 || shift >= f.bitsPerPixel || (uint64_t(max) << shift) >> f.bitsPerPixel != 0)
            return "a colour channel (maximum " + std::to_string(max) + ", shift " + std::to_string(shift) +
                   ") that does not fit a " + std::to_string(f.bitsPerPixel) + "-bit pixel";
    return {};
}

// Starts with the RGB shadow; setPixelFormat swaps to the indexed one when a colour map is chosen.
ClientView::ClientView() : rgbShadow_(kDesktopWidth, kDesktopHeight) {
    forceAll();
}

ClientView::TileBox ClientView::tilesOf(const Rect& r) {
    // Clips to the desktop and rounds outward; for example, x 10 with w 20 covers pixels 10 to 29,
    // giving tile columns x0 0 and x1 2, while an empty or off-desktop rectangle gives an empty
    // box.
    const int x1 = std::min(r.x + r.w, kDesktopWidth), y1 = std::min(r.y + r.h, kDesktopHeight);
    if (r.w <= 0 || r.h <= 0 || x1 <= r.x || y1 <= r.y) return {};
    return {r.x / kTileSize, r.y / kTileSize, (x1 + kTileSize - 1) / kTileSize,
            (y1 + kTileSize - 1) / kTileSize};
}

void ClientView::forceAll() {
    // Forgetting the text line means no scroll is tried until an update covering the text zone has
    // brought the shadow's text up to date.
    forced_.assign(kTileCount, 1);
    shadowFirstTextLine_.reset();
}

void ClientView::setPixelFormat(const fakerfb::PixelFormat& format) {
    format_ = format;
    // Only the shadow of the current kind is kept.
    if (colourMap()) {
        // The shadow not in use is emptied, and the new one is made whole through the forced
        // tiles.
        rgbShadow_ = {};
        indexedShadow_ = IndexedImage(kDesktopWidth, kDesktopHeight);
    } else {
        indexedShadow_ = {};
        rgbShadow_ = RgbImage(kDesktopWidth, kDesktopHeight);
    }
    // What the client holds was drawn in the old format; nothing of it can be relied on.
    forceAll();
}

void ClientView::request(const UpdateRequestMsg& msg) {
    const TileBox box = tilesOf({msg.x, msg.y, msg.w, msg.h});
    // Only non-incremental requests force tiles; incremental ones get just what differs from the
    // shadow.
    if (!msg.incremental)
        for (int ty = box.y0; ty < box.y1; ++ty)
            for (int tx = box.x0; tx < box.x1; ++tx)
                forced_[tileIndex(tx, ty)] = 1;
    // Requests made before an update is sent merge into one bounding box; for example, tile
    // columns 0 to 2 and 5 to 6 become 0 to 6, and an empty request leaves an earlier non-empty
    // box as it is.
    if (!pending_ || pending_->empty())
        pending_ = box;
    else if (!box.empty())
        pending_ = TileBox{std::min(pending_->x0, box.x0), std::min(pending_->y0, box.y0),
                           std::max(pending_->x1, box.x1), std::max(pending_->y1, box.y1)};
}

std::optional<fakerfb::Bytes> ClientView::composeUpdate(const SceneFrame& frame) {
    // With no pending request nothing is composed, even when the frame has changed.
    if (!pending_) return std::nullopt;
    if (colourMap()) return compose(frame.indexed(), indexedShadow_, frame.firstTextLine());
    return compose(frame.rgb(), rgbShadow_, frame.firstTextLine());
}

template <class Image>
std::optional<fakerfb::Bytes> ClientView::compose(const Image& picture, Image& shadow,
                                                  int64_t firstTextLine) {
    const TileBox area = *pending_;
    fakerfb::UpdateBuilder update;
    if (area.empty()) {
        // Nothing of the desktop was asked for; an empty update still answers the request.
        pending_.reset();
        ++stats_.updates;
        return update.build();
    }

    // The pointer is drawn on a copy, leaving the shared frame untouched while the shadow takes
    // the cross just as the client does.
    Image target = picture;
    if (pointer_) drawPointerCross(target, pointer_->first, pointer_->second);

    const TileBox textTiles = tilesOf(zoneInfo(Zone::Text).area);
    // Scrolling is tried only when the request covers the whole text zone, because the CopyRect
    // moves all of it.
    const bool textInArea = area.contains(textTiles);
    const bool scrolled = textInArea && scrollText(shadow, firstTextLine, update);

    std::vector<uint8_t> changed(kTileCount, 0);
    bool anyChanged = false;
    for (int ty = area.y0; ty < area.y1; ++ty)
        for (int tx = area.x0; tx < area.x1; ++tx) {
            const size_t i = tileIndex(tx, ty);
            // Forced tiles are sent whether or not they differ, so a non-incremental request on an
            // unchanged frame still produces an update.
            changed[i] = forced_[i] || tileDiffers(target, shadow, tx, ty);
            anyChanged = anyChanged || changed[i];
        }
    // Returning nothing keeps pending_, so a later frame or input answers the request.
    if (!anyChanged && !scrolled) return std::nullopt;

    for (const ZoneRect& zr : joinWhereWanted(groupTiles(changed))) {
        addRect(update, zr.zone, target, zr.rect);
        // A joined box may include unchanged tiles, which are then sent and copied as well.
        copyArea(shadow, target, zr.rect);
    }
    // Forced flags clear only inside the requested area; tiles outside it stay forced for a later
    // request.
    for (int ty = area.y0; ty < area.y1; ++ty)
        for (int tx = area.x0; tx < area.x1; ++tx)
            forced_[tileIndex(tx, ty)] = 0;
    // With the whole text zone covered, every differing text tile has just been sent, so the
    // shadow's text now matches this frame.
    if (textInArea) shadowFirstTextLine_ = firstTextLine;
    pending_.reset();
    ++stats_.updates;
    return update.build();
}

template <class Image>
bool ClientView::scrollText(Image& shadow, int64_t firstTextLine, fakerfb::UpdateBuilder& update) {
    if (!choice_.copyRect || !shadowFirstTextLine_) return false;
    const int64_t lines = firstTextLine - *shadowFirstTextLine_;
    // No movement, movement backwards, or a jump of a whole window or more leaves nothing to
    // reuse, and the tiles are sent instead.
    if (lines <= 0 || lines >= kTextLines) return false;
    // A tile whose content the client may not have must not be copied elsewhere.
    const TileBox textTiles = tilesOf(zoneInfo(Zone::Text).area);
    for (int ty = textTiles.y0; ty < textTiles.y1; ++ty)
        for (int tx = textTiles.x0; tx < textTiles.x1; ++tx)
            if (forced_[tileIndex(tx, ty)]) return false;

    const Rect& r = zoneInfo(Zone::Text).area;
    const int dy = int(lines) * kTextLineHeight;
    // The destination is the top of the zone and the source lies dy rows lower, with the height
    // cut by dy so the source stays inside the zone.
    update.copyRect(uint16_t(r.x), uint16_t(r.y), uint16_t(r.w), uint16_t(r.h - dy), uint16_t(r.x),
                    uint16_t(r.y + dy));
    // The shadow makes the same move, so later tile comparisons see what the client now shows.
    moveRowsUp(shadow, r, dy);
    count(fakerfb::kEncodingCopyRect);
    return true;
}

template <class Image>
void ClientView::addRect(fakerfb::UpdateBuilder& update, Zone zone, const Image& target, const Rect& r) {
    const int32_t encoding = encodingFor(zone);
    addEncoded(update, encoding, format_, target, r);
    count(encoding);
}

int32_t ClientView::encodingFor(Zone zone) const {
    const int32_t preferred = zoneInfo(zone).preferredEncoding;
    // Raw is always acceptable, while RRE and Hextile are acceptable only when the client offered
    // them.
    const bool offered = preferred == fakerfb::kEncodingRaw ||
                         (preferred == fakerfb::kEncodingRre && choice_.rre) ||
                         (preferred == fakerfb::kEncodingHextile && choice_.hextile);
    if (offered) return preferred;
    // If the preferred encoding was not offered, Hextile is tried first, then RRE, then Raw.
    if (choice_.hextile) return fakerfb::kEncodingHextile;
    if (choice_.rre) return fakerfb::kEncodingRre;
    return fakerfb::kEncodingRaw;
}

void ClientView::count(int32_t encoding) {
    switch (encoding) {
    case fakerfb::kEncodingCopyRect:
        ++stats_.copyRect;
        break;
    case fakerfb::kEncodingHextile:
        ++stats_.hextile;
        break;
    case fakerfb::kEncodingRre:
        ++stats_.rre;
        break;
    // Any encoding not listed above is counted as Raw.
    default:
        ++stats_.raw;
        break;
    }
}

} // namespace demo
