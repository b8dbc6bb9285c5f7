/*
 * Looks up devices by query in two fixed lists, so the result does not depend on the machine's
 * hardware. The rows go from exact uid and exact name to prefix and substring, and end with an
 * unknown query and a contest between two matches.
 */
#include "velmot/audio/AudioDevices.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

namespace {

using Device = AudioDevices::Device;

// Reduces a match to its name, and no match to an empty optional, so a row can compare plain
// names.
std::optional<std::string> found(std::string_view query, const std::vector<Device>& devices)
{
    auto device = AudioDevices::find(query, devices);
    return device ? std::optional(device->name) : std::nullopt;
}

} // namespace

void SelfTest::audioDevices(Checks& checks)
{
    checks.heading("AudioDevices.find");
    const std::vector<Device> a = {
        { 1, "BuiltInMicrophoneDevice", "MacBook Pro Microphone" },
        { 2, "BGMDevice", "Background Music" },
        { 3, "AppleUSBAudioEngine:X", "Yeti Stereo Microphone" },
    };
    // A longer name first, which only contains the query.
    const std::vector<Device> b = { { 1, "u1", "Studio Display Microphone" }, { 2, "u2", "Studio" } };
    using Name = std::optional<std::string>;
    // The query occurs in no device name, so only the uid can find it.
    checks.expect(found("BGMDevice", a), Name("Background Music"), "an exact uid matches");
    checks.expect(found("Yeti Stereo Microphone", a), Name("Yeti Stereo Microphone"), "an exact name matches");
    checks.expect(found("yeti", a), Name("Yeti Stereo Microphone"), "a name prefix matches, case-insensitively");
    checks.expect(found("Music", a), Name("Background Music"), "a substring matches when nothing better does");
    checks.expect(!found("nope", a).has_value(), true, "an unknown device is rejected, not guessed at");
    // "Studio Display Microphone" also starts with the query, so taking the first prefix match in
    // list order would give the wrong device.
    checks.expect(found("Studio", b), Name("Studio"), "an exact name beats an earlier device that only contains the query");
}

} // namespace velmot
