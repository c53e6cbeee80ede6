/*
 * Start brings up Xvfb, optionally splits its screen into RandR monitors, then starts openbox,
 * stopping at the first step that fails with the reason in *why. Every later query runs a
 * command-line X tool (xdotool, xwininfo, xwd, import) through Run with the session's DISPLAY and
 * reads its text output, mostly line by line through Lines. Waiting is done by PollUntil, which
 * repeats such a query every PollMs until it reports the state asked for or the time is up. The
 * destructor stops openbox before Xvfb.
 */
#include "tests/e2e/XSession.h"

#include "tests/interop/XwdImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

// Bounds both the wait for Xvfb to report its display number and the wait for openbox to announce
// itself.
constexpr int StartWaitMs = 20000;
// A timeout is therefore noticed at most about 100 ms late, plus the time one call of `done`
// takes.
constexpr int PollMs = 100;

// A file that cannot be opened gives an empty string; the text only goes into failure reasons.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty lines are dropped, so a trailing line feed adds no entry and empty output gives an empty
// list, which callers read as "nothing found".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

// For example "Save Screenshot" becomes "^Save Screenshot$", so a window named "Save Screenshot
// As" does not match.
std::string ExactName(const std::string& name) {
    return '^' + name + '$';
}

// `done` runs before the deadline is checked, so it runs at least once even with timeoutMs 0, and
// once more after the last sleep before false is returned.
bool PollUntil(int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
}

std::unique_ptr<TXSession> TXSession::Start(const std::string& workDir, QSize screen, std::string* why,
                                            const std::vector<QRect>& monitors) {
    // The constructor is private, hence new rather than std::make_unique.
    std::unique_ptr<TXSession> session(new TXSession);
    session->FScreenSize = screen;
    // Qt wants its runtime folder private to the user.
    session->FRuntimeDir = workDir + "/runtime";
    ::mkdir(session->FRuntimeDir.c_str(), 0700);
    // The monitors need the running server, and openbox starts after the split so it reads the
    // final layout. On failure the returned null destroys the session, which stops the children
    // already started.
    if (!session->StartXServer(workDir, screen, why) || !session->SplitIntoMonitors(monitors, why) ||
        !session->StartWindowManager(workDir, why))
        return nullptr;
    return session;
}

TXSession::~TXSession() {
    // openbox goes first, while its X server still runs.
    FWindowManager.reset();
    FXServer.reset();
}

bool TXSession::StartXServer(const std::string& workDir, QSize screen, std::string* why) {
    // With -displayfd the server takes the first free display number itself and writes it to the given
    // descriptor once it accepts clients, so parallel tests never race for a number.
    const std::string geometry =
        std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + "x24";
    TProcessOptions options;
    options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"};
    options.pipeStdout = true;
    options.logPath = workDir + "/Xvfb.log";
    FXServer = std::make_unique<TChildProcess>(options);
    // Xvfb writes the display number to descriptor 1, which is piped to ReadLine; no line within
    // StartWaitMs counts as a failed start.
    const std::optional<std::string> display = FXServer->ReadLine(StartWaitMs);
    if (!display || display->empty()) {
        *why = "Xvfb did not report a display; see " + options.logPath + ":\n" + ReadFile(options.logPath);
        return false;
    }
    iDisplay = std::stoi(*display);
    return true;
}

bool TXSession::SplitIntoMonitors(const std::vector<QRect>& monitors, std::string* why) {
    // Xvfb's second screen (-screen 1) or Xinerama give Qt one screen still; monitors defined on the one
    // output are reported by RandR 1.5, which Qt's xcb platform and openbox (through RandR's Xinerama
    // view) read. The first monitor takes over the output, so that its automatic monitor goes.
    for (size_t i = 0; i < monitors.size(); ++i) {
        const QRect& m = monitors[i];
        // Width/millimetres x height/millimetres + x + y; the physical size only sets the dots per inch.
        const std::string geometry = std::to_string(m.width()) + '/' + std::to_string(m.width() / 4) + 'x' +
                                     std::to_string(m.height()) + '/' + std::to_string(m.height() / 4) + '+' +
                                     std::to_string(m.x()) + '+' + std::to_string(m.y());
        const std::string name = "MONITOR" + std::to_string(i + 1);
        // MONITOR1 takes the output "screen"; MONITOR2 and later get "none".
        const TRunResult result = Run(
            {"xrandr", "--setmonitor", name, geometry, i == 0 ? std::string("screen") : std::string("none")});
        if (result.exitCode != 0) {
            *why = "xrandr --setmonitor " + name + ' ' + geometry + " failed: " + result.err;
            return false;
        }
    }
    return true;
}

bool TXSession::StartWindowManager(const std::string& workDir, std::string* why) {
    TProcessOptions options;
    options.argv = {"openbox", "--sm-disable"};
    // An empty configuration folder of its own: openbox then runs with the system's defaults, whatever
    // the user running the tests has configured.
    options.extraEnv = DisplayEnv();
    options.extraEnv.push_back("XDG_CONFIG_HOME=" + workDir + "/openbox-config");
    options.extraEnv.push_back("XDG_CACHE_HOME=" + workDir + "/openbox-cache");
    options.logPath = workDir + "/openbox.log";
    FWindowManager = std::make_unique<TChildProcess>(options);
    // A window manager that has taken over the screen announces itself on the root window.
    const bool managing = PollUntil(StartWaitMs, [&] {
        return !FWindowManager->Running() ||
               Run({"xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                   std::string::npos;
    });
    // The announcement alone is not enough: openbox must still be running once it has been seen.
    if (!managing || !FWindowManager->Running()) {
        *why = "openbox did not start; see " + options.logPath + ":\n" + ReadFile(options.logPath);
        return false;
    }
    return true;
}

std::vector<std::string> TXSession::DisplayEnv() const {
    return {"DISPLAY=:" + std::to_string(iDisplay)};
}

std::vector<std::string> TXSession::QtProgramEnv() const {
    std::vector<std::string> env = DisplayEnv();
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + FRuntimeDir});
    return env;
}

