#pragma once

#include "velmot/audio/AudioCapture.hpp"
#include "velmot/platform/Types.hpp"
#include "velmot/selftest/kit/Checks.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// The rules under rows the report shows as plain passes. The sections run on the live rules; a
// rule that broke (a test hands one in) shows as a failed row with both of its values.
namespace SectionRules {

    struct Audio {
        std::function<bool(const platform::StreamFormat&)> usableInput;
        // The share of the mic-check bar a level fills, from an empty bar.
        std::function<double(std::optional<float>)> meterFraction;
        std::function<std::optional<platform::AudioObjectId>(std::optional<platform::AudioObjectId> present,
            platform::AudioObjectId opening)>
            defaultToRestore;
        std::function<bool(std::string_view identity)> usesTimestamp;
        std::function<MicLevel::Value(float peak)> micLevel;
        std::function<bool(std::string_view name, uint32_t transport)> isHeadset;

        static Audio live();
    };
    void audioFormat(Checks& checks, const Audio& rules);

    // Throws the too-short error for a sample count the Parakeet engine refuses.
    using SampleCount = std::function<void(size_t count)>;
    void parakeetInput(Checks& checks, const SampleCount& validate);

    struct Relaunch {
        std::function<bool(std::string_view callback)> implements;
        std::function<std::optional<std::string>(std::string_view key, std::string_view text)> value;
        std::function<bool(const std::optional<std::string>& agent, platform::Pid pid,
            const std::optional<std::filesystem::path>& executable)>
            handsOver;

        static Relaunch live();
    };
    void updaterRelaunchOwnership(Checks& checks, const Relaunch& rules);

} // namespace SectionRules

} // namespace velmot
