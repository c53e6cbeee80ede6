// Input latency as the benches that run whole viewers measure it: an action on the viewer's X screen
// (a pointer move, a click), timed until its effect is seen (at the server, or on the viewer's screen).
#pragma once

#include "bench/viewer/ViewerScreen.h"

#include <functional>
#include <optional>
#include <vector>

namespace vornbench {

struct LatencyProbe {
    // Does the i-th action; returns when it went to the X server.
    std::function<Clock::time_point(int i)> act;
    // Waits for the i-th action's effect until the deadline; returns when it was seen, or nothing.
    std::function<std::optional<Clock::time_point>(int i, Clock::time_point deadline)> awaitEffect;
    // How long an effect may take before the sample is given up.
    Clock::duration patience = std::chrono::seconds(1);
};

// The latencies of `samples` actions in turn, in milliseconds; an effect that was not seen in time
// gives no figure. The actions are 25 to 45 ms apart (after the previous effect), at random but the
// same on every run: not in step with the viewer's passes, and further apart than xtigervncviewer's
// rate limit for pointer events (PointerEventInterval, 17 ms), which would otherwise hold them back.
std::vector<double> sampleLatencies(int samples, const LatencyProbe& probe);

} // namespace vornbench
