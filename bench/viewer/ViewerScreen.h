// What the benches that run whole viewers share: an X server of the bench's own for the viewer under
// test, with the drawing on it counted (XDamage) and the pointer moved (XTest), and the figures' helpers.
#pragma once

#include "bench/content/BenchStats.h"
#include "tests/interop/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vornbench {

using Clock = std::chrono::steady_clock;

// An Xvfb for one viewer: no window manager, no other client.
class ViewerScreen {
  public:
    ViewerScreen(const std::string& workDir, int width, int height);
    ~ViewerScreen();
    ViewerScreen(const ViewerScreen&) = delete;
    ViewerScreen& operator=(const ViewerScreen&) = delete;

    pid_t pid() const { return server->Pid(); }
    const std::string& display() const { return displayName; }

    // Handles damage reports until `until`; returns the bursts of drawing seen (drawing closer than
    // 3 ms counts once: one frame is often drawn in several requests). `afterBurst` runs after each.
    int countPaints(Clock::time_point until, const std::function<void()>& afterBurst = {});

    // The screen's pixels in a rectangle, 0xRRGGBB, row by row.
    std::vector<uint32_t> capture(int x, int y, int width, int height);

    struct ViewerWindow {
        Window id = 0;
        XWindowAttributes a{};
    };
    // The largest window on the screen: the viewer's, the only program on it.
    std::optional<ViewerWindow> viewerWindow();

    // Gives the window the whole screen, as a user maximises it.
    void fillScreen(Window w);
    // Resizes a top-level window to this size (its client area), at the screen's top left.
    void resizeWindow(Window w, int width, int height);

    // Moves the pointer; returns when the request has gone to the X server.
    Clock::time_point movePointer(int x, int y);
    // Presses and releases the first button where the pointer is; returns when the press has gone to
    // the X server.
    Clock::time_point click();

    // Handles damage reports until `shown()` holds after one (or already holds), or until `until`;
    // returns when it was found to hold. Unlike countPaints, every report is looked at at once, so that
    // the time is the earliest the change could be seen on the screen.
    std::optional<Clock::time_point> waitUntilShown(Clock::time_point until,
                                                    const std::function<bool()>& shown);

  private:
    // Takes the X events that have come; true when a drawing report was among them.
    bool takeDamageReports();
    // Waits for X events, at most 50 ms and not past `until`.
    void waitForEvents(Clock::time_point until);

    std::unique_ptr<TChildProcess> server;
    std::string displayName;
    Display* dpy = nullptr;
    int damageEvent = 0;
    Damage damage = 0;
};

// The environment a viewer runs in: its own X server, settings and runtime folders. The settings are
// read from workDir/config, or from configHome when one is given.
std::vector<std::string> viewerEnvironment(const std::string& display, const std::string& workDir,
                                           const std::string& configHome = {});

// Time the process's threads have spent on a processor, in nanoseconds.
uint64_t cpuNs(pid_t pid);
// The process's peak resident set (VmHWM), in bytes.
uint64_t peakRssBytes(pid_t pid);
// The last lines of a log file, for a viewer that failed: the bench's folder goes when it ends.
std::string logTail(const std::string& path, size_t lines = 5);

} // namespace vornbench
