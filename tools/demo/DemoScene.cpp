/*
 * Paints the demo desktop for each frame and records which tiles belong to which moving part. The
 * constructor draws the still desktop once into still_. render copies it, redraws the text window,
 * photo, shapes and clock for the frame number and time, and wraps the picture in an immutable
 * SceneFrame. zones, zoneInfo and tileZones are built on first call and say where each moving part
 * lies and which encoding it prefers. render is not const because the photo is kept in photo_
 * between steps.
 */
#include "tools/demo/DemoScene.h"

#include "tools/demo/BitmapFont.h"
#include "tools/demo/Palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace demo {

namespace {

using fakerfb::kEncodingHextile;
using fakerfb::kEncodingRaw;
using fakerfb::kEncodingRre;
using fakerfb::Rect;
using fakerfb::RgbImage;

// Packs 0x00RRGGBB; rgb(48, 92, 168) is 0x305CA8.
constexpr uint32_t rgb(int r, int g, int b) {
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Window outlines; the zones sit inside them.
constexpr Rect kTextWindow{32, 32, 480, 368};
constexpr Rect kPhotoWindow{544, 32, 448, 304};
constexpr Rect kShapesWindow{544, 368, 448, 336};
constexpr Rect kInfoWindow{32, 432, 480, 272};
constexpr Rect kTaskbar{0, 736, kDesktopWidth, 32};

// Every zone starts and ends on a multiple of 16 (this one is 448 x 320 at 48,64). tileZones
// divides by kTileSize and truncates, so a zone off the grid would lose its partial tiles.
constexpr Rect kTextZone{48, 64, 448, kTextLines* kTextLineHeight};
constexpr Rect kPhotoZone{560, 64, 416, 256};
constexpr Rect kShapesZone{560, 400, 416, 288};
// The right end of the taskbar: 864 + 160 = 1024.
constexpr Rect kClockZone{864, 736, 160, 32};

constexpr int kTitleBarHeight = 24;
constexpr int kTextScale = 2;
constexpr int kClockScale = 3;

constexpr uint32_t kWindowBorder = rgb(20, 24, 32);
constexpr uint32_t kTitleBar = rgb(48, 92, 168);
constexpr uint32_t kTitleText = rgb(255, 255, 255);
constexpr uint32_t kPaper = rgb(248, 248, 242);
constexpr uint32_t kInk = rgb(32, 32, 40);
constexpr uint32_t kLineNumberInk = rgb(40, 90, 200);
constexpr uint32_t kAlertInk = rgb(190, 40, 40);
constexpr uint32_t kPhotoMount = rgb(24, 24, 28);
constexpr uint32_t kShapesGround = rgb(226, 230, 236);
constexpr uint32_t kTaskbarFill = rgb(34, 38, 46);
constexpr uint32_t kTaskbarEdge = rgb(90, 98, 116);
constexpr uint32_t kStartButton = rgb(56, 104, 184);
constexpr uint32_t kClockInk = rgb(240, 240, 240);

// Does no clipping, so the rectangle must lie inside the image.
void fill(RgbImage& img, const Rect& r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; ++y)
        std::fill_n(&img.at(r.x, y), r.w, colour);
}

// Interpolates each channel from a toward b by num/den with truncating integer division; num 0
// gives a, and num equal to den gives b.
uint32_t blend(uint32_t a, uint32_t b, int num, int den) {
    const auto mix = [&](int shift) {
        const int ca = int(a >> shift & 0xFF), cb = int(b >> shift & 0xFF);
        return uint32_t(ca + (cb - ca) * num / den) << shift;
    };
    return mix(16) | mix(8) | mix(0);
}

// Hue in degrees, saturation and value 0..1.
uint32_t fromHsv(double hue, double saturation, double value) {
    // Chroma c, sector h in 0..6, and x, the middle channel. Hue 120, saturation 0.8, value 0.95
    // gives c 0.76, sector 2, x 0, m 0.19, and so rgb(48, 242, 48).
    const double c = value * saturation;
    const double h = std::fmod(hue, 360.0) / 60.0;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    std::array<double, 3> channels{};
    switch (int(h)) {
    case 0:
        channels = {c, x, 0};
        break;
    case 1:
        channels = {x, c, 0};
        break;
    case 2:
        channels = {0, c, x};
        break;
    case 3:
        channels = {0, x, c};
        break;
    case 4:
        channels = {x, 0, c};
        break;
    default:
        channels = {c, 0, x};
        break;
    }
    const double m = value - c;
    return rgb(int(std::lround((channels[0] + m) * 255)), int(std::lround((channels[1] + m) * 255)),
               int(std::lround((channels[2] + m) * 255)));
}

// The whole outline is filled with the border colour first. The title bar and body are then inset
// by one pixel at the sides, top and bottom, leaving a 1-pixel frame.
void drawWindow(RgbImage& img, const Rect& outline, std::string_view title, uint32_t body) {
    fill(img, outline, kWindowBorder);
    fill(img, {outline.x + 1, outline.y + 1, outline.w - 2, kTitleBarHeight - 1}, kTitleBar);
    fill(img, {outline.x + 1, outline.y + kTitleBarHeight, outline.w - 2, outline.h - kTitleBarHeight - 1},
         body);
    drawText(img, outline.x + 8, outline.y + 5, title, kTitleText, kTextScale);
}

void drawDesktop(RgbImage& img) {
    const uint32_t top = rgb(22, 44, 88), bottom = rgb(38, 108, 128);
    // Row 0 is exactly top and row 767 is exactly bottom, because the divisor is height - 1.
    for (int y = 0; y < img.height; ++y)
        fill(img, {0, y, img.width, 1}, blend(top, bottom, y, img.height - 1));

    drawWindow(img, kTextWindow, "TEXT - COPYRECT SCROLL", kPaper);
    drawWindow(img, kPhotoWindow, "PHOTO - RAW", kPhotoMount);
    drawWindow(img, kShapesWindow, "SHAPES - RRE", kShapesGround);
    drawWindow(img, kInfoWindow, "ABOUT THIS DEMO", kPaper);

    // The first line is drawn in the line-number blue as a heading.
    static constexpr std::array<std::string_view, 12> kAbout = {
        "VORNVNC DEMO SERVER",
        "DESKTOP 1024 X 768",
        "",
        "TEXT WINDOW: COPYRECT + HEXTILE",
        "CLOCK: SMALL HEXTILE TILES",
        "PHOTO: RAW",
        "SHAPES: RRE",
        "POINTER: A CROSS FOLLOWS IT",
        "",
        "KEYS AND CLICKS ARE IGNORED",
        "COLOUR MAP: 6X6X6 CUBE + GREYS",
        "CTRL+C STOPS THE SERVER",
    };
    for (size_t i = 0; i < kAbout.size(); ++i)
        drawText(img, kInfoWindow.x + 12, kInfoWindow.y + kTitleBarHeight + 12 + int(i) * kTextLineHeight,
                 kAbout[i], i == 0 ? kLineNumberInk : kInk, kTextScale);

    fill(img, kTaskbar, kTaskbarFill);
    // A 1-pixel lighter line along the top of the taskbar, then the start button inset by 4
    // pixels.
    fill(img, {kTaskbar.x, kTaskbar.y, kTaskbar.w, 1}, kTaskbarEdge);
    fill(img, {4, kTaskbar.y + 4, 160, kTaskbar.h - 8}, kStartButton);
    drawText(img, 12, kTaskbar.y + 9, "VORNVNC DEMO", kTitleText, kTextScale);
}

// A point moving at constant speed that bounces between 0 and `range`.
int bounce(int64_t travelled, int range) {
    // With range 10: travelled 13 gives m 13 and so 20 - 13 = 7. Travelled -3 gives m 17 and so 3,
    // because the double modulo keeps m non-negative.
    if (range <= 0) return 0;
    const int64_t period = 2 * int64_t(range);
    const int64_t m = ((travelled % period) + period) % period;
    return int(m <= range ? m : period - m);
}

// Size, starting offset within the shapes zone, velocity in pixels per frame, and base hue in
// degrees.
struct Shape {
    int w, h, x0, y0, vx, vy;
    double hue;
};
constexpr std::array<Shape, 6> kShapes = {{
    {90, 60, 10, 20, 3, 2, 0},
    {60, 90, 200, 100, -2, 3, 60},
    {120, 40, 100, 200, 4, -1, 120},
    {50, 50, 300, 30, -3, -3, 180},
    {70, 70, 150, 150, 1, 4, 240},
    {100, 30, 250, 250, -4, 2, 300},
}};

} // namespace

