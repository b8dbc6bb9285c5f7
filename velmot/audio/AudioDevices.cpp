/*
 * Turns the audio hardware's raw property reads into a filtered list of microphones and picks the
 * one a take records from. The live queries fetch ids, names and transports, then hand them to
 * static rules that work only on their arguments. Capture choice goes through both halves: it
 * takes one snapshot of the inputs, adds the default input and lid state, and lets the choice rule
 * resolve the person's setting against that snapshot. No state is kept between calls, so they need
 * no order, but two calls in a row may see different hardware.
 */
#include "velmot/audio/AudioDevices.hpp"

#include <algorithm>
#include <numeric>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmot {

using platform::AudioObjectId;
namespace Transport = platform::Transport;

namespace {

constexpr std::string_view kPlumbingMarkers[] = {
    "CADefaultDeviceAggregate", "vorne-tap", "tamsel-tap", "quarvelin-tap", "velmot-tap",
};
// Must stay lowercase, since they are searched for in a name that has already been lowered.
constexpr std::string_view kHeadsetWords[] = { "airpods", "headphone", "headset", "earphone", "earbuds", "find my" };

std::string lowered(std::string_view text)
{
    auto units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps matching the same for every user; under a Turkish locale "I" would
    // lower to a dotless i and "AIRPODS" would no longer match.
    units.toLower(icu::Locale::getRoot());
    std::string out;
    units.toUTF8String(out);
    return out;
}

icu::UnicodeString folded(std::string_view text)
{
    auto units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    units.foldCase();
    return units;
}

bool isBluetooth(uint32_t transport) { return transport == Transport::bluetooth || transport == Transport::bluetoothLE; }

} // namespace

std::string_view AudioDevices::modeName(Choice::Mode mode)
{
    switch (mode) {
    case Choice::Mode::pinned:
        return "pinned";
    case Choice::Mode::fallback:
        return "fallback";
    case Choice::Mode::followingDefault:
        return "followingDefault";
    }
    // Reached only by a value outside the enum, since each case returns.
    return "";
}

std::vector<AudioDevices::Device> AudioDevices::inputs() const
{
    auto ids = hardware_.deviceIds();
    if (!ids)
        return {};
    std::vector<Device> devices;
    for (AudioObjectId id : *ids) {
        auto channels = hardware_.inputChannelsPerBuffer(id);
        // The sum runs over all buffers in 64 bits, so large counts cannot wrap to 0. Buffers {0,
        // 0} leave the device out, {0, 2} keep it.
        if (!channels || std::accumulate(channels->begin(), channels->end(), uint64_t { 0 }) < 1)
            continue;
        auto name = hardware_.name(id);
        auto uid = hardware_.uid(id);
        if (!name || !uid)
            continue;
        if (isPlumbing(*uid, *name))
            continue;
        devices.push_back({ id, *uid, *name });
    }
    return devices;
}

std::optional<AudioDevices::Device> AudioDevices::defaultInput() const
{
    auto id = hardware_.defaultInput();
    if (!id)
        return std::nullopt;
    // Searching the filtered list means a default that is a plumbing device, or has no readable
    // name, gives nothing.
    for (auto& device : inputs())
        if (device.id == *id)
            return device;
    return std::nullopt;
}

bool AudioDevices::isLidClosed() const
{
    auto state = hardware_.clamshellState();
    // The pointer is null when the state holds no bool, and the lid then counts as open.
    const bool* closed = state.get<bool>();
    return closed && *closed;
}

bool AudioDevices::outputIsHeadphones() const
{
    auto output = hardware_.defaultOutput();
    if (!output || *output == 0)
        return false;
    auto name = hardware_.name(*output);
    if (!name)
        return false;
    // The data source is asked before the name and transport, so a headphones source answers true
    // whatever the device is called.
    auto source = hardware_.outputDataSource(*output);
    if (source && *source == platform::kHeadphonesDataSource)
        return true;
    return isHeadset(*name, transportOf(*output));
}

uint32_t AudioDevices::transportOf(AudioObjectId device) const { return hardware_.transport(device).valueOr(0); }

std::optional<AudioDevices::Choice> AudioDevices::captureChoice(
    const std::optional<std::string>& preferredUID, const std::optional<std::string>& avoiding) const
{
    auto devices = inputs();
    std::optional<AudioObjectId> defaultId;
    // Id 0 means no device, so it is treated like a failed read.
    if (auto id = hardware_.defaultInput(); id && *id != 0)
        defaultId = *id;
    return choose(preferredUID, avoiding, defaultId, isLidClosed(), devices,
        [this](AudioObjectId id) { return transportOf(id); });
}