TRunResult TXSession::Run(const std::vector<std::string>& argv) const {
    // No input and 30 s for each tool; a command that runs longer ends with a nonzero exit code
    // through RunProcess.
    return RunProcess(argv, {}, 30000, DisplayEnv());
}

bool TXSession::XDoTool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const TRunResult result = Run(argv);
    if (result.exitCode == 0) return true;
    // The command is spelled out with a trailing space so the message reads "xdotool ... failed
    // with N: ...".
    std::string command;
    for (const std::string& a : argv)
        command += a + ' ';
    ADD_FAILURE() << command << "failed with " << result.exitCode << ": " << result.err;
    return false;
}

std::vector<TWindowId> TXSession::VisibleWindows(const std::string& namePattern) const {
    // xdotool ends with 1 when nothing matches; only the list matters here.
    return Lines(Run({"xdotool", "search", "--onlyvisible", "--name", namePattern}).out);
}

std::optional<TWindowId> TXSession::WaitForWindow(const std::string& namePattern, int timeoutMs,
                                                  const std::vector<TWindowId>& known) const {
    std::optional<TWindowId> found;
    // When several new windows match, `found` ends up as the last in xdotool's order; on timeout
    // it stays empty.
    PollUntil(timeoutMs, [&] {
        for (const TWindowId& window : VisibleWindows(namePattern))
            if (std::find(known.begin(), known.end(), window) == known.end()) found = window;
        return found.has_value();
    });
    return found;
}

bool TXSession::WaitForWindowGone(const TWindowId& window, int timeoutMs) const {
    return PollUntil(timeoutMs, [&] {
        // A nonzero exit, as when the window no longer exists, counts as gone, as does any map
        // state other than IsViewable.
        const TRunResult shown = Run({"xwininfo", "-id", window});
        return shown.exitCode != 0 || shown.out.find("IsViewable") == std::string::npos;
    });
}

bool TXSession::WaitForFocus(const TWindowId& window, int timeoutMs) const {
    return PollUntil(timeoutMs, [&] {
        // Only the first line is compared, as a decimal window id like those of VisibleWindows.
        const std::vector<std::string> focus = Lines(Run({"xdotool", "getwindowfocus"}).out);
        return !focus.empty() && focus.front() == window;
    });
}

std::string TXSession::WindowName(const TWindowId& window) const {
    const std::vector<std::string> lines = Lines(Run({"xdotool", "getwindowname", window}).out);
    // A window without a name, or a failing xdotool, gives an empty string.
    return lines.empty() ? std::string() : lines.front();
}

std::optional<QRect> TXSession::WindowGeometry(const TWindowId& window) const {
    std::optional<int> x, y, width, height;
    // --shell prints KEY=value lines such as WINDOW, X, Y, WIDTH, HEIGHT and SCREEN; only the four
    // needed keys are read.
    for (const std::string& line : Lines(Run({"xdotool", "getwindowgeometry", "--shell", window}).out)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        if (name == "X") x = std::stoi(value);
        if (name == "Y") y = std::stoi(value);
        if (name == "WIDTH") width = std::stoi(value);
        if (name == "HEIGHT") height = std::stoi(value);
    }
    // A missing key, as when xdotool fails and prints nothing, gives no geometry.
    if (!x || !y || !width || !height) return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

std::optional<QSize> TXSession::WindowSize(const TWindowId& window) const {
    const std::optional<QRect> geometry = WindowGeometry(window);
    if (!geometry) return std::nullopt;
    return geometry->size();
}

bool TXSession::ResizeWindow(const TWindowId& window, QSize size, int timeoutMs) const {
    if (!XDoTool({"windowsize", window, std::to_string(size.width()), std::to_string(size.height())}))
        return false;
    // An unknown size never equals `size`, so a vanished window makes the wait run out.
    return PollUntil(timeoutMs, [&] { return WindowSize(window) == size; });
}

std::optional<QImage> TXSession::CaptureWindow(const TWindowId& window, QString* error) const {
    // -silent keeps xwd from ringing the bell while it captures.
    const TRunResult xwd = Run({"xwd", "-id", window, "-silent"});
    if (xwd.exitCode != 0) {
        *error = QStringLiteral("xwd -id %1 failed with %2: %3")
                     .arg(QString::fromStdString(window))
                     .arg(xwd.exitCode)
                     .arg(QString::fromStdString(xwd.err));
        return std::nullopt;
    }
    // ParseXwd turns xwd's dump into the image, or fills *error when it cannot read it.
    return ParseXwd(QByteArray::fromStdString(xwd.out), error);
}

bool TXSession::SaveScreenshot(const std::string& pngPath) const {
    // Only the exit code is checked; the PNG serves for diagnosis.
    return Run({"import", "-window", "root", pngPath}).exitCode == 0;
}
