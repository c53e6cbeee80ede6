// The viewer against the scriptable fake server: a test picture, the handshake of its desktop, and the
// steps most tests share (connect through the dialog and see the picture, act and wait for the messages
// the server receives).
#pragma once

#include "tests/e2e/E2eFixture.h"
#include "tests/fakeserver/ClientMessages.h"
#include "tests/fakeserver/FakeRfbServer.h"
#include "tests/fakeserver/RfbEncode.h"

#include <QImage>

#include <sstream>
#include <string>
#include <vector>

inline constexpr int PictureWidth = 300;
inline constexpr int PictureHeight = 200;
inline constexpr char FakeDesktopName[] = "E2E fake desktop";

// The server's waits for the client include the time it takes to type into the dialogs.
inline constexpr int ServerWaitMs = 60000;
inline constexpr int ClientWaitMs = 20000;

// Red grows to the right, green downwards and blue is noise, so that a shifted, flipped or scaled copy
// differs from it everywhere.
fakerfb::RgbImage TestPicture();
// A hash of the position, for pictures whose every pixel differs from its neighbours.
uint32_t Noise(int x, int y);
// An opaque image with the picture's colours.
QImage ToQImage(const fakerfb::RgbImage& picture);
// The handshake of the fake desktop: no security, the test picture's size and the desktop name.
fakerfb::HandshakeOptions DesktopHandshake();

template <typename T> std::string Listed(const std::vector<T>& items) {
    std::ostringstream out;
    for (const T& item : items)
        out << "\n  " << item;
    return out.str();
}

class TFakeServerE2eTest : public TViewerE2eTest {
  protected:
    // A member, so that the connection stays up until the fixture's TearDown has taken its screenshot.
    fakerfb::FakeRfbServer FServer;

    // The client's messages after the handshake, from message `first` on; an incomplete one at the end
    // is left out.
    std::vector<fakerfb::ClientMessage> SentFrom(size_t first = 0) const;

    // Connects through the connect dialog, waits for the desktop's name in the caption, serves
    // `picture` once the viewer has asked for it and expects the panel to show it.
    void ConnectAndShow(const fakerfb::RgbImage& picture);
    // The usual start: the fake desktop's handshake, the viewer on a screen of this scale and size,
    // connected and showing `picture`. False when any of it failed (the failure is reported); the test
    // then returns.
    bool StartShowingDesktop(const fakerfb::RgbImage& picture, int scale = 1,
                             QSize screen = QSize(1280, 1024));

    // Runs one xdotool command line, then waits until the server has `count` messages of `type` from
    // message `first` on.
    void ActAndWait(const std::vector<std::string>& command, size_t first, uint8_t type, size_t count);
};
