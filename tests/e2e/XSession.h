// An X desktop of a test's own: Xvfb on a display number it finds free itself, with openbox managing
// it, since keyboard focus and window activation need a window manager. Everything the tests do on it
// goes through xdotool, the way a person uses mouse and keyboard, and through captures of the screen.
#pragma once

#include "tests/interop/ChildProcess.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// An X window, as xdotool names it (a decimal number).
using TWindowId = std::string;

// An xdotool name pattern that matches exactly this window name.
std::string ExactName(const std::string& name);

// Calls `done` every 100 ms until it returns true (true) or timeoutMs has passed (false). The tests
// wait for what a person would see happen, never for a fixed time.
bool PollUntil(int timeoutMs, const std::function<bool()>& done);

class TXSession {
  public:
    // Starts the X server with one screen of `screen` pixels and the window manager; logs go to
    // workDir. With `monitors`, the screen is split into these monitors (RandR 1.5 monitors, which Qt
    // and the window manager both take for separate screens) before the window manager starts. Returns
    // nothing with the reason in *why.
    static std::unique_ptr<TXSession> Start(const std::string& workDir, QSize screen, std::string* why,
                                            const std::vector<QRect>& monitors = {});
    // Stops the window manager, then the X server.
    ~TXSession();

    QSize ScreenSize() const { return FScreenSize; }
    // {"DISPLAY=:N"} for X clients on this desktop.
    std::vector<std::string> DisplayEnv() const;
    // The environment of a Qt program on this desktop: the display, the X11 platform whatever the
    // test's environment says, and a private runtime folder.
    std::vector<std::string> QtProgramEnv() const;

    // Runs xdotool with these arguments on this desktop; fails the current test when it fails.
    bool XDoTool(const std::vector<std::string>& args) const;

    // The mapped windows whose name matches the extended regular expression, in xdotool's order.
    std::vector<TWindowId> VisibleWindows(const std::string& namePattern) const;
    // Waits until a mapped window that matches and is not in `known` exists; nothing after timeoutMs.
    std::optional<TWindowId> WaitForWindow(const std::string& namePattern, int timeoutMs,
                                           const std::vector<TWindowId>& known = {}) const;
    // Waits until the window is no longer mapped.
    bool WaitForWindowGone(const TWindowId& window, int timeoutMs) const;
    // Waits until the window has the keyboard focus. Keys typed after that are queued behind the focus
    // change, so the program sees them in the window it has just activated.
    bool WaitForFocus(const TWindowId& window, int timeoutMs) const;
    std::string WindowName(const TWindowId& window) const;
    // The window's place on the screen and its size in pixels, or nothing when xdotool cannot tell.
    std::optional<QRect> WindowGeometry(const TWindowId& window) const;
    std::optional<QSize> WindowSize(const TWindowId& window) const;
    // Asks for a new size of the window, as dragging its border would, and waits until it has it.
    bool ResizeWindow(const TWindowId& window, QSize size, int timeoutMs) const;

    // The window's content as the screen shows it (`xwd -id`), in Format_RGBA8888.
    std::optional<QImage> CaptureWindow(const TWindowId& window, QString* error) const;
    // The whole screen as a PNG file, for diagnosis. `xwd -root` misses the content of Qt's dialogs on
    // Xvfb; ImageMagick's import composes the windows itself and shows them.
    bool SaveScreenshot(const std::string& pngPath) const;

  private:
    TXSession() = default;
    bool StartXServer(const std::string& workDir, QSize screen, std::string* why);
    bool SplitIntoMonitors(const std::vector<QRect>& monitors, std::string* why);
    bool StartWindowManager(const std::string& workDir, std::string* why);
    TRunResult Run(const std::vector<std::string>& argv) const;

    int iDisplay = -1;
    QSize FScreenSize;
    std::string FRuntimeDir;
    std::unique_ptr<TChildProcess> FXServer;
    std::unique_ptr<TChildProcess> FWindowManager;
};
