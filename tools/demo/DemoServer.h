// The listening side: binds 127.0.0.1, accepts clients and gives each a thread, and stops everything
// cleanly on SIGINT or SIGTERM.
#pragma once

#include "tools/demo/DemoOptions.h"

#include <optional>
#include <string>

namespace demo {

// Maximum number of clients served at once; more are turned away.
inline constexpr int kMaxClients = 16;

// Serves until stopped; returns the process exit status (1 when the port cannot be had).
int runDemoServer(const DemoOptions& options, std::optional<std::string> password);

} // namespace demo
