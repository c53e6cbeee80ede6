// The viewer program on a test's X desktop, used only through its window: clicks at the places of its
// controls, typing into its dialogs, the caption and captures of what the panel shows.
//
// Places are those of the forms, in the window's own coordinates. With a scale factor (QT_SCALE_FACTOR)
// the controls cover `scale` times as many screen pixels, while the panel still shows one framebuffer
// pixel per screen pixel.
#pragma once

#include "tests/e2e/XSession.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr char ViewerTitle[] = "Vorn VNC Viewer";

// The buttons of the full-screen bar.
enum class TBarButton { Minimise, Restore, Close };
// The colour modes of the settings dialog.
enum class TColourMode { TrueColour, Palette };

class TViewerUnderTest {
  public:
    // Starts `program` with `arguments` on the session with a settings folder of its own in workDir and
    // waits for its main window. Returns nothing with the reason in *why.
    static std::unique_ptr<TViewerUnderTest> Start(const TXSession& session, const std::string& program,
                                                   const std::string& workDir, int scale, std::string* why,
                                                   const std::vector<std::string>& arguments = {});
    // Ends the program.
    ~TViewerUnderTest();

    const TWindowId& MainWindow() const { return FMainWindow; }
    std::string Caption() const;
    bool WaitForCaption(const std::string& caption, int timeoutMs) const;
    // Waits until the main window has the keyboard focus, so that typed keys reach it.
    bool WaitForFocus() const;

    bool ClickConnect() const;
    bool ClickDisconnect() const;
    bool ClickSettings() const;
    bool ClickScreenshot() const;
    // Clicks Full Screen on the toolbar. From then on the panel's places are those of the full-screen
    // layout: no toolbar, the panel at the window's top-left corner.
    bool ClickFullScreen();
    // The full-screen bar's place in the window once it has slid in: centred at the top.
    QRect FullScreenBarArea() const;
    // Clicks one of the bar's buttons where the bar is once it has slid in; Restore brings back the
    // windowed layout.
    bool ClickBarButton(TBarButton button);
    // Opens the connect dialog with the Connect button, types the host into the host box, which has the
    // focus, goes on to the port box with Tab, replaces its text with the port and confirms with Return.
    bool ConnectThroughDialog(const std::string& host, int port) const;
    // Waits for the password dialog, types the password into its box and confirms with Return.
    bool EnterPassword(const std::string& password) const;
    // Opens the settings dialog with the Settings button, clicks the colour mode and OK.
    bool ChooseColourMode(TColourMode mode) const;
    // Waits for the screenshot's save dialog, types the path into its file name box, which has the
    // focus, and confirms with Return.
    bool SaveScreenshotAs(const std::string& path) const;

    // The screen pixel of the main window that shows the framebuffer pixel `pixel` (which may lie
    // outside the framebuffer), relative to the window, in the layout of the current mode.
    QPoint PanelPixel(QPoint pixel) const;
    // Moves the pointer onto the framebuffer pixel `pixel`; xdotool commands may follow (a click...).
    std::vector<std::string> PointAt(QPoint pixel) const;
    // What the screen shows of the panel: `size` pixels from its top-left corner.
    std::optional<QImage> CapturePanel(QSize size, QString* error) const;
    // Resizes the main window (as dragging its border would) until the whole framebuffer shows, and
    // waits until it has the new size.
    bool ResizeToShow(QSize framebufferSize) const;

  private:
    explicit TViewerUnderTest(const TXSession& session) : FSession(session) {}
    // The xdotool command line of a left click at a place of a window given in form coordinates.
    std::vector<std::string> ClickIn(const TWindowId& window, QPoint formPos) const;
    // The same at a pixel of the window.
    static std::vector<std::string> ClickAtPixel(const TWindowId& window, QPoint pixel);
    // Clicks the left button at a place of the main window given in form coordinates.
    bool ClickForm(QPoint formPos) const;
    // The xdotool command lines that work a dialog, made once its window is known.
    using TDialogSteps = std::function<std::vector<std::vector<std::string>>(const TWindowId& dialog)>;
    // Waits for the dialog and its keyboard focus, runs the steps and waits until the dialog has closed.
    bool WorkDialog(const std::string& dialogName, const TDialogSteps& steps) const;
    bool TypeIntoDialog(const std::string& dialogName,
                        const std::vector<std::vector<std::string>>& steps) const;

    const TXSession& FSession;
    int iScale = 1;
    bool bFullScreen = false;
    TWindowId FMainWindow;
    std::unique_ptr<TChildProcess> FProcess;
};
