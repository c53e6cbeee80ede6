// Driving the viewer's engine against the demo server the way the viewer's frame thread does.
#pragma once

#include "engine/VNCProto.h"
#include "tests/demo/DemoServerProcess.h"
#include "tools/snapshot/UpdateCycle.h"

#include <functional>

// Runs the update cycle (a full request first when asked, incremental ones every 50 ms) until `done`
// holds; false when the engine fails or time runs out.
inline bool CycleUntil(TVNCProto& vnc, bool startWithFullRequest, const std::function<bool()>& done,
                       int timeoutMs = kWaitMs) {
    return RunUpdateCycle(vnc, startWithFullRequest, timeoutMs, done) == TCycleResult::Done;
}

// Asks for a full update and waits until it has been decoded.
inline bool FullUpdate(TVNCProto& vnc) {
    const qint64 before = vnc.FramesReceived();
    return CycleUntil(vnc, true, [&] { return vnc.FramesReceived() > before; });
}
