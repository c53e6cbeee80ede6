/*
 * Drives one viewer's connection. run() performs the RFB handshake (version agreement, the
 * security type, optional VNC authentication, then ClientInit and ServerInit). It then enters
 * serve(), which loops until an exception ends it, and the reason is logged with a summary of what
 * was sent. During serve the session waits on three descriptors at once: the server's stop
 * descriptor, the client socket, and a wake pipe registered with the ticker. Client bytes pass
 * through the message reader into handle(), which updates the view. After every wake-up,
 * sendUpdateIfDue() asks the view for an update against the ticker's latest frame, with
 * unchangedFrame_ shared between the two so the same frame is not composed again for nothing.
 */
#include "tools/demo/ClientSession.h"

#include "tests/fakeserver/RfbWire.h"
#include "tools/demo/DemoScene.h"
#include "tools/demo/Log.h"
#include "tools/demo/Palette.h"
#include "tools/demo/VncAuth.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace demo {

namespace {

// A viewer gets this long for each step of the handshake.
constexpr int kHandshakeTimeoutMs = 30000;
constexpr size_t kVersionLength = 12; // "RFB 003.008\n"

// The minor version the session speaks for the client's ProtocolVersion line: 3.3 for 3.3 to 3.6
// (3.5 is an old misprint of 3.3), 3.7, and 3.8 for 3.8 and anything later of major version 3.
int agreedMinorVersion(const std::array<uint8_t, kVersionLength>& line) {
    // Parses three decimal digits starting at `from`, giving -1 if any is not a digit; for "RFB
    // 003.007\n", position 4 gives major 3 and position 8 gives minor 7.
    const std::string text(line.begin(), line.end());
    const auto digits = [&](size_t from) {
        int value = 0;
        for (size_t i = from; i < from + 3; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // Positions 4 to 6 and 8 to 10 lie inside the 12 bytes whatever the line holds, so both
    // numbers are parsed before the shape is checked.
    const int major = digits(4), minor = digits(8);
    if (text.compare(0, 4, "RFB ") != 0 || text[7] != '.' || text[11] != '\n' || major < 0 || minor < 0)
        throw SessionEnded("not an RFB viewer (its version line was not \"RFB xxx.yyy\")");
    // Any other major version, or a minor below 3, ends the session here; for example, 4.0 and 3.2
    // are both refused.
    if (major != 3 || minor < 3)
        throw SessionEnded("unsupported RFB version " + std::to_string(major) + "." + std::to_string(minor));
    // For example, 3.5 and 3.6 become 3, 3.7 stays 7, and 3.9 or 3.889 become 8.
    return minor >= 8 ? 8 : minor == 7 ? 7 : 3;
}

// Both ends are made non-blocking, so the drain loop in serve stops with EAGAIN once the pipe is
// empty, and a write into a full pipe returns at once instead of blocking.
void makeWakePipe(int* readEnd, int* writeEnd) {
    int fds[2];
    if (pipe(fds) != 0) throw SessionEnded(std::string("no wake-up pipe: ") + std::strerror(errno));
    for (int fd : fds)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    *readEnd = fds[0];
    *writeEnd = fds[1];
}

} // namespace

// socket_ owns fd from here on, while settings and ticker are held by reference and must outlive
// the session.
ClientSession::ClientSession(int fd, int id, std::string peer, const SessionSettings& settings,
                             SceneTicker& ticker, int stopFd)
    : socket_(fd, stopFd), stopFd_(stopFd), id_(id), peer_(std::move(peer)), settings_(settings),
      ticker_(ticker) {}

// The pipe exists only once serve() has started; it is unsubscribed before being closed, so the
// ticker is not left holding a closed descriptor number.
ClientSession::~ClientSession() {
    if (wakeWrite_ >= 0) {
        ticker_.unsubscribe(wakeWrite_);
        close(wakeWrite_);
        close(wakeRead_);
    }
}

// SessionEnded derives from std::runtime_error, so it is caught before std::exception to keep its
// message free of the "internal error" prefix.
void ClientSession::run() {
    logLine("client " + std::to_string(id_) + " connected from " + peer_);
    std::string reason;
    try {
        handshake();
        // Switches summary() from the handshake text to the statistics; serve() only ever ends by
        // throwing.
        initialised_ = true;
        serve();
    } catch (const SessionEnded& e) {
        reason = e.what();
    } catch (const ProtocolError& e) {
        reason = std::string("bad message from the viewer: ") + e.what();
    } catch (const std::exception& e) {
        reason = std::string("internal error: ") + e.what();
    }
    logLine("client " + std::to_string(id_) + " disconnected (" + reason + ")" + summary());
}

// Produces, for example, ": RFB 3.8, 12 updates; rectangles: 1 CopyRect, 30 Hextile, 0 RRE, 2
// Raw".
std::string ClientSession::summary() const {
    if (!initialised_) return " during the handshake";
    const UpdateStats& s = view_.stats();
    return ": RFB 3." + std::to_string(minorVersion_) + ", " + std::to_string(s.updates) +
           " updates; rectangles: " + std::to_string(s.copyRect) + " CopyRect, " + std::to_string(s.hextile) +
           " Hextile, " + std::to_string(s.rre) + " RRE, " + std::to_string(s.raw) + " Raw";
}

void ClientSession::handshake() {
    // The server always offers 3.8 and then speaks whatever lower minor version the viewer answers
    // with.
    socket_.writeAll(fakerfb::greeting(3, 8));
    std::array<uint8_t, kVersionLength> version{};
    socket_.readExact(version, kHandshakeTimeoutMs);
    minorVersion_ = agreedMinorVersion(version);

    // Exactly one security type is offered: VNC authentication when a password is configured, None
    // otherwise.
    const uint8_t type = settings_.password ? fakerfb::kSecurityVncAuth : fakerfb::kSecurityNone;
    if (minorVersion_ == 3) {
        // 3.3: the server decides and the client has no say.
        socket_.writeAll(fakerfb::securityType33(type));
    } else {
        socket_.writeAll(fakerfb::securityTypes({type}));
        uint8_t chosen = 0;
        socket_.readExact({&chosen, 1}, kHandshakeTimeoutMs);
        // Any other choice is refused, and only 3.8 sends a reason before the connection closes.
        if (chosen != type) {
            if (minorVersion_ >= 8)
                socket_.writeAll(fakerfb::securityResultWithReason(1, "Security type not offered"));
            throw SessionEnded("viewer chose security type " + std::to_string(chosen) +
                               ", which was not offered");
        }
    }
    authenticate(type);

    uint8_t shared = 0; // every client shares the one desktop, whatever it asks for
    // The ClientInit byte still has to be read so that the stream stays in step before ServerInit
    // goes out.
    socket_.readExact({&shared, 1}, kHandshakeTimeoutMs);
    // Announces the default-constructed pixel format, which is also the format ClientView keeps
    // until SetPixelFormat arrives.
    socket_.writeAll(fakerfb::serverInit(
        {uint16_t(kDesktopWidth), uint16_t(kDesktopHeight), fakerfb::PixelFormat{}, kDesktopName, {}}));
}

void ClientSession::authenticate(uint8_t securityType) {
    if (securityType == fakerfb::kSecurityNone) {
        // Only 3.8 confirms None with a SecurityResult.
        if (minorVersion_ >= 8) socket_.writeAll(fakerfb::securityResult(0));
        return;
    }
    // A new challenge is drawn each time, and the password dereference holds because type is
    // VncAuth only when settings_.password is set.
    const VncChallenge challenge = randomChallenge();
    socket_.writeAll(fakerfb::vncAuthChallenge(challenge));
    VncChallenge response{};
    socket_.readExact(response, kHandshakeTimeoutMs);
    if (responseMatches(challenge, response, *settings_.password)) {
        socket_.writeAll(fakerfb::securityResult(0));
        return;
    }
    // Only 3.8 carries a reason; earlier versions just close.
    socket_.writeAll(minorVersion_ >= 8 ? fakerfb::securityResultWithReason(1, "Authentication failed")
                                        : fakerfb::securityResult(1));
    throw SessionEnded("authentication failed");
}

ClientSession::Readiness ClientSession::waitForInputOrFrame() {
    for (;;) {
        // The stop descriptor is checked first, so a stop wins even when input or a frame is ready
        // at the same moment.
        pollfd fds[3] = {{stopFd_, POLLIN, 0}, {socket_.fd(), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw SessionEnded(std::string("poll: ") + std::strerror(errno));
        }
        if (fds[0].revents) throw SessionEnded("server stopping");
        // An error or hang-up on the socket counts as input: the read reports it.
        const Readiness ready{fds[1].revents != 0, fds[2].revents != 0};
        // A wake-up with no events on the socket or the pipe just waits again.
        if (ready.input || ready.newFrame) return ready;
    }
}

void ClientSession::serve() {
    // The pipe and the ticker subscription only begin once the handshake has succeeded.
    makeWakePipe(&wakeRead_, &wakeWrite_);
    ticker_.subscribe(wakeWrite_);
    // The buffer serves as the socket read buffer and as scratch space for draining the pipe;
    // whatever the drain reads is never looked at.
    std::array<uint8_t, 64 * 1024> buffer{};
    for (;;) {
        const Readiness ready = waitForInputOrFrame();
        if (ready.newFrame) {
            // Several ticks may have written; one look at the latest frame covers them all.
            while (read(wakeRead_, buffer.data(), buffer.size()) > 0) {
            }
        }
        if (ready.input) {
            const size_t got = socket_.readAvailable(buffer);
            reader_.feed(buffer.data(), got);
            // Every complete message is handled before the update check, so a burst of requests
            // leads to at most one update.
            while (const std::optional<ClientMessage> msg = reader_.next())
                handle(*msg);
        }
        // Runs after every wake-up, so a request that arrives with no new frame can still be
        // answered from the latest one.
        sendUpdateIfDue();
    }
}

// Every message that reaches the end clears unchangedFrame_, including types not matched here, so
// the next check composes again even on the same frame.
void ClientSession::handle(const ClientMessage& msg) {
    if (const auto* m = std::get_if<SetPixelFormatMsg>(&msg)) {
        const std::string why = unsupportedPixelFormat(m->format);
        // An unsupported format ends the session before the view is touched.
        if (!why.empty()) throw SessionEnded("viewer asked for " + why);
        view_.setPixelFormat(m->format);
        // In colour-map mode the palette is sent right after the format change, before any update
        // drawn with it.
        if (view_.colourMap()) socket_.writeAll(fakerfb::setColourMapEntries(0, demoPalette().entries()));
    } else if (const auto* m = std::get_if<SetEncodingsMsg>(&msg)) {
        view_.setEncodings(encodingChoiceFrom(m->encodings));
        return; // the encodings change how the next update looks, not whether one is due
    } else if (const auto* m = std::get_if<UpdateRequestMsg>(&msg)) {
        view_.request(*m);
        // An incremental request on an unchanged frame cannot produce anything new, so the mark
        // stays; a non-incremental one forces tiles and falls through to clear it.
        if (m->incremental) return;
    } else if (const auto* m = std::get_if<PointerEventMsg>(&msg)) {
        view_.setPointer(m->x, m->y);
    }
    unchangedFrame_.reset();
}

// For example, if frame 41 composes to nothing, unchangedFrame_ becomes 41; later checks on frame
// 41 return at once until frame 42 arrives or handle() clears the mark.
void ClientSession::sendUpdateIfDue() {
    if (!view_.wantsUpdate()) return;
    const std::shared_ptr<const SceneFrame> frame = ticker_.latest();
    if (unchangedFrame_ == frame->number()) return;
    // When no update comes back, the request stays pending in the view.
    if (const std::optional<fakerfb::Bytes> update = view_.composeUpdate(*frame)) {
        socket_.writeAll(*update);
        unchangedFrame_.reset();
    } else {
        unchangedFrame_ = frame->number();
    }
}

} // namespace demo
