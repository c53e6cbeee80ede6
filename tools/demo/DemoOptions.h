// The command line of vornvnc-demo-server and the password file it may name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DemoOptions {
    uint16_t port = 5900;
    std::string passwordFile; // empty: no authentication
    // Not in the help: stop the animation after this many frames, so that tests see a still picture
    // that every client ends up with.
    std::optional<uint64_t> frameLimit;
};

enum class OptionsOutcome { Run, Help, Error };

// Fills *options from the arguments after the program name. On Help, *message is the help text; on
// Error, it is the reason followed by the usage line.
OptionsOutcome parseDemoOptions(const std::vector<std::string>& args, DemoOptions* options,
                                std::string* message);

// VNC authentication uses at most this many bytes of a password.
inline constexpr size_t kVncPasswordLength = 8;

// The first line of the file without its line end, cut to kVncPasswordLength bytes. Nothing, with the
// reason in *error, when the file cannot be read or its first line is empty.
std::optional<std::string> readPasswordFile(const std::string& path, std::string* error);
