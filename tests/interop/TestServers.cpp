/*
 * Starts real VNC servers for the interop tests as child processes and waits until they accept
 * connections. Start copies the setup, desktop and prepare callback into a new TTestServer, then
 * runs either Xvnc, which is X server and VNC server at once, or Xvfb with x11vnc started on its
 * display afterwards. Each launch picks a display and a port, polls the X socket and the TCP port
 * until they answer, and retries with other ones on failure, leaving the last log in *why. The
 * prepare callback runs once the display is up, and the destructor stops the VNC process before
 * the X one.
 */
#include "tests/interop/TestServers.h"

#include "tests/fakeserver/TestCertificates.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Each start makes up to this many attempts, each with a fresh display and port, and waits up to
// StartWaitMs for each one.
constexpr int StartAttempts = 8;
constexpr int StartWaitMs = 20000;
// Display numbers the tests use; well above those of a desktop session.
constexpr int FirstDisplay = 40;
// Displays are taken from FirstDisplay to FirstDisplay + DisplayRange - 1, that is 40 to 199.
constexpr int DisplayRange = 160;

// lstat rather than stat, so a dangling socket link still counts as taken.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string XSocketPath(int display) {
    return "/tmp/.X11-unix/X" + std::to_string(display);
}

// A display without a socket or lock file. Tests may run in parallel, so each process starts its
// search at its own place; a display taken in the meantime makes the X server fail, and the caller
// tries the next one.
int FreeDisplay() {
    // Static, so later calls in the same process go on from where the last search stopped. With
    // pid 1234, 1234 % 160 = 114 and the search starts at display 154.
    static int next = FirstDisplay + int(::getpid() % DisplayRange);
    for (int tries = 0; tries < DisplayRange; ++tries) {
        // The modulo wraps the ever-growing counter back into range: next = 200 gives 40 + 160 %
        // 160 = 40.
        const int display = FirstDisplay + (next++ - FirstDisplay) % DisplayRange;
        if (!PathExists(XSocketPath(display)) && !PathExists("/tmp/.X" + std::to_string(display) + "-lock"))
            return display;
    }
    // With every display in the range in use, this falls back to the process's starting display,
    // and the X server started on it is left to fail.
    return FirstDisplay + int(::getpid() % DisplayRange);
}

// A completed connect means something listens on the loopback port; the connection is closed at
// once.
bool TcpAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool XDisplayAccepts(int display) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = XSocketPath(display);
    // At most sizeof sun_path - 1 bytes are copied, so the zero from value-initialising address
    // ends the path.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Waits until `ready` holds; false when the process ended first or the wait ran out.
bool WaitUntilReady(TChildProcess& process, const std::function<bool()>& ready) {
    // Polls every 50 ms for up to StartWaitMs; Running is checked before ready, so a server that
    // exits early ends the wait at once instead of after 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process.Running()) return false;
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// An unreadable or missing file gives an empty string, so the failure message still forms.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// For example "643x487"; Xvfb's screen argument adds "x24" for the depth.
std::string Geometry(const TDesktopSetup& desktop) {
    return std::to_string(desktop.width) + "x" + std::to_string(desktop.height);
}

} // namespace

// Function-local statics, so callers get references that stay valid; any kind other than Xvnc gets
// the x11vnc desktop.
const TDesktopSetup& DesktopFor(TServerKind kind) {
    static const TDesktopSetup xvnc{643, 487, "Vorn interop Xvnc"};
    static const TDesktopSetup x11vnc{611, 459, "Vorn interop x11vnc"};
    return kind == TServerKind::Xvnc ? xvnc : x11vnc;
}

std::string ServerName(TServerKind kind) {
    return kind == TServerKind::Xvnc ? "Xvnc" : "x11vnc";
}

// An empty result means every program Start launches for that kind can be found.
std::vector<std::string> MissingPrograms(TServerKind kind) {
    const std::vector<std::string> needed = kind == TServerKind::Xvnc
                                                ? std::vector<std::string>{"Xvnc", "vncpasswd", "xwd"}
                                                : std::vector<std::string>{"Xvfb", "x11vnc", "xwd"};
    std::vector<std::string> missing;
    for (const std::string& program : needed)
        if (!ProgramAvailable(program)) missing.push_back(program);
    return missing;
}

