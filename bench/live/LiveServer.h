// The live bench's server: one RFB 3.8 session on 127.0.0.1, security None (or VeNCrypt's TLSNone,
// the session inside anonymous TLS), that answers the viewer's
// update requests with the frames of a stream, paced, and notes when the viewer's input arrives.
//
// Two threads per session: one reads the client's messages as soon as they arrive (so that the arrival
// time of a KeyEvent or PointerEvent is taken at once, also while a large frame is being sent), the
// other sends frames. Like a real server it answers all the requests that arrived while it was busy
// with one frame, and it starts a frame no sooner than one frame interval after the previous one: every
// viewer gets at most the same frame rate. After the last frame the stream starts again at frame 1; a
// stream that does not play (idle) holds every request after the first.
//
// A viewer that offers continuous updates gets them, as TigerVNC's server gives them: the offer is
// answered with EndOfContinuousUpdates, and once the viewer enables them every frame is followed by the
// next, paced as before, without a request (and an idle stream sends nothing more). The server sends no
// fences of its own, so a viewer sends none either.
#pragma once

#include "bench/content/BenchStreams.h"
#include "bench/replay/ServerSession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornbench {

class LiveServer {
  public:
    using Clock = std::chrono::steady_clock;
    using StreamFor = std::function<std::shared_ptr<const UpdateStream>(const fakerfb::PixelFormat&)>;

    struct Config {
        int width = 0;
        int height = 0;
        bool plays = true;
        std::chrono::nanoseconds frameInterval{0};
        StreamFor streamFor;
        // Encodings the client must announce before the first frame.
        std::vector<int32_t> required;
        // VeNCrypt's TLSNone runs the whole session through anonymous TLS.
        ServerSecurity security = ServerSecurity::Clear;
    };

    // Listens on the given port of 127.0.0.1, or on a free one.
    explicit LiveServer(int port = 0);
    ~LiveServer();

    int port() const;
    // Waits for one client in the background and serves it until it leaves or stop() is called.
    void start(const Config& config);
    // Ends the session and waits for its threads.
    void stop();

    uint64_t framesSent() const { return framesSent_; }
    // When each KeyEvent and PointerEvent arrived, in order.
    std::vector<Clock::time_point> inputArrivals() const;
    // Why the session ended early, or empty.
    std::string problem() const;

  private:
    void readLoop();
    void sendLoop();
    void fail(const std::string& why);

    std::unique_ptr<LoopbackListener> listener_;
    Config config_;
    std::thread reader_, sender_;
    std::atomic<bool> stopped_{false};
    std::atomic<uint64_t> framesSent_{0};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<ServerSession> session_;
    bool requested_ = false;
    bool ended_ = false;
    bool continuousAnswerDue_ = false; // the offer came; EndOfContinuousUpdates not sent yet
    bool continuousOffered_ = false;
    bool continuous_ = false;
    fakerfb::PixelFormat format_;
    std::vector<int32_t> announced_;
    std::vector<Clock::time_point> inputs_;
    std::string problem_;
};

} // namespace vornbench
