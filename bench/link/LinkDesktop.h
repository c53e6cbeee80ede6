// The desktop the link bench shows: on the server's X display, a terminal-like window whose text
// scrolls a line every tick and, beside it, a small window that moves to and fro, at a fixed rate.
// Every tick does the same drawing whatever the viewer, so each viewer sees the same desktop. The
// moving window never covers the text, so the X server redraws what it uncovers (the background)
// itself and a tick goes out as one batch of requests, without waiting for exposures.
//
// With a video band, a picture below the text (smooth shapes and grain, as a photo or a film) also
// moves by a few pixels every tick: drawn anew, so that the server has to send it again.
//
// Every tick ends with a marker in the top margin, the tick's number in black and white blocks, so
// that the bench can tell on a viewer's screen which tick it shows: a frame shown is a new number.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vornbench {

class LinkDesktop {
  public:
    // Opens the display and starts drawing, `ticksPerSecond` times a second, until destroyed; a video
    // band `videoHeight` pixels high when it is not 0.
    LinkDesktop(const std::string& display, int ticksPerSecond, int videoHeight);
    ~LinkDesktop();
    LinkDesktop(const LinkDesktop&) = delete;
    LinkDesktop& operator=(const LinkDesktop&) = delete;

    // Where the desktop's top-left corner is in a screen capture (0xRRGGBB, row by row) that shows
    // the whole desktop: found from the text window's edges. Nothing when it is not there.
    struct Point {
        int x = 0, y = 0;
    };
    static std::optional<Point> findDesktop(const std::vector<uint32_t>& screen, int screenWidth,
                                            int screenHeight, int desktopWidth, int desktopHeight);
    // The marker's place on the desktop, and the tick number a capture of it shows.
    static constexpr int kMarkerX = 16, kMarkerY = 2, kMarkerBits = 8, kMarkerBlock = 12;
    static constexpr int kMarkerWidth = kMarkerBits * kMarkerBlock, kMarkerHeight = kMarkerBlock;
    static int readMarker(const std::vector<uint32_t>& marker);

    // Ticks drawn so far; a problem of the drawing thread (empty while there is none).
    uint64_t ticks() const { return tickCount.load(); }
    std::string problem() const;

  private:
    void run(const std::string& display, int ticksPerSecond, int videoHeight);

    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> tickCount{0};
    std::atomic<bool> failed{false};
    std::string failure;
    std::thread drawer;
};

} // namespace vornbench
