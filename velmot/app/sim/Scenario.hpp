#pragma once

#include "velmot/platform/Error.hpp"
#include "velmot/platform/Permissions.hpp"
#include "velmot/platform/sim/SimApps.hpp"
#include "velmot/platform/sim/SimAudio.hpp"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmot::platform::sim {

class AppPlatform;

// The simulated machine `velmot` runs on, as <simdir>/scenario.json sets it up: the permissions
// granted, the applications (which one is in front, its focused text field), the input devices,
// an audio file the microphone hears, and what the Fn key is set to do. Keys it does not know are left for other readers, which
// find the parsed file and its folder here. Without a file the machine is the default one: every
// permission granted, one built-in microphone hearing silence, a plain-text editor in front with
// an empty document.
class Scenario {
public:
    // A scenario that cannot be carried out; what() is one line that says why.
    class Refused : public Error {
    public:
        explicit Refused(std::string why);
    };

    struct Permissions {
        std::optional<bool> accessibility;
        std::optional<HidAccess> inputMonitoring;
        std::optional<MicAuth> microphone;
    };
    struct App {
        std::string name;
        std::string bundleId;
        int32_t pid = 0;
        std::string window = "Untitled";
        std::string text; // what its focused field holds
        bool editable = true;
        bool frontmost = false;
    };
    struct Device {
        std::string name;
        std::string uid;
        uint32_t transport = 0;
        double sampleRate = 48000;
        uint32_t channels = 1;
        bool isDefault = false;
        std::optional<std::filesystem::path> audio; // the file it hears; nothing: a quiet room
    };

    // <simdir>/scenario.json
    static std::filesystem::path path();
    // The file at `file`, or nothing when there is none. Throws Refused for a file that does not
    // read (a link to nothing included) or does not describe a machine.
    static std::optional<Scenario> load(const std::filesystem::path& file);
    // `text` as a scenario whose relative paths are taken from `folder`. Throws Refused.
    static Scenario parse(std::string_view text, std::filesystem::path folder);

    // The default machine.
    Scenario();

    // Sets the machine up. Throws Refused when a part of it cannot be made (an audio file that
    // does not decode: the line names the file read and the key). A microphone without the
    // process's access hears silence. Needs the app's platform (ScenarioMachine.cpp).
    void apply(AppPlatform& machine) const;

    // A key no reader of the scenario knows, and where it stands.
    struct UnknownKey {
        std::string key;
        std::string in; // "" at the top level; "permissions", "app 2", "device 1" or "engine"
        std::string kind; // "" at the top level; "permissions", "an app", "a device" or "engine"
        bool operator==(const UnknownKey&) const = default;
    };
    // The keys no reader of the scenario knows, at the top level and inside its objects
    // (permissions, each app, each device, engine), each object's sorted.
    std::vector<UnknownKey> unknownKeys() const;
    // The one line that names them, for standard error: the file, the first ten keys (each cut in
    // the middle when long) with their places, how many more, and the keys known where they stand.
    static std::string warning(const std::filesystem::path& file, const std::vector<UnknownKey>& unknown);
    // `text` at most `most` bytes long, its middle cut out for "..." (never inside a character),
    // so that a long name in a line keeps its start and its end.
    static std::string shortened(std::string_view text, size_t most);
    // How much of a path, and of a reason, a refusal shows.
    static constexpr size_t kShownPath = 80;
    static constexpr size_t kShownReason = 160;
    // How much of a key's or a name's quoted text a line shows.
    static constexpr size_t kShownKey = 60;
    // A name as a line shows it: quoted, ASCII, its middle cut out when long.
    static std::string quoted(const std::string& name);
    // Writes that line to `err` when there are such keys; this scenario was read from `file`.
    void warnOfUnknownKeys(const std::filesystem::path& file, std::ostream& err) const;
    // The focused element of an app: a text area holding `text`, or, not editable, static text
    // (what a person selects on a web page) that takes no typing.
    static SimElement field(const std::string& text, bool editable);
    // What the microphone plays: the file when the process has microphone access, else silence.
    static SimAudio::Source heard(const std::filesystem::path& file, MicAuth access,
        std::shared_ptr<const std::vector<float>> decoded = {});

    const nlohmann::json& root() const { return root_; }
    const std::filesystem::path& folder() const { return folder_; }
    const Permissions& permissions() const { return permissions_; }
    const std::vector<App>& apps() const { return apps_; }
    const std::vector<Device>& devices() const { return devices_; }
    const std::optional<std::filesystem::path>& microphone() const { return microphone_; }
    // Whether setting the machine up reads an audio file (the microphone's or a device's), and so
    // can be refused.
    bool hearsAudio() const;
    // "Press 🌐 key to": 0 Do Nothing, 1 Change Input Source, 2 Show Emoji & Symbols, 3 Start
    // Dictation; nothing leaves the system's setting unset.
    const std::optional<int64_t>& fnKey() const { return fnKey_; }
    // The system's appearance, as chosen in its settings: dark or light; nothing leaves it light.
    const std::optional<bool>& darkAppearance() const { return darkAppearance_; }

    static constexpr int32_t kEditorPid = 700;

private:
    nlohmann::json root_ = nlohmann::json::object();
    std::filesystem::path file_; // what load() read; nothing for parse()
    std::filesystem::path folder_;
    Permissions permissions_;
    std::vector<App> apps_;
    std::vector<Device> devices_;
    std::optional<std::filesystem::path> microphone_;
    std::optional<int64_t> fnKey_;
    std::optional<bool> darkAppearance_;
};

} // namespace velmot::platform::sim
