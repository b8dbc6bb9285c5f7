#pragma once

#include "velmot/app/Run.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace velmot::test {

// A launch of `run` on the simulated machine: stand-ins for the login item and launchd, and a USB
// microphone beside the built-in one. Each test gets a fresh home.
class RunFixture : public ::testing::Test {
protected:
    RunFixture()
        : location_(env_.bundle(), env_.files())
        , system_ {
            .runLoop = env_.runLoop(),
            .bundle = env_.bundle(),
            .defaults = env_.defaults(),
            .process = env_.process(),
            .fileSystem = env_.files(),
            .agentLock = lock_,
            .launch = launch_,
            .appLocation = location_,
            .workspace = env_.workspace(),
            .audio = env_.audio(),
            .platform = env_.platform(),
        }
    {
        platform::sim::SimAudio::Device yeti;
        yeti.id = kYeti;
        yeti.uid = "AppleUSBAudioEngine:Blue:Yeti:1";
        yeti.name = "Yeti Stereo Microphone";
        yeti.transport = platform::Transport::usb;
        env_.audio().addDevice(yeti);
    }

    static constexpr platform::AudioObjectId kYeti = 60;

    velmot::Run make(velmot::Run::Options options = {}) { return velmot::Run(std::move(options), system_, err_); }

    // The same system with another app location.
    velmot::Run::System withLocation(AppLocation& location)
    {
        const auto& s = system_;
        return { s.runLoop, s.bundle, s.defaults, s.process, s.fileSystem, s.agentLock, s.launch, location, s.workspace,
            s.audio, s.platform, s.neighbours, s.out };
    }

    std::filesystem::path home() const { return env_.home(); }
    std::filesystem::path settingsFile() const { return home() / ".config/velmot/config.json"; }
    void settings(std::string_view text) { testing::writeFile(settingsFile(), text); }
    std::string err()
    {
        auto text = err_.str();
        err_.str({});
        return text;
    }

    platform::sim::SimEnvironment env_;
    platform::posix::AgentLock lock_;
    RecordingLaunchSupport launch_;
    AppLocation location_;
    std::ostringstream err_;
    velmot::Run::System system_;
};

// Runs `step` and answers the status it left with, or nothing when it returned.
template <class Step> std::optional<int> statusOf(Step&& step)
{
    try {
        step();
    } catch (const ExitCode& exit) {
        return exit.status();
    }
    return std::nullopt;
}

} // namespace velmot::test
