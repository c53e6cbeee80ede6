/*
 * Drives the viewer as a child process in an X session, clicking and typing into its windows
 * through xdotool at places fixed by the window's layout. Start launches it with its own config
 * folder and Qt scale factor, then waits for its main window; the other methods act on that window
 * or on a dialog it opens. Layout points are logical pixels, multiplied by iScale to give device
 * pixels. bFullScreen is set by ClickFullScreen and cleared by the Restore bar button, and tells
 * PanelPixel whether the panel starts below the toolbar or at the window's corner.
 */
#include "tests/e2e/ViewerUnderTest.h"

#include <gtest/gtest.h>

namespace {

// The window's layout: the toolbar's buttons (64 x 57) at y = 4, and below the 65-pixel toolbar the
// scroll box, whose panel starts at its top-left corner.
constexpr QPoint ConnectButtonCentre(8 + 32, 4 + 28);
constexpr QPoint DisconnectButtonCentre(72 + 32, 4 + 28);
constexpr QPoint SettingsButtonCentre(136 + 32, 4 + 28);
constexpr QPoint FullScreenButtonCentre(200 + 32, 4 + 28);
constexpr QPoint ScreenshotButtonCentre(264 + 32, 4 + 28);
// Logical pixels, like the button centres; PanelPixel multiplies it by iScale.
constexpr QPoint PanelOrigin(0, 65);

// The full-screen bar: 300 x 19, horizontally centred at the window's top, its 20 x 20 buttons at
// x = 232, 254 and 276, y = 1 of the bar (the bar's height cuts them off at the bottom).
constexpr QSize FullScreenBarSize(300, 19);
// Indexed by int(TBarButton) in ClickBarButton, so the enum's values pick these positions in
// order.
constexpr int BarButtonLeft[] = {232, 254, 276};
// Added to a button's top at y = 1, this gives row 10 of the bar, inside its 19 rows.
constexpr QPoint BarButtonMiddle(10, 9);

// The settings dialog: the round buttons of the colour mode (their marks at the left end of 120 x 19
// controls) and OK (77 x 22).
constexpr QPoint TrueColourOption(228 + 8, 24 + 9);
constexpr QPoint PaletteOption(228 + 8, 48 + 9);
// The left edge plus half of 77, rounded down, and the top plus half of 22.
constexpr QPoint SettingsOk(239 + 38, 554 + 11);

constexpr int StartWaitMs = 30000;
constexpr int DialogWaitMs = 20000;

} // namespace

// If the window never appears, the returned null drops the viewer, and its destructor stops the
// process already started.
std::unique_ptr<TViewerUnderTest>
TViewerUnderTest::Start(const TXSession& session, const std::string& program, const std::string& workDir,
                        int scale, std::string* why, const std::vector<std::string>& arguments) {
    std::unique_ptr<TViewerUnderTest> viewer(new TViewerUnderTest(session));
    viewer->iScale = scale;

    TProcessOptions options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    // XDG_CONFIG_HOME points the viewer at workDir/config, where tests write its settings file
    // before starting it.
    options.extraEnv = session.QtProgramEnv();
    options.extraEnv.insert(options.extraEnv.end(), {"XDG_CONFIG_HOME=" + workDir + "/config",
                                                     "QT_SCALE_FACTOR=" + std::to_string(scale)});
    options.logPath = workDir + "/vornvnc.log";
    viewer->FProcess = std::make_unique<TChildProcess>(options);

    // A viewer given an address may be connected, its caption naming the desktop, by the time it is seen.
    const std::optional<TWindowId> window =
        session.WaitForWindow('^' + std::string(ViewerTitle) + "( - .*)?$", StartWaitMs);
    if (!window) {
        *why = "the viewer's main window did not appear; see its log " + options.logPath;
        return nullptr;
    }
    viewer->FMainWindow = *window;
    return viewer;
}

TViewerUnderTest::~TViewerUnderTest() {
    FProcess->Stop();
}

std::string TViewerUnderTest::Caption() const {
    return FSession.WindowName(FMainWindow);
}

bool TViewerUnderTest::WaitForCaption(const std::string& caption, int timeoutMs) const {
    return PollUntil(timeoutMs, [&] { return Caption() == caption; });
}

bool TViewerUnderTest::WaitForFocus() const {
    return FSession.WaitForFocus(FMainWindow, DialogWaitMs);
}

bool TViewerUnderTest::ClickForm(QPoint formPos) const {
    return FSession.XDoTool(ClickIn(FMainWindow, formPos));
}

bool TViewerUnderTest::ClickConnect() const {
    return ClickForm(ConnectButtonCentre);
}

bool TViewerUnderTest::ClickDisconnect() const {
    return ClickForm(DisconnectButtonCentre);
}

bool TViewerUnderTest::ClickSettings() const {
    return ClickForm(SettingsButtonCentre);
}

bool TViewerUnderTest::ClickScreenshot() const {
    return ClickForm(ScreenshotButtonCentre);
}

// The flag is set as soon as the click is sent; callers wait for the window's new geometry
// themselves.
bool TViewerUnderTest::ClickFullScreen() {
    if (!ClickForm(FullScreenButtonCentre)) return false;
    bFullScreen = true;
    return true;
}

// Device pixels: a window 1600 wide at scale 2 gives a 600 x 38 bar at x = 500. A window whose
// size cannot be read counts as QSize(), which is invalid.
QRect TViewerUnderTest::FullScreenBarArea() const {
    const QSize window = FSession.WindowSize(FMainWindow).value_or(QSize());
    const QSize bar = FullScreenBarSize * iScale;
    return QRect(QPoint((window.width() - bar.width()) / 2, 0), bar);
}