std::optional<AudioDevices::Device> AudioDevices::find(std::string_view query, const std::vector<Device>& devices)
{
    // Without this an empty query would match the first device, as every name starts with an empty
    // string.
    if (query.empty())
        return std::nullopt;
    std::string q = lowered(query);
    auto first = [&](auto matches) -> std::optional<Device> {
        for (const auto& device : devices)
            if (matches(device))
                return device;
        return std::nullopt;
    };
    if (auto device = first([&](const Device& d) { return lowered(d.uid) == q; }))
        return device;
    if (auto device = first([&](const Device& d) { return lowered(d.name) == q; }))
        return device;
    // Each pass covers the whole list before a looser one starts: "usb" picks "USB Audio" here
    // even when "My USB Mic" comes earlier.
    if (auto device = first([&](const Device& d) { return lowered(d.name).starts_with(q); }))
        return device;
    return first([&](const Device& d) { return lowered(d.name).find(q) != std::string::npos; });
}

bool AudioDevices::isHeadset(std::string_view name, uint32_t transport)
{
    if (isBluetooth(transport))
        return true;
    std::string lower = lowered(name);
    return std::any_of(std::begin(kHeadsetWords), std::end(kHeadsetWords),
        [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool AudioDevices::isPlumbing(std::string_view uid, std::string_view name)
{
    // One search covers both uid and name; no marker contains a space, so none can match across
    // the join.
    std::string text(uid);
    text += ' ';
    text += name;
    auto haystack = folded(text);
    return std::any_of(std::begin(kPlumbingMarkers), std::end(kPlumbingMarkers),
        [&](std::string_view marker) { return haystack.indexOf(folded(marker)) >= 0; });
}

std::optional<AudioDevices::Choice> AudioDevices::choose(const std::optional<std::string>& pinned,
    const std::optional<std::string>& avoiding, std::optional<AudioObjectId> defaultId, bool lidClosed,
    const std::vector<Device>& devices, const std::function<uint32_t(AudioObjectId)>& transportOf)
{
    using Mode = Choice::Mode;
    // Transports are read only when the rule comes to need them.
    auto builtIn = [&]() -> std::optional<Device> {
        for (const auto& device : devices)
            if (transportOf(device.id) == Transport::builtIn)
                return device;
        return std::nullopt;
    };

    // The avoided uid matters only in this branch. A pinned setting that matches no device falls
    // through to the default input rules.
    if (pinned) {
        if (auto device = find(*pinned, devices)) {
            if (!avoiding || device->uid != *avoiding || lidClosed)
                return Choice { *device, Mode::pinned };
            // When the pinned device is itself the built-in microphone, or there is none, the
            // avoided device is used after all.
            if (auto stand = builtIn(); stand && stand->uid != device->uid)
                return Choice { *stand, Mode::fallback };
            return Choice { *device, Mode::pinned };
        }
    }

    // These two are set together, so a present default guarantees a transport to dereference
    // below.
    std::optional<Device> systemDefault;
    std::optional<uint32_t> defaultTransport;
    if (defaultId) {
        for (const auto& device : devices)
            if (device.id == *defaultId) {
                systemDefault = device;
                defaultTransport = transportOf(device.id);
                break;
            }
    }
    if (systemDefault && *defaultTransport != Transport::virtualDevice
        && !isHeadset(systemDefault->name, *defaultTransport))
        return Choice { *systemDefault, Mode::followingDefault };
    // With a headset as default and the lid open, the built-in microphone records instead; with
    // the lid closed the headset is used by the next step.
    if (!lidClosed)
        if (auto stand = builtIn())
            return Choice { *stand, Mode::followingDefault };
    if (systemDefault && *defaultTransport != Transport::virtualDevice)
        return Choice { *systemDefault, Mode::followingDefault };
    // Reached with no listed default or a virtual one. The built-in microphone can still be picked
    // here with the lid closed; nothing is returned when every device is virtual.
    for (const auto& device : devices)
        if (transportOf(device.id) != Transport::virtualDevice)
            return Choice { device, Mode::followingDefault };
    return std::nullopt;
}

} // namespace velmot
