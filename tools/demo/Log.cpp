/*
 * One mutex keeps each line whole, and every line is flushed as soon as it is written.
 */
#include "tools/demo/Log.h"

#include <cstdio>
#include <mutex>

namespace demo {

void logLine(const std::string& text) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "vornvnc-demo-server: %s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace demo
