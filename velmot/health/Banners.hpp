#pragma once

#include "velmot/platform/RunLoop.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmot {

// Banners waiting for a take's microphone to close. A value; used under Banners' lock.
struct BannerHold {
    struct Banner {
        std::string title;
        std::string body;
        std::optional<std::string> category;
        std::optional<std::string> id;
        bool operator==(const Banner&) const = default;
    };

    std::vector<Banner> held;
    // Uptime in seconds at which holding began; absent whenever nothing is held.
    std::optional<double> since;

    // True when the banner now waits; false when the caller must post it now.
    bool hold(const Banner& banner, bool micOpen, double now);
    // The poll's step: once the microphone closed, or 300 s after holding began, every held
    // banner in arrival order, and the hold is emptied; otherwise nothing.
    std::vector<Banner> release(bool micOpen, double now);
    void drop(const std::string& id);
};

// The banner hold and its poll: banners never interrupt a take. The poll runs on the main
// sequence every 0.5 s while banners are held and releases them once the microphone closed or
// 300 s after holding began.
class Banners {
public:
    using Post = std::function<void(const BannerHold::Banner&)>;
    static constexpr double kPollSeconds = 0.5;
    static constexpr double kLongestHold = 300;

    Banners(platform::RunLoop& loop, Post post);
    ~Banners();
    Banners(const Banners&) = delete;
    Banners& operator=(const Banners&) = delete;

    // [any thread] True when the banner was put on hold; false: the caller posts it now.
    bool wait(const BannerHold::Banner& banner);
    // [any thread] Drops every held banner with this id.
    void drop(const std::string& id);
    // [main] One turn of the poll: posts what is due, answers whether banners are still held.
    bool release();
    BannerHold snapshot() const;

    // Whether the capture is recording a take; called outside the lock.
    std::function<bool()> micOpen = [] { return false; };

private:
    void schedule();

    platform::RunLoop& loop_;
    Post post_;
    mutable std::mutex lock_;
    BannerHold hold_;
    platform::Cancelable poll_;
};

} // namespace velmot
