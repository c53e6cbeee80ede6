// Real VNC servers for the interop tests, each on its own free X display and loopback port:
// TigerVNC's Xvnc, and x11vnc sharing an Xvfb display.
#pragma once

#include "tests/fakeserver/LoopbackPort.h"
#include "tests/interop/ChildProcess.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TServerKind { Xvnc, X11vnc };

struct TServerSetup {
    TServerKind kind = TServerKind::Xvnc;
    std::string password; // empty: no authentication
    // Xvnc only: its -SecurityTypes (empty: None, or VncAuth with a password) and, for the X509 types,
    // its certificate and key files.
    std::string securityTypes{};
    std::string x509Certificate{};
    std::string x509Key{};
};

// The certificate files of an Xvnc with X509 security types: a test CA and a server certificate it
// signed for 127.0.0.1 and localhost, each made anew.
struct TX509Files {
    std::string caFile;          // the CA certificate, PEM, for --ca-file
    std::string certificateFile; // the server's certificate and key, PEM, for TServerSetup
    std::string keyFile;
    std::string fingerprint; // the server certificate's SHA-256 fingerprint as the viewer shows it
};
// Makes them and writes them to pathPrefix + "-ca.pem", "-server.pem" and "-server.key"; nothing when a
// file cannot be written.
std::optional<TX509Files> WriteX509Files(const std::string& pathPrefix);

// The desktop each kind of server is started with; odd sizes so that partial tiles show up.
struct TDesktopSetup {
    int width;
    int height;
    std::string name;
};
const TDesktopSetup& DesktopFor(TServerKind kind);
std::string ServerName(TServerKind kind);

// The programs a kind of server needs that are not installed (empty when all are there).
std::vector<std::string> MissingPrograms(TServerKind kind);

class TTestServer {
  public:
    // Runs on the server's X display before the VNC side starts accepting clients (x11vnc), or right
    // after the server is up (Xvnc, which is both at once). Gets the DISPLAY setting for X clients.
    using TPrepareDisplay = std::function<void(const std::vector<std::string>& displayEnv)>;

    // Starts the server in workDir (logs, password file); retries with other displays and ports when
    // one is taken. Returns nothing with the reason in *why.
    // `desktop`, when given, replaces the kind's own desktop (size, name).
    static std::unique_ptr<TTestServer> Start(const TServerSetup& setup, const std::string& workDir,
                                              const TPrepareDisplay& prepare, std::string* why,
                                              const std::optional<TDesktopSetup>& desktop = std::nullopt);
    ~TTestServer();

    int Port() const { return iPort; }
    int DisplayNumber() const { return iDisplay; }
    // {"DISPLAY=:N"} for X clients that talk to the server's display.
    std::vector<std::string> DisplayEnv() const;
    const TServerSetup& Setup() const { return FSetup; }
    const TDesktopSetup& Desktop() const { return FDesktop ? *FDesktop : DesktopFor(FSetup.kind); }

  private:
    TTestServer() = default;
    bool StartXvnc(const std::string& workDir, std::string* why);
    bool StartX11vnc(const std::string& workDir, std::string* why);

    TServerSetup FSetup;
    std::optional<TDesktopSetup> FDesktop;
    int iDisplay = -1;
    int iPort = -1;
    TPrepareDisplay FPrepare;
    // Stopped in reverse order: the VNC server before the X server it reads from.
    std::unique_ptr<TChildProcess> FXServer;
    std::unique_ptr<TChildProcess> FVncServer;
};
