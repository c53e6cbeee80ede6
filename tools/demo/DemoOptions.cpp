/*
 * Turns the demo server's arguments into DemoOptions and reads the password file those options may
 * name. parseDemoOptions makes one pass over the arguments and stops at the first --help or -h
 * (Help) or at the first bad argument (Error, with a reason and the usage line). It fills a local
 * copy and assigns *options only on Run. readPasswordFile is called separately and yields the
 * first line of the file, cut to kVncPasswordLength bytes.
 */
#include "tools/demo/DemoOptions.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

const char kUsageLine[] = "Usage: vornvnc-demo-server [--port P] [--password-file F]\n";

const char kHelpText[] =
    "\n"
    "A small VNC (RFB 3.3, 3.7, 3.8) server that shows a moving 1024 x 768 desktop, so that a viewer\n"
    "can be tried without a VNC server of one's own. It listens on 127.0.0.1 only.\n"
    "\n"
    "  --port P            TCP port to listen on (default 5900); if it is taken the server says so\n"
    "                      and exits with status 1\n"
    "  --password-file F   ask for VNC authentication; the password is the first line of F (plain\n"
    "                      text; only its first 8 characters count, as in every VNC server)\n"
    "  --help              show this text\n"
    "\n"
    "Each client is served in its own thread, up to 16 at once; all of them see the same desktop.\n"
    "The picture ticks 15 times a second: a text window that scrolls by CopyRect, a clock drawn\n"
    "with Hextile, a photo sent as Raw and moving shapes sent as RRE (each falls back to the best\n"
    "encoding the viewer offers). 32-bit, 16-bit and 8-bit true colour and the 8-bit colour map\n"
    "(6x6x6 cube plus greys) are served. A cross follows each viewer's own pointer.\n"
    "Keys, clicks and clipboard text are read and ignored.\n"
    "\n"
    "One line per client connecting and disconnecting goes to standard error. Ctrl+C (SIGINT) or\n"
    "SIGTERM stops the server.\n";

// Accepts plain decimal digits only (no sign, no spaces) and compares with max after every digit;
// *value is written only on success, so "70000" with max 65535 fails at its fifth digit.
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        if (v > max) return false;
    }
    *value = v;
    return true;
}

} // namespace

OptionsOutcome parseDemoOptions(const std::vector<std::string>& args, DemoOptions* options,
                                std::string* message) {
    // Each check can `return fail(...)`, giving the reason followed by the usage line.
    const auto fail = [&](const std::string& reason) {
        *message = reason + '\n' + kUsageLine;
        return OptionsOutcome::Error;
    };
    // Starts from the defaults (port 5900, no password file, no frame limit); when an option
    // repeats, its last value wins.
    DemoOptions result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Arguments after --help are not checked; a bad argument before it has already returned
        // Error.
        if (arg == "--help" || arg == "-h") {
            *message = std::string(kUsageLine) + kHelpText;
            return OptionsOutcome::Help;
        }
        // Every other option takes a value, either as the next argument or after '='.
        std::string name = arg, value;
        bool hasValue = false;
        // Only "--" arguments are split at '=', so "--port=5901" gives name "--port" and value
        // "5901", and "--port=" gives an empty value that fails below.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name != "--port" && name != "--password-file" && name != "--frames")
            return fail("unknown argument \"" + arg + "\"");
        if (!hasValue) {
            if (i + 1 >= args.size()) return fail(name + " needs a value");
            // The next argument is taken whatever it is, so "--password-file --port" names a file
            // called "--port".
            value = args[++i];
        }
        uint64_t number = 0;
        if (name == "--port") {
            // parseUnsigned accepts "0", so zero is refused here.
            if (!parseUnsigned(value, 65535, &number) || number == 0)
                return fail("--port needs a number from 1 to 65535, not \"" + value + "\"");
            result.port = uint16_t(number);
        } else if (name == "--password-file") {
            if (value.empty()) return fail("--password-file needs a file name");
            result.passwordFile = value;
        } else {
            if (!parseUnsigned(value, UINT64_MAX / 10, &number) || number == 0)
                return fail("--frames needs a positive number, not \"" + value + "\"");
            result.frameLimit = number;
        }
    }
    *options = result;
    return OptionsOutcome::Run;
}

// Opened in binary mode, so a CR before the LF stays in the line and is removed by hand below.
std::optional<std::string> readPasswordFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string line;
    // On an empty file getline reads nothing, and the empty check below reports it.
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        *error = "the first line of the password file " + path + " is empty";
        return std::nullopt;
    }
    // A first line "abcdefghij" becomes "abcdefgh".
    if (line.size() > kVncPasswordLength) line.resize(kVncPasswordLength);
    return line;
}
