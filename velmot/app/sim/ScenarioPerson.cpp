#include "velmot/app/sim/ScenarioPerson.hpp"

#include "velmot/audio/FilePlayback.hpp"
#include "velmot/platform/EventTap.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/sim/SimAudio.hpp"
#include "velmot/platform/sim/SimKeyboard.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmot::platform::sim {

ScenarioPerson::ScenarioPerson(std::vector<PersonAct> acts, RunLoop& loop, SimKeyboard& keyboard, SimAudio& audio,
    std::function<void()> quit)
    : acts_(std::move(acts))
    , loop_(loop)
    , keyboard_(keyboard)
    , audio_(audio)
    , quit_(std::move(quit))
{
    audio_.setFilePlayback(audioFilePlayback());
    std::stable_sort(acts_.begin(), acts_.end(), [](const PersonAct& a, const PersonAct& b) { return a.at < b.at; });
    // The key monitor's tap is the one that hears modifier keys; a mouse-moved tap is not.
    auto isKeyTap = [](const TapInfo& tap) { return (tap.mask & eventMaskBit(EventType::flagsChanged)) != 0; };
    taps_ = keyboard_.whenTapRuns([this, isKeyTap](const TapInfo& tap) {
        if (!startedAt_ && isKeyTap(tap))
            start();
    });
    // Made late, it counts from now.
    for (const auto& tap : keyboard_.taps())
        if (!startedAt_ && tap.enabled && tap.attached && isKeyTap(tap))
            start();
}

ScenarioPerson::~ScenarioPerson()
{
    *alive_ = false;
    timer_.cancel();
}

void ScenarioPerson::start()
{
    startedAt_ = loop_.clock().uptime();
    // The monitor is still starting its tap: the first acts run once it is back on the loop.
    loop_.post([this, alive = alive_] {
        if (*alive)
            schedule();
    });
}

void ScenarioPerson::schedule()
{
    if (next_ >= acts_.size())
        return;
    Seconds at = acts_[next_].at;
    Seconds delay = std::max(*startedAt_ + at - loop_.clock().uptime(), Seconds::zero());
    timer_ = loop_.postDelayed(delay, ClockKind::uptime, [this, at, alive = alive_] {
        if (*alive)
            runDue(at);
    });
}

void ScenarioPerson::runDue(Seconds upTo)
{
    // The timer stands for every act up to its own time; later ones run too when their time has
    // passed meanwhile (a busy loop).
    auto alive = alive_;
    while (next_ < acts_.size()) {
        const PersonAct& act = acts_[next_];
        if (act.at > upTo && *startedAt_ + act.at > loop_.clock().uptime())
            break;
        ++next_;
        perform(act);
        if (!*alive)
            return;
    }
    schedule();
}

void ScenarioPerson::perform(const PersonAct& act)
{
    switch (act.verb) {
    case PersonAct::Verb::press:
        if (act.flag)
            keyboard_.press(act.keyCode, act.flag);
        else
            keyboard_.keyDown(act.keyCode);
        return;
    case PersonAct::Verb::release:
        if (act.flag)
            keyboard_.release(act.keyCode, act.flag);
        else
            keyboard_.keyUp(act.keyCode);
        return;
    case PersonAct::Verb::speak: {
        auto device = audio_.defaultInput();
        if (!device || *device == 0) {
            logStamped(fmt::format("scenario: {}: no default input device to speak into", act.label));
            return;
        }
        try {
            audio_.setSource(*device, SimAudio::AudioFile { act.audio });
            if (spoke_)
                spoke_();
        } catch (const std::exception& error) {
            logStamped(fmt::format("scenario: {}: {}", act.label, error.what()));
        }
        return;
    }
    case PersonAct::Verb::quit:
        if (quit_)
            quit_();
        return;
    }
}

} // namespace velmot::platform::sim