// Listed in the order of the Zone enum, because zoneInfo indexes this list by the enum value.
const std::vector<ZoneInfo>& zones() {
    static const std::vector<ZoneInfo> list = {
        {Zone::Background, {0, 0, kDesktopWidth, kDesktopHeight}, kEncodingHextile, false},
        {Zone::Text, kTextZone, kEncodingHextile, false},
        {Zone::Photo, kPhotoZone, kEncodingRaw, false},
        {Zone::Shapes, kShapesZone, kEncodingRre, true},
        {Zone::Clock, kClockZone, kEncodingHextile, true},
    };
    return list;
}

const ZoneInfo& zoneInfo(Zone zone) {
    return zones()[size_t(zone)];
}

// Built once: every tile starts as Background, then each other zone claims the tiles it covers.
// The clock, for example, takes columns 54 to 63 of rows 46 and 47.
const std::vector<Zone>& tileZones() {
    static const std::vector<Zone> map = [] {
        std::vector<Zone> tiles(size_t(kTilesAcross) * kTilesDown, Zone::Background);
        for (const ZoneInfo& info : zones()) {
            if (info.zone == Zone::Background) continue;
            for (int ty = info.area.y / kTileSize; ty < (info.area.y + info.area.h) / kTileSize; ++ty)
                for (int tx = info.area.x / kTileSize; tx < (info.area.x + info.area.w) / kTileSize; ++tx)
                    tiles[size_t(ty) * kTilesAcross + size_t(tx)] = info.zone;
        }
        return tiles;
    }();
    return map;
}

