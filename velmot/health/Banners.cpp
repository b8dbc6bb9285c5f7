/*
 * Queues banners while a take is recorded and posts them later in arrival order. wait stores a
 * banner under the lock, and the one that starts a hold also starts the poll; each poll turn calls
 * release and schedules another turn while banners remain. micOpen and post_ are called with the
 * lock free, so they may call back into this class.
 */
#include "velmot/health/Banners.hpp"

#include <algorithm>

namespace velmot {

bool BannerHold::hold(const Banner& banner, bool micOpen, double now)
{
    // Once something is held, a later banner joins the queue even with the microphone closed, so
    // it cannot overtake the earlier ones.
    if (!micOpen && held.empty())
        return false;
    if (held.empty())
        since = now;
    held.push_back(banner);
    return true;
}

std::vector<BannerHold::Banner> BannerHold::release(bool micOpen, double now)
{
    // With the microphone open and a hold begun at 100 s, a turn at 399.5 s gives nothing and one
    // at 400 s gives everything.
    if (!since || (micOpen && now - *since < Banners::kLongestHold))
        return {};
    auto out = std::move(held);
    *this = {};
    return out;
}

void BannerHold::drop(const std::string& id)
{
    std::erase_if(held, [&](const Banner& banner) { return banner.id == id; });
    // The start time goes with the last banner, so the next hold gets its full 300 s.
    if (held.empty())
        since.reset();
}

Banners::Banners(platform::RunLoop& loop, Post post)
    : loop_(loop)
    , post_(std::move(post))
{
}

Banners::~Banners()
{
    std::lock_guard guard(lock_);
    poll_.cancel();
}

bool Banners::wait(const BannerHold::Banner& banner)
{
    bool open = micOpen();
    bool held = false;
    bool startsHold = false;
    {
        std::lock_guard guard(lock_);
        held = hold_.hold(banner, open, loop_.clock().uptime().count());
        startsHold = held && hold_.held.size() == 1;
    }
    if (startsHold)
        schedule();
    return held;
}

void Banners::drop(const std::string& id)
{
    std::lock_guard guard(lock_);
    hold_.drop(id);
}

BannerHold Banners::snapshot() const
{
    std::lock_guard guard(lock_);
    return hold_;
}

bool Banners::release()
{
    bool open = micOpen();
    std::vector<BannerHold::Banner> out;
    bool stillHeld = false;
    {
        std::lock_guard guard(lock_);
        out = hold_.release(open, loop_.clock().uptime().count());
        stillHeld = !hold_.held.empty();
    }
    for (const auto& banner : out)
        post_(banner);
    return stillHeld;
}

void Banners::schedule()
{
    // A banner that starts a hold starts a poll; a running poll goes on by itself.
    auto next = loop_.postDelayed(platform::Seconds(kPollSeconds), platform::ClockKind::uptime, [this] {
        if (release())
            schedule();
    });
    std::lock_guard guard(lock_);
    // Only one poll is needed: a hold that emptied and began again replaces the earlier one.
    poll_.cancel();
    poll_ = std::move(next);
}

} // namespace velmot