std::unique_ptr<TTestServer> TTestServer::Start(const TServerSetup& setup, const std::string& workDir,
                                                const TPrepareDisplay& prepare, std::string* why,
                                                const std::optional<TDesktopSetup>& desktop) {
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<TTestServer> server(new TTestServer);
    server->FSetup = setup;
    server->FDesktop = desktop;
    server->FPrepare = prepare;
    // FSetup, FDesktop and FPrepare must be set before this, since both start paths read them
    // through Desktop() and FPrepare.
    const bool started =
        setup.kind == TServerKind::Xvnc ? server->StartXvnc(workDir, why) : server->StartX11vnc(workDir, why);
    // A failed start destroys the half-built server; *why has been filled by the start path.
    if (!started) return nullptr;
    return server;
}

TTestServer::~TTestServer() {
    // The VNC server is released first, as it reads from the X server; for Xvnc this pointer is
    // empty and only FXServer holds a process.
    FVncServer.reset();
    FXServer.reset();
}

std::vector<std::string> TTestServer::DisplayEnv() const {
    // For example {"DISPLAY=:42"} for display 42.
    return {"DISPLAY=:" + std::to_string(iDisplay)};
}

bool TTestServer::StartXvnc(const std::string& workDir, std::string* why) {
    std::string passwordFile;
    // The password file is made once, before the attempts, and shared by all of them.
    if (!FSetup.password.empty()) {
        // vncpasswd -f writes the obfuscated form of the password it reads to standard output.
        const TRunResult made = RunProcess({"vncpasswd", "-f"}, FSetup.password + "\n");
        // An empty output is treated as failure as well, since Xvnc would then get an empty
        // password file.
        if (made.exitCode != 0 || made.out.empty()) {
            *why = "vncpasswd -f failed: " + made.err;
            return false;
        }
        passwordFile = workDir + "/passwd";
        // The file is closed at the end of this statement, before chmod and before Xvnc reads it.
        std::ofstream(passwordFile, std::ios::binary) << made.out;
        ::chmod(passwordFile.c_str(), 0600);
    }

    const TDesktopSetup& desktop = Desktop();
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        // Display and port are chosen anew each attempt, as either may have been taken by another
        // process since.
        iDisplay = FreeDisplay();
        iPort = FreeLoopbackPort();
        TProcessOptions options;
        options.argv = {"Xvnc",
                        ":" + std::to_string(iDisplay),
                        "-rfbport",
                        std::to_string(iPort),
                        "-interface",
                        "127.0.0.1",
                        "-geometry",
                        Geometry(desktop),
                        "-depth",
                        "24",
                        "-desktop",
                        desktop.name,
                        "-nolisten",
                        "tcp",
                        "-SecurityTypes",
                        !FSetup.securityTypes.empty() ? FSetup.securityTypes
                        : FSetup.password.empty()     ? "None"
                                                      : "VncAuth"};
        // Only passed when a password was given; with explicit securityTypes and no password, Xvnc
        // gets no password file.
        if (!passwordFile.empty()) options.argv.insert(options.argv.end(), {"-PasswordFile", passwordFile});
        if (!FSetup.x509Certificate.empty())
            options.argv.insert(options.argv.end(),
                                {"-X509Cert", FSetup.x509Certificate, "-X509Key", FSetup.x509Key});
        // The log is named by display, so each attempt keeps its own log in workDir.
        options.logPath = workDir + "/Xvnc-" + std::to_string(iDisplay) + ".log";
        FXServer = std::make_unique<TChildProcess>(options);
        // Copies for the lambda, which must test the values of this attempt.
        const int display = iDisplay, port = iPort;
        // Ready only when both the X socket and the RFB port answer, since the prepare callback
        // needs the former and clients the latter.
        if (WaitUntilReady(*FXServer, [&] { return XDisplayAccepts(display) && TcpAccepts(port); })) {
            if (FPrepare) FPrepare(DisplayEnv());
            return true;
        }
        // The failed attempt's process is dropped before the next one; *why is overwritten, so
        // after the last attempt it holds only that attempt's log.
        FXServer.reset();
        *why = "Xvnc did not start; see " + options.logPath + ":\n" + ReadFile(options.logPath);
    }
    return false;
}