const fakerfb::IndexedImage& SceneFrame::indexed() const {
    // Quantised only when first asked for. Concurrent callers wait inside call_once until it is
    // done, and frames that no colour-map viewer asks for are never quantised.
    std::call_once(indexedOnce_, [this] { indexed_ = demoPalette().quantise(rgb_); });
    return indexed_;
}

// photoStep_ starts at -1, so the first render always computes the photo.
DemoScene::DemoScene() : still_(kDesktopWidth, kDesktopHeight), photo_(kPhotoZone.w, kPhotoZone.h) {
    drawDesktop(still_);
}

std::shared_ptr<const SceneFrame> DemoScene::render(uint64_t number, const std::tm& localTime) {
    RgbImage img = still_;
    const int64_t firstLine = int64_t(number / kFramesPerTextLine);
    drawTextWindow(img, firstLine);
    drawPhoto(img, number);
    drawShapes(img, number);
    drawClock(img, localTime);
    // The frame keeps its number and first text line alongside the picture.
    return std::make_shared<const SceneFrame>(number, firstLine, std::move(img));
}

std::string DemoScene::textLine(int64_t line) {
    static constexpr std::array<std::string_view, 14> kMessages = {
        "TEXT SCROLLS UP BY COPYRECT",    "EACH NEW LINE COMES AS HEXTILE", "THE CLOCK TICKS IN HEXTILE",
        "THE PHOTO IS SENT AS RAW",       "SHAPES MOVE AS RRE RECTANGLES",  "MOVE THE MOUSE: A CROSS FOLLOWS",
        "THE QUICK BROWN FOX JUMPS",      "OVER THE LAZY DOG 0123456789",   "KEYS AND CLICKS ARE IGNORED",
        "PALETTE: 6X6X6 CUBE + 40 GREYS", "LISTENING ON 127.0.0.1 ONLY",    "RFB 3.3, 3.7 AND 3.8",
        "CTRL+C STOPS THE SERVER",        "(C) NOBODY - JUST A DEMO!",
    };
    char number[16];
    std::snprintf(number, sizeof number, "%05lld ", static_cast<long long>(line % 100000));
    // Stepping through the messages by 5 (prime to 14) mixes them without repeating neighbours.
    return number + std::string(kMessages[size_t(line * 5 % int64_t(kMessages.size()))]);
}

