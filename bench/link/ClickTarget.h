// A place on the server's desktop that answers clicks: a small window in the desktop's top margin,
// right of the tick marker, that turns from black to white or back on every press of a button. With
// it, a click on the viewer's screen can be timed until the viewer shows the server's new picture.
// It has a connection to the server's display and a thread of its own, so that it answers at once,
// whatever the desktop is drawing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vornbench {

class ClickTarget {
  public:
    // The window's place on the desktop: above the text window, clear of the marker and of the places
    // where the bench looks for the desktop.
    static constexpr int kX = 520, kY = 2, kWidth = 64, kHeight = 12;

    // Opens the display and shows the window, black.
    explicit ClickTarget(const std::string& display);
    ~ClickTarget();
    ClickTarget(const ClickTarget&) = delete;
    ClickTarget& operator=(const ClickTarget&) = delete;

    // Whether a capture of the window's centre (0xRRGGBB), as a viewer shows it, is white rather than
    // black, allowing for lossy compression.
    static bool lit(uint32_t centre);

  private:
    void run(void* display, unsigned long window);

    std::atomic<bool> stopping{false};
    std::thread answerer;
};

} // namespace vornbench
