#include "tools/demo/SceneTicker.h"

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace demo {

namespace {

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

} // namespace

SceneTicker::SceneTicker(std::chrono::milliseconds period, std::optional<uint64_t> frameLimit,
                         std::function<void(uint64_t)> onStopped)
    : period_(period), frameLimit_(frameLimit), onStopped_(std::move(onStopped)) {
    latest_ = scene_.render(0, localNow());
}

SceneTicker::~SceneTicker() {
    stop();
}

void SceneTicker::start() {
    thread_ = std::thread([this] { run(); });
}

void SceneTicker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopWanted_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const SceneFrame> SceneTicker::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void SceneTicker::subscribe(int wakeFd) {
    std::lock_guard lock(mutex_);
    wakeFds_.push_back(wakeFd);
}

void SceneTicker::unsubscribe(int wakeFd) {
    std::lock_guard lock(mutex_);
    wakeFds_.erase(std::remove(wakeFds_.begin(), wakeFds_.end(), wakeFd), wakeFds_.end());
}

void SceneTicker::run() {
    // Ticks keep to a fixed schedule, so drawing time does not slow the animation down.
    auto due = std::chrono::steady_clock::now();
    for (uint64_t number = 1;; ++number) {
        if (frameLimit_ && number >= *frameLimit_) {
            if (onStopped_) onStopped_(number);
            return;
        }
        due += period_;
        {
            std::unique_lock lock(mutex_);
            if (stopWanted_.wait_until(lock, due, [this] { return stopping_; })) return;
            // Nobody watches: save the drawing. A client that arrives starts from the last frame drawn
            // and has the current one a tick later.
            if (wakeFds_.empty()) continue;
        }
        publish(scene_.render(number, localNow()));
    }
}

void SceneTicker::publish(std::shared_ptr<const SceneFrame> frame) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(frame);
    const uint8_t byte = 1;
    for (int fd : wakeFds_) {
        // A full pipe already holds a wake-up; the client will look at the latest frame anyway.
        [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
    }
}

} // namespace demo