void DemoScene::drawTextWindow(RgbImage& img, int64_t firstLine) const {
    constexpr int kNumberChars = 6; // five digits and a space
    // The number and the message are drawn separately in different inks; lines whose number leaves
    // 3 after dividing by 7 get the alert red.
    for (int i = 0; i < kTextLines; ++i) {
        const int64_t line = firstLine + i;
        const std::string text = textLine(line);
        const int x = kTextZone.x + 4, y = kTextZone.y + i * kTextLineHeight + 1;
        drawText(img, x, y, std::string_view(text).substr(0, kNumberChars), kLineNumberInk, kTextScale);
        // The message starts after six glyph advances at text scale 2.
        drawText(img, x + kNumberChars * kGlyphAdvance * kTextScale, y,
                 std::string_view(text).substr(kNumberChars), line % 7 == 3 ? kAlertInk : kInk, kTextScale);
    }
}

void DemoScene::drawPhoto(RgbImage& img, uint64_t number) {
    const int64_t step = int64_t(number / kFramesPerPhotoStep);
    // The plasma is recomputed only when the step changes; the other frames of a step copy the
    // cached photo_.
    if (step != photoStep_) {
        // A plasma: a sum of waves through a smooth colour wheel, drifting a little with each step.
        const double t = double(step) * 0.08;
        const double cx = photo_.width / 2.0 + 60 * std::sin(t * 0.5), cy = photo_.height / 2.0;
        constexpr double kThird = 2.0943951023931953; // 2 pi / 3
        for (int y = 0; y < photo_.height; ++y)
            for (int x = 0; x < photo_.width; ++x) {
                // Each sine lies in -1..1, and 127.5 + 127.5 * sin truncates into 0..255, so every
                // channel fits a byte.
                const double v = std::sin(x / 37.0 + t) + std::sin(y / 23.0 - 1.3 * t) +
                                 std::sin((x + y) / 53.0 + 0.7 * t) +
                                 std::sin(std::hypot(x - cx, y - cy) / 29.0 - t);
                const double a = v * 0.785 + t * 0.3;
                photo_.at(x, y) =
                    rgb(int(127.5 + 127.5 * std::sin(a)), int(127.5 + 127.5 * std::sin(a + kThird)),
                        int(127.5 + 127.5 * std::sin(a + 2 * kThird)));
            }
        photoStep_ = step;
    }
    for (int y = 0; y < photo_.height; ++y)
        std::copy_n(&photo_.at(0, y), photo_.width, &img.at(kPhotoZone.x, kPhotoZone.y + y));
}

void DemoScene::drawShapes(RgbImage& img, uint64_t number) const {
    // The ground is cleared each frame so that shapes leave no trail.
    fill(img, kShapesZone, kShapesGround);
    const int64_t n = int64_t(number);
    for (const Shape& s : kShapes) {
        // Shape 0 at frame 100 travels 10 + 300 = 310 across a range of 416 - 90 = 326, so x is
        // 310.
        const int x = bounce(s.x0 + s.vx * n, kShapesZone.w - s.w);
        const int y = bounce(s.y0 + s.vy * n, kShapesZone.h - s.h);
        // Hue turns 4 degrees per frame and repeats every 90 frames.
        const double hue = std::fmod(s.hue + 4.0 * double(n % 90), 360.0);
        fill(img, {kShapesZone.x + x, kShapesZone.y + y, s.w, s.h}, fromHsv(hue, 0.8, 0.95));
    }
}

void DemoScene::drawClock(RgbImage& img, const std::tm& localTime) const {
    char text[16];
    // Each field is reduced mod 100, so the text stays eight characters and fits the buffer.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", localTime.tm_hour % 100, localTime.tm_min % 100,
                  localTime.tm_sec % 100);
    // Centred in the clock zone; the +1 rounds the vertical half-space up.
    const int x = kClockZone.x + (kClockZone.w - textWidth(text, kClockScale)) / 2;
    const int y = kClockZone.y + (kClockZone.h - kGlyphHeight * kClockScale + 1) / 2;
    drawText(img, x, y, text, kClockInk, kClockScale);
}

} // namespace demo
