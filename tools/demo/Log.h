// Log lines on standard error, whole even when several client threads write at once.
#pragma once

#include <string>

namespace demo {

// Writes "vornvnc-demo-server: " + text + a line feed.
void logLine(const std::string& text);

} // namespace demo
