// The desktop the link bench shows: on the server's X display, a terminal-like window whose text
// scrolls a line every tick and a small window that moves across it, at a fixed rate. Every tick does
// the same drawing whatever the viewer, so each viewer sees the same desktop.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vornbench {

class LinkDesktop {
  public:
    // Opens the display and starts drawing, `ticksPerSecond` times a second, until destroyed.
    LinkDesktop(const std::string& display, int ticksPerSecond);
    ~LinkDesktop();
    LinkDesktop(const LinkDesktop&) = delete;
    LinkDesktop& operator=(const LinkDesktop&) = delete;

    // Ticks drawn so far; a problem of the drawing thread (empty while there is none).
    uint64_t ticks() const { return tickCount.load(); }
    std::string problem() const;

  private:
    void run(const std::string& display, int ticksPerSecond);

    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> tickCount{0};
    std::atomic<bool> failed{false};
    std::string failure;
    std::thread drawer;
};

} // namespace vornbench
