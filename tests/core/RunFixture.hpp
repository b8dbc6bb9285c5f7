#pragma once

#include "velmot/core/Run.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "text/FileHelpers.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <unicode/unistr.h>

namespace velmot::test {

// A launch of `run` on the simulated machine: stand-ins for the login item and launchd, and a few
// input devices. Each test gets a fresh home.
class RunFixture : public ::testing::Test {
protected:
    struct Device {
        std::string uid, name;
    };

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
            .findInputDevice = [this](std::string_view query) { return findDevice(query); },
            .restoreBorrowedInput =
                [this](const std::filesystem::path& record) {
                    borrowedRecords_.push_back(record);
                    return borrowedMessage_;
                },
        }
    {
    }

    velmot::Run make(velmot::Run::Options options = {}) { return velmot::Run(std::move(options), system_, err_); }

    // The same system with another app location.
    velmot::Run::System withLocation(AppLocation& location)
    {
        const auto& s = system_;
        return { s.runLoop, s.bundle, s.defaults, s.process, s.fileSystem, s.agentLock, s.launch, location, s.workspace,
            s.findInputDevice, s.restoreBorrowedInput };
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

    // Case-blind: a uid, an exact name, a name prefix, a part of a name.
    std::optional<std::string> findDevice(std::string_view query) const
    {
        auto folded = [](std::string_view text) {
            std::string out;
            icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(out);
            return out;
        };
        if (query.empty())
            return std::nullopt;
        for (const auto& device : devices_)
            if (folded(device.uid) == folded(query) || folded(device.name).find(folded(query)) != std::string::npos)
                return device.uid;
        return std::nullopt;
    }

    platform::sim::SimEnvironment env_;
    platform::posix::AgentLock lock_;
    RecordingLaunchSupport launch_;
    AppLocation location_;
    std::vector<Device> devices_ {
        { "BuiltInMicrophoneDevice", "MacBook Pro Microphone" },
        { "AppleUSBAudioEngine:Blue:Yeti:1", "Yeti Stereo Microphone" },
    };
    std::optional<std::string> borrowedMessage_;
    std::vector<std::filesystem::path> borrowedRecords_;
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
