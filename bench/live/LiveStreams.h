// The streams of the live bench: what a server sends a viewer, frame after frame, at 1920 x 1080 or
// 3840 x 2160.
//
//   desktop  the whole screen changes every frame: the bench desktop's variants (at 4K, four of them
//            side by side), one rectangle per frame in Raw, RRE or Hextile;
//   photo    the whole screen changes every frame: a pan across the bench landscape;
//   small    one 300 x 40 area changes every frame, as when typing, in Hextile;
//   idle     the first screen, then nothing: the server holds every later request.
// Frame 0 paints the whole screen; the frames after it repeat from frame 1 on for as long as a viewer
// asks.
#pragma once

#include "bench/content/BenchStreams.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornbench {

enum class LiveContent { Desktop, Photo, Small, Idle };

struct LiveStreamSpec {
    LiveContent content = LiveContent::Desktop;
    int32_t encoding = fakerfb::kEncodingHextile;
    int width = kScreenWidth;
    int height = kScreenHeight;

    // "1080p desktop hextile", "4k idle", ...
    std::string name() const;
    // Whether the frames after the first keep coming (every content but idle).
    bool plays() const { return content != LiveContent::Idle; }
};

// Parses a name as name() gives it, with or without spaces ("1080p-desktop-hextile" too).
std::optional<LiveStreamSpec> liveStreamFromName(const std::string& name);
// Every stream of the bench, in the order of its tables.
std::vector<LiveStreamSpec> allLiveStreams();

// The size of the area the small stream changes.
inline constexpr int kSmallWidth = 300;
inline constexpr int kSmallHeight = 40;

// The stream encoded in a true-colour format: frame 0, then the frames that repeat.
UpdateStream encodeLiveStream(const LiveStreamSpec& spec, const fakerfb::PixelFormat& pf);

} // namespace vornbench
