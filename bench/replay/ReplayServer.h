// The replay server: one RFB 3.8 session on a loopback port, security None, a 1920 x 1080 desktop, and
// then a fixed, pre-encoded stream of FramebufferUpdates in the pixel format the client asked for.
//
// It answers every FramebufferUpdateRequest with the next frame of the stream, so each client gets
// its frames as fast as it asks for them and no faster, and all clients are measured the same way.
// Requests after the last frame go unanswered. The stream is looked up when the first request arrives,
// after the client's SetPixelFormat and SetEncodings; the client must have announced the stream's
// encodings.
#pragma once

#include "bench/content/BenchStreams.h"
#include "tests/fakeserver/RfbWire.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vornbench {

class LoopbackListener;

class ReplayServer {
  public:
    using StreamFor = std::function<std::shared_ptr<const UpdateStream>(const fakerfb::PixelFormat&)>;

    // Listens on 127.0.0.1 on a free port.
    ReplayServer();
    ~ReplayServer();
    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

    int port() const;

    // Serves one client to the end of its connection. `required` are the encodings the client must
    // announce. Returns an empty string on success, else what went wrong. stop() makes a wait for the
    // client's connection give up.
    std::string serveOne(const StreamFor& streamFor, const std::vector<int32_t>& required);
    void stop() { stopped_ = true; }

  private:
    std::unique_ptr<LoopbackListener> listener_;
    std::atomic<bool> stopped_{false};
};

} // namespace vornbench