bool TViewerUnderTest::ClickBarButton(TBarButton button) {
    // At scale 2 the first button's middle is (232 + 10, 1 + 9) * 2 = (484, 20) within the bar.
    const QPoint inBar = (QPoint(BarButtonLeft[int(button)], 1) + BarButtonMiddle) * iScale;
    if (!FSession.XDoTool(ClickAtPixel(FMainWindow, FullScreenBarArea().topLeft() + inBar))) return false;
    if (button == TBarButton::Restore) bFullScreen = false;
    return true;
}

// steps is called only once the dialog has the focus, with its window, so the steps can click
// inside it. Each stage that fails adds a failure; a failing xdotool step just returns false.
bool TViewerUnderTest::WorkDialog(const std::string& dialogName, const TDialogSteps& steps) const {
    const std::optional<TWindowId> dialog = FSession.WaitForWindow(ExactName(dialogName), DialogWaitMs);
    if (!dialog) {
        ADD_FAILURE() << "the dialog \"" << dialogName << "\" did not appear";
        return false;
    }
    if (!FSession.WaitForFocus(*dialog, DialogWaitMs)) {
        ADD_FAILURE() << "the dialog \"" << dialogName << "\" did not get the keyboard focus";
        return false;
    }
    for (const std::vector<std::string>& step : steps(*dialog))
        if (!FSession.XDoTool(step)) return false;
    if (!FSession.WaitForWindowGone(*dialog, DialogWaitMs)) {
        ADD_FAILURE() << "the dialog \"" << dialogName << "\" stayed open";
        return false;
    }
    return true;
}

bool TViewerUnderTest::TypeIntoDialog(const std::string& dialogName,
                                      const std::vector<std::vector<std::string>>& steps) const {
    return WorkDialog(dialogName, [&](const TWindowId&) { return steps; });
}

// formPos is logical; ClickAtPixel takes device pixels directly.
std::vector<std::string> TViewerUnderTest::ClickIn(const TWindowId& window, QPoint formPos) const {
    return ClickAtPixel(window, formPos * iScale);
}

std::vector<std::string> TViewerUnderTest::ClickAtPixel(const TWindowId& window, QPoint pixel) {
    return {"mousemove", "--window", window, std::to_string(pixel.x()), std::to_string(pixel.y()),
            "click",     "1"};
}

bool TViewerUnderTest::ConnectThroughDialog(const std::string& host, int port) const {
    // The host goes into the focused field; Tab moves to the port field and ctrl+a selects what it
    // holds, so the typed port replaces it.
    return ClickConnect() && TypeIntoDialog("Connect", {{"type", host},
                                                        {"key", "Tab"},
                                                        {"key", "ctrl+a"},
                                                        {"type", std::to_string(port)},
                                                        {"key", "Return"}});
}

bool TViewerUnderTest::EnterPassword(const std::string& password) const {
    return TypeIntoDialog("Password", {{"type", password}, {"key", "Return"}});
}

bool TViewerUnderTest::ChooseColourMode(TColourMode mode) const {
    const QPoint option = mode == TColourMode::TrueColour ? TrueColourOption : PaletteOption;
    return ClickSettings() && WorkDialog("Settings", [&](const TWindowId& dialog) {
               return std::vector<std::vector<std::string>>{ClickIn(dialog, option),
                                                            ClickIn(dialog, SettingsOk)};
           });
}

bool TViewerUnderTest::SaveScreenshotAs(const std::string& path) const {
    return TypeIntoDialog("Save Screenshot", {{"type", path}, {"key", "Return"}});
}

// At scale 2 in a window, panel pixel (10, 10) is window pixel (10, 140); in full screen it stays
// (10, 10).
QPoint TViewerUnderTest::PanelPixel(QPoint pixel) const {
    return (bFullScreen ? QPoint(0, 0) : PanelOrigin * iScale) + pixel;
}

std::vector<std::string> TViewerUnderTest::PointAt(QPoint pixel) const {
    const QPoint at = PanelPixel(pixel);
    // "--" lets negative places (left of or above the window) through as numbers.
    return {"mousemove", "--window", FMainWindow, "--", std::to_string(at.x()), std::to_string(at.y())};
}

// Fails, with error set, when the window's capture cannot be taken or does not hold the whole
// panel rectangle.
std::optional<QImage> TViewerUnderTest::CapturePanel(QSize size, QString* error) const {
    const std::optional<QImage> window = FSession.CaptureWindow(FMainWindow, error);
    if (!window) return std::nullopt;
    const QRect panel(PanelPixel(QPoint(0, 0)), size);
    if (!window->rect().contains(panel)) {
        *error = QStringLiteral("the window's capture of %1 x %2 does not hold the panel's %3 x %4")
                     .arg(window->width())
                     .arg(window->height())
                     .arg(size.width())
                     .arg(size.height());
        return std::nullopt;
    }
    return window->copy(panel);
}

bool TViewerUnderTest::ResizeToShow(QSize framebufferSize) const {
    // A margin right of and below the panel, so that the scroll box needs no scroll bars.
    constexpr int Margin = 40;
    // A 300 x 200 framebuffer at scale 1 in a window gives a far corner of (300, 265), so the
    // window becomes 340 x 305.
    const QPoint farCorner = PanelPixel(QPoint(framebufferSize.width(), framebufferSize.height()));
    return FSession.ResizeWindow(
        FMainWindow, QSize(farCorner.x(), farCorner.y()) + QSize(Margin, Margin) * iScale, DialogWaitMs);
}
