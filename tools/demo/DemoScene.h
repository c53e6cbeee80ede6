// The demo desktop: where its parts sit, and the picture of each moment.
//
// Every part that moves lies in a zone: a rectangle aligned to 16-pixel tiles with the encoding that
// shows that part off. Whatever changes outside the zones (only a viewer's pointer cross) belongs to
// the desktop background.
#pragma once

#include "tests/fakeserver/RfbEncode.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace demo {

inline constexpr int kDesktopWidth = 1024;
inline constexpr int kDesktopHeight = 768;
inline constexpr char kDesktopName[] = "VornVNC demo";

// Changes are found and sent in tiles of this size; the desktop is a whole number of them.
inline constexpr int kTileSize = 16;
inline constexpr int kTilesAcross = kDesktopWidth / kTileSize;
inline constexpr int kTilesDown = kDesktopHeight / kTileSize;

enum class Zone : uint8_t { Background, Text, Photo, Shapes, Clock };
inline constexpr int kZoneCount = 5;

struct ZoneInfo {
    Zone zone;
    fakerfb::Rect area;        // in pixels, on tile boundaries
    int32_t preferredEncoding; // what the part is sent with when the viewer offers it
    // Its changes go as one rectangle around them all rather than tile by tile: shapes in RRE cost by
    // their number, not by the area around them, and the clock's digits are small.
    bool oneRectangle;
};

// The text window's lines: each is kTextLineHeight pixels high; the window shows kTextLines of them.
inline constexpr int kTextLineHeight = 16;
inline constexpr int kTextLines = 20;
// A new line appears every this many frames.
inline constexpr int kFramesPerTextLine = 4;
// The photo moves on every this many frames.
inline constexpr int kFramesPerPhotoStep = 4;

const std::vector<ZoneInfo>& zones();
const ZoneInfo& zoneInfo(Zone zone);
// The zone each tile belongs to, row by row: kTilesAcross * kTilesDown entries.
const std::vector<Zone>& tileZones();

// One moment of the desktop. Frames are never changed once made, so clients share them.
class SceneFrame {
  public:
    SceneFrame(uint64_t number, int64_t firstTextLine, fakerfb::RgbImage picture)
        : number_(number), firstTextLine_(firstTextLine), rgb_(std::move(picture)) {}

    uint64_t number() const { return number_; }
    // The number of the text line at the top of the text window; it grows by one per scroll.
    int64_t firstTextLine() const { return firstTextLine_; }
    const fakerfb::RgbImage& rgb() const { return rgb_; }
    // The picture on the demo palette, made when a colour-map viewer first asks for it.
    const fakerfb::IndexedImage& indexed() const;

  private:
    uint64_t number_;
    int64_t firstTextLine_;
    fakerfb::RgbImage rgb_;
    mutable std::once_flag indexedOnce_;
    mutable fakerfb::IndexedImage indexed_;
};

// Draws the frames. The still parts are drawn once; each frame starts from them.
class DemoScene {
  public:
    DemoScene();
    // The desktop at frame `number` showing `localTime` on the clock.
    std::shared_ptr<const SceneFrame> render(uint64_t number, const std::tm& localTime);

    // The text of text line `line` (its number followed by a message).
    static std::string textLine(int64_t line);

  private:
    void drawTextWindow(fakerfb::RgbImage& img, int64_t firstLine) const;
    void drawPhoto(fakerfb::RgbImage& img, uint64_t number);
    void drawShapes(fakerfb::RgbImage& img, uint64_t number) const;
    void drawClock(fakerfb::RgbImage& img, const std::tm& localTime) const;

    fakerfb::RgbImage still_;
    // The photo changes only every kFramesPerPhotoStep frames; it is kept between them.
    fakerfb::RgbImage photo_;
    int64_t photoStep_ = -1;
};

} // namespace demo
