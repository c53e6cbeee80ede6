// The thread that moves the desktop on: every tick it draws a new frame (while any client watches),
// keeps the latest one for the clients and wakes every client that waits for a change.
#pragma once

#include "tools/demo/DemoScene.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace demo {

class SceneTicker {
  public:
    // Frame 0 is drawn at once, so that latest() always has a frame. With a frame limit the animation
    // stops after that many frames and onStopped is called from the ticking thread.
    SceneTicker(std::chrono::milliseconds period, std::optional<uint64_t> frameLimit,
                std::function<void(uint64_t frames)> onStopped);
    ~SceneTicker();
    SceneTicker(const SceneTicker&) = delete;
    SceneTicker& operator=(const SceneTicker&) = delete;

    void start();
    void stop();

    std::shared_ptr<const SceneFrame> latest() const;

    // A byte is written to `wakeFd` (non-blocking) after each new frame, until unsubscribed.
    void subscribe(int wakeFd);
    void unsubscribe(int wakeFd);

  private:
    void run();
    void publish(std::shared_ptr<const SceneFrame> frame);

    const std::chrono::milliseconds period_;
    const std::optional<uint64_t> frameLimit_;
    const std::function<void(uint64_t)> onStopped_;
    DemoScene scene_; // used by the ticking thread only, after the first frame

    mutable std::mutex mutex_;
    std::condition_variable stopWanted_;
    bool stopping_ = false;
    std::shared_ptr<const SceneFrame> latest_;
    std::vector<int> wakeFds_;
    std::thread thread_;
};

} // namespace demo
