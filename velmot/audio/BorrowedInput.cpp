/*
 * Keeps a small JSON record on disk that names two input devices by uid, and uses it at launch to
 * move the default input from the borrowed device back to the earlier one. write() stores what
 * encoded() produces and clear() deletes it. restoreAfterCrash() reads the file, deletes it,
 * passes the text through decode() and only then asks the hardware, through the two callbacks in
 * Devices.
 */
#include "velmot/audio/BorrowedInput.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <nlohmann/json.hpp>

namespace velmot {

namespace {

constexpr std::string_view kDidNotRead = "a borrowed input's record did not read — the default input is left as it is";
constexpr std::string_view kChanged = "the default input changed since the last run borrowed it — left as it is";

// Looks at the path itself without following a link, so a dangling link counts as present and is
// cleared like any other record that did not read. A status that cannot be read counts as nothing
// there.
bool somethingAt(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

} // namespace

BorrowedInput::Devices BorrowedInput::Devices::system(platform::AudioHardware& hardware)
{
    // Both callbacks hold `hardware` by reference, so it must outlive the Devices returned here.
    return {
        [&hardware]() -> std::optional<std::string> {
            auto id = hardware.defaultInput();
            if (!id || *id == 0)
                return std::nullopt;
            auto name = hardware.name(*id);
            auto uid = hardware.uid(*id);
            if (!name || !uid)
                return std::nullopt;
            return *uid;
        },
        [&hardware](const std::string& uid) {
            // The uid is matched against the inputs present now, because the default is set by
            // device id. No match answers false.
            for (const auto& device : AudioDevices(hardware).inputs())
                if (device.uid == uid)
                    return hardware.setDefaultInput(device.id) == 0;
            return false;
        },
    };
}

std::filesystem::path BorrowedInput::recordPath()
{
    return platform::Environment::home() / "Library/Caches/velmot/borrowed-input.json";
}

std::string BorrowedInput::encoded() const
{
    nlohmann::ordered_json value;
    value["restore"] = restore;
    value["set"] = set;
    // Written as the platform's encoder writes it: slashes escaped (a '/' only occurs in strings).
    std::string text = value.dump();
    // "a/b" goes out as "a\/b", which a JSON parser reads back as "a/b".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

std::optional<BorrowedInput> BorrowedInput::decode(std::string_view text)
{
    auto value = platform::parseJson(text);
    if (!value.is_object())
        return std::nullopt;
    auto restore = value.find("restore");
    auto set = value.find("set");
    if (restore == value.end() || set == value.end() || !restore->is_string() || !set->is_string())
        return std::nullopt;
    return BorrowedInput { restore->get<std::string>(), set->get<std::string>() };
}

void BorrowedInput::write(const std::filesystem::path& path) const
{
    if (platform::StateWrites::stopped.load())
        return;
    try {
        PrivateFile::write(encoded(), path, PrivateFile::Access::processDefault);
    } catch (const std::exception&) {
        // Without the record there is only no crash recovery.
    }
}

void BorrowedInput::clear(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::optional<std::string> BorrowedInput::restoreAfterCrash(const std::filesystem::path& path, const Devices& devices)
{
    if (!somethingAt(path))
        return std::nullopt;
    std::string text;
    try {
        text = PrivateFile::read(path);
    } catch (const std::exception&) {
        clear(path);
        return std::string(kDidNotRead);
    }
    clear(path);
    auto record = decode(text);
    if (!record)
        return std::string(kDidNotRead);
    // With restore A and set B, A is put back only while B is still the default. If the default is
    // now C, or cannot be told, it stays.
    auto present = devices.currentUID();
    if (!present || *present != record->set)
        return std::string(kChanged);
    if (devices.makeDefault(record->restore))
        return "the last run ended with the default input borrowed — put back on " + record->restore;
    return "the default input from before the last run's borrow (" + record->restore + ") is not here — left on "
        + record->set;
}

} // namespace velmot
