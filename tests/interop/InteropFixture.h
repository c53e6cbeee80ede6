// The fixture of the interop tests: a work folder per test, a real server, the X server's capture and
// the engine mirroring the screen the way the viewer does.
#pragma once

#include "engine/VNCProto.h"
#include "tests/interop/ImageCompare.h"
#include "tests/interop/TestServers.h"

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Paths of the programs under test, from the build.
extern const char* const SnapshotProgram;
extern const char* const PictureProgram;

// Runs the snapshot tool with these arguments, by default without a controlling terminal (in a session
// of its own), where it cannot ask for a password.
TRunResult RunSnapshot(std::vector<std::string> arguments, bool withoutTerminal = true);
// The address of a server on the loopback interface at this port, as the tools take it.
std::string LoopbackAddress(int port);
void WriteFile(const std::string& path, const std::string& text);

class TInteropTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts FServer, with the test picture on its screen when `paint` is set. Skips the test when the
    // server's programs are not installed; fails it when the server does not start. FServer stays
    // null in both cases, and the caller returns.
    void StartServer(const TServerSetup& setup, bool paint = true);
    // The X server's own capture of its screen; fails the test and returns a null image when xwd fails.
    QImage Capture(const TTestServer& server);
    // Connects the engine to the server on 127.0.0.1; an empty password leaves the engine's alone.
    bool ConnectEngine(TVNCProto& proto, const TTestServer& server, const QString& password = {});
    // Offers `encoding` ("raw", "copyrect", "rre", "hextile", "tight" or "zrle"; Raw always comes last)
    // and asks for true colour or the colour map.
    void StartMirroring(TVNCProto& proto, const QString& encoding, bool palette);
    // Runs the update cycle (a full request first when asked, incremental ones at 20 a second) until
    // the framebuffer matches the capture, at most timeoutMs. Returns the last comparison.
    TComparison MirrorUntilMatch(TVNCProto& proto, const QImage& expected, bool palette,
                                 bool startWithFullRequest, int timeoutMs = 30000);
    // Reports a mismatch: the count, the first difference, and the images saved in the work folder.
    void ExpectMatch(const TComparison& comparison, const TVNCProto& proto, const QImage& expected,
                     const QString& what);

    std::string WorkPath(const std::string& name) const;

    std::unique_ptr<QTemporaryDir> FWorkDir;
    std::unique_ptr<TTestServer> FServer;
};