bool TTestServer::StartX11vnc(const std::string& workDir, std::string* why) {
    const TDesktopSetup& desktop = Desktop();
    // The loop ends as soon as FXServer is set, which happens only when Xvfb's socket answered.
    for (int attempt = 0; attempt < StartAttempts && !FXServer; ++attempt) {
        iDisplay = FreeDisplay();
        TProcessOptions options;
        options.argv = {"Xvfb", ":" + std::to_string(iDisplay), "-screen",
                        "0",    Geometry(desktop) + "x24",      "-nolisten",
                        "tcp"};
        options.logPath = workDir + "/Xvfb-" + std::to_string(iDisplay) + ".log";
        FXServer = std::make_unique<TChildProcess>(options);
        const int display = iDisplay;
        if (!WaitUntilReady(*FXServer, [&] { return XDisplayAccepts(display); })) {
            FXServer.reset();
            *why = "Xvfb did not start; see " + options.logPath + ":\n" + ReadFile(options.logPath);
        }
    }
    // Every Xvfb attempt failed; *why already holds the last log.
    if (!FXServer) return false;
    // x11vnc copies the whole screen when it starts, so the picture is in place before any client.
    if (FPrepare) FPrepare(DisplayEnv());

    // The display is fixed by now; only the RFB port changes from one attempt to the next.
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        iPort = FreeLoopbackPort();
        TProcessOptions options;
        // -nocursor: the pointer is not painted into the screen, which the X server's capture lacks.
        options.argv = {"x11vnc",
                        "-display",
                        ":" + std::to_string(iDisplay),
                        "-rfbport",
                        std::to_string(iPort),
                        "-localhost",
                        "-noipv6",
                        "-forever",
                        "-shared",
                        "-nocursor",
                        "-desktop",
                        desktop.name};
        // The password is given on x11vnc's command line; an empty one turns authentication off
        // with -nopw.
        if (FSetup.password.empty())
            options.argv.push_back("-nopw");
        else
            options.argv.insert(options.argv.end(), {"-passwd", FSetup.password});
        // Named by port, since all attempts share one display.
        options.logPath = workDir + "/x11vnc-" + std::to_string(iPort) + ".log";
        FVncServer = std::make_unique<TChildProcess>(options);
        const int port = iPort;
        if (WaitUntilReady(*FVncServer, [&] { return TcpAccepts(port); })) return true;
        // Only the x11vnc process is dropped; the Xvfb and what prepare drew on it stay for the
        // next attempt.
        FVncServer.reset();
        *why = "x11vnc did not start; see " + options.logPath + ":\n" + ReadFile(options.logPath);
    }
    return false;
}

std::optional<TX509Files> WriteX509Files(const std::string& pathPrefix) {
    // A new CA and server certificate are made on each call, so files from earlier calls do not
    // match.
    const fakerfb::TestCertificate ca = fakerfb::makeTestCa();
    const fakerfb::TestCertificate server = fakerfb::makeServerCertificate(ca);
    // The fingerprint is taken from the server certificate's PEM before anything is written.
    TX509Files files{pathPrefix + "-ca.pem", pathPrefix + "-server.pem", pathPrefix + "-server.key",
                     fakerfb::certificateFingerprint(server.certificatePem)};
    // Pointers pair each output path with its PEM text, so one loop writes all three files.
    for (const auto& [path, text] : {std::pair{&files.caFile, &ca.certificatePem},
                                     std::pair{&files.certificateFile, &server.certificatePem},
                                     std::pair{&files.keyFile, &server.keyPem}}) {
        std::ofstream file(*path, std::ios::binary);
        file << *text;
        // A failed flush returns nothing at once; files written before it are left on disk.
        if (!file.flush()) return std::nullopt;
    }
    return files;
}
