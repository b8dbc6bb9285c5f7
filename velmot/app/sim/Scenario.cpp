/*
 * Turns a JSON description of a simulated machine into a checked Scenario, or refuses it with a
 * one-line reason. Loading reads the file and hands its bytes to the parser, which starts from the
 * default machine and overrides what the file mentions, checking type, range and uniqueness as it
 * goes. Small helpers convert single values and throw with the key and its place in the message.
 * The parsed JSON is kept whole, so unknown keys can be looked up afterwards against the key
 * tables and reported as a warning instead of a refusal. The last functions build the simulated
 * text field and microphone source.
 */
#include "velmot/app/sim/Scenario.hpp"

#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Shortened.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <unicode/unistr.h>
#include <ostream>
#include <span>

namespace velmot::platform::sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The limit is inclusive. The refusal in list() spells the number out, so the two must change
// together.
constexpr size_t kMostEntries = 64;
// Every top-level key a reader of the scenario knows: this file's, the person's and the engines'.
constexpr std::string_view kKeys[] = { "permissions", "apps", "devices", "microphone", "person", "engine", "fnKey",
    "appearance" };
// The keys of the objects inside, by the kind of object.
constexpr std::string_view kPermissionKeys[] = { "accessibility", "inputMonitoring", "microphone" };
// A key that parse() reads from an entry has to stand in its list here too; otherwise the scenario
// would use it and still warn that it is unknown.
constexpr std::string_view kAppKeys[] = { "name", "bundleId", "window", "text", "editable", "frontmost" };
constexpr std::string_view kDeviceKeys[] = { "name", "uid", "transport", "sampleRate", "channels", "default", "audio" };
// parse() reads neither of these; they are listed so that the warning does not name them.
constexpr std::string_view kEngineKeys[] = { "hears", "installed" };
// How many unknown keys the warning names before it counts the rest.
constexpr size_t kNamedKeys = 10;

// Pairs one kind of object with its known keys. The kind is copied into each UnknownKey and
// matched again in warning(), so two tables must not share one.
struct KeyTable {
    std::string_view kind; // as the warning's list of known keys names the object
    std::span<const std::string_view> keys;
};
constexpr KeyTable kTopLevel { "", kKeys };
constexpr KeyTable kPermissions { "permissions", kPermissionKeys };
constexpr KeyTable kApp { "an app", kAppKeys };
constexpr KeyTable kDevice { "a device", kDeviceKeys };
constexpr KeyTable kEngine { "engine", kEngineKeys };
// The order here is the order in which the warning lists the known keys.
constexpr const KeyTable* kTables[] = { &kTopLevel, &kPermissions, &kApp, &kDevice, &kEngine };

bool knows(const KeyTable& table, const std::string& key)
{
    return std::find(table.keys.begin(), table.keys.end(), key) != table.keys.end();
}

// The values of "fnKey", as the system's setting orders them.
constexpr std::string_view kFnKeyValues[] = { "doNothing", "changeInputSource", "showEmojiAndSymbols", "startDictation" };

// Null means the key is absent. A key written with the value null still yields a pointer, so the
// caller's type check refuses it. The pointer leads into `object` and is good only while that
// stays in place.
const json* member(const json& object, std::string_view key)
{
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

[[noreturn]] void refuse(const std::string& why) { throw Scenario::Refused(why); }

// Every refusal names its key as the file writes it, then where it stands: `"sampleRate" of
// device "Desk Mic": …`, `"microphone": …`.
std::string key(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The key `name` of the list entry of `kind` called `called` (its number when it has no name yet).
std::string keyOf(std::string_view name, std::string_view kind, const std::string& called)
{
    return key(name) + " of " + std::string(kind) + " " + called;
}

[[noreturn]] void refuseAt(const std::string& where, std::string_view reason) { refuse(where + ": " + std::string(reason)); }

// Nothing is converted: 1 and "true" are refused like other values that are not JSON booleans.
bool boolean(const json& value, const std::string& where)
{
    if (!value.is_boolean())
        refuseAt(where, "must be true or false");
    return value.get<bool>();
}

std::string text(const json& value, const std::string& where)
{
    if (!value.is_string())
        refuseAt(where, "must be a string");
    return value.get<std::string>();
}

// A permission's state. Every key takes true/false and each word any of the system's three
// permissions uses, so a file need not know which word belongs to which.
enum class Grant { granted, denied, unknown, restricted };

// Words are matched exactly, including case, so "Granted" is refused. The final refuseAt() does
// not return, which is why no value follows it.
Grant grant(const json& value, const std::string& where)
{
    if (value.is_boolean())
        return value.get<bool>() ? Grant::granted : Grant::denied;
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (name == "granted" || name == "authorized")
            return Grant::granted;
        if (name == "denied")
            return Grant::denied;
        if (name == "unknown" || name == "notDetermined")
            return Grant::unknown;
        if (name == "restricted")
            return Grant::restricted;
    }
    refuseAt(where, "must be true, false, granted, authorized, denied, unknown, notDetermined or restricted");
}

// Input monitoring is given no separate restricted state here, so restricted becomes denied.
HidAccess inputMonitoring(Grant state)
{
    switch (state) {
    case Grant::granted:
        return HidAccess::granted;
    case Grant::unknown:
        return HidAccess::unknown;
    case Grant::denied:
    case Grant::restricted:
        break;
    }
    return HidAccess::denied;
}

// Unlike input monitoring, the microphone keeps the four states apart.
MicAuth microphoneAccess(Grant state)
{
    switch (state) {
    case Grant::granted:
        return MicAuth::authorized;
    case Grant::unknown:
        return MicAuth::notDetermined;
    case Grant::restricted:
        return MicAuth::restricted;
    case Grant::denied:
        break;
    }
    return MicAuth::denied;
}

uint32_t transport(const std::string& name, const std::string& where)
{
    if (name == "builtIn")
        return Transport::builtIn;
    if (name == "usb")
        return Transport::usb;
    if (name == "bluetooth")
        return Transport::bluetooth;
    if (name == "bluetoothLE")
        return Transport::bluetoothLE;
    if (name == "virtual")
        return Transport::virtualDevice;
    refuseAt(where, "must be builtIn, usb, bluetooth, bluetoothLE or virtual");
}

// Checks and passes the same value through, so the returned reference lives as long as the
// caller's JSON.
const json& list(const json& value, const std::string& where)
{
    if (!value.is_array())
        refuseAt(where, "must be a list");
    if (value.size() > kMostEntries)
        refuseAt(where, "holds more than 64 entries");
    return value;
}

// Converts UTF-8 to UTF-16. The length counts UTF-16 units, not characters: an emoji outside the
// basic plane takes two. It is passed explicitly because the buffer need not end in a null.
std::u16string icuText(const std::string& text)
{
    auto units = icu::UnicodeString::fromUTF8(text);
    return std::u16string(units.getBuffer(), static_cast<size_t>(units.length()));
}

// With the folder /sim, "a.wav" becomes /sim/a.wav while "/b.wav" stays as it is. Whether the file
// exists is not checked here.
fs::path relativeTo(const fs::path& folder, const std::string& file, const std::string& where)
{
    if (file.empty())
        refuseAt(where, "the name of an audio file is empty");
    fs::path path(file);
    return path.is_absolute() ? path : folder / path;
}

} // namespace

namespace {
// Each break character becomes one space, so "\r\n" leaves two and the length does not change.
std::string oneLine(std::string text)
{
    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}
} // namespace

// Reasons can carry file paths and other errors' texts, which may hold line breaks; replacing them
// here keeps the one-line promise for every refusal.
Scenario::Refused::Refused(std::string why)
    : Error(oneLine(std::move(why)))
{
}

fs::path Scenario::path() { return simStateFolder() / "scenario.json"; }

// parse() also begins with this editor, so a file without "apps" keeps it, while an empty "apps"
// list leaves no application.
Scenario::Scenario()
{
    App editor;
    editor.name = "Scribe";
    editor.bundleId = "com.example.scribe";
    editor.pid = kEditorPid;
    editor.window = "Notes.txt";
    editor.frontmost = true;
    apps_.push_back(editor);
}

std::optional<Scenario> Scenario::load(const fs::path& file)
{
    std::error_code error;
    // exists() follows links, so a dangling link looks missing too. read_symlink() tells them
    // apart: it succeeds on such a link and sets the error when there is no file at all.
    if (!fs::exists(file, error)) {
        // A link whose target is gone names a machine that cannot be read: the default one would
        // stand in for it without a word.
        auto target = fs::read_symlink(file, error);
        if (!error)
            refuse(shortened(file.string(), kShownPath) + ": cannot be read: it links to "
                + shortened(target.string(), kShownPath) + ", which does not exist");
        return std::nullopt;
    }
    // Read as a document: a FIFO cannot hold the start, a device or a huge file cannot fill memory.
    std::string bytes;
    try {
        bytes = PrivateFile::read(file, PrivateFile::Limit::document);
    } catch (const PosixError& failed) {
        refuse(shortened(file.string(), kShownPath) + ": cannot be read: "
            + PrivateFile::readFailure(failed, PrivateFile::Limit::document));
    }
    try {
        // The file's own folder becomes the base for relative audio paths, so a scenario can be
        // moved together with its recordings.
        auto scenario = parse(bytes, file.parent_path());
        scenario.file_ = file;
        return scenario;
    } catch (const Refused& refused) {
        // parse() does not know the file's name, so it is put in front here: "not JSON" becomes
        // the shortened path, a colon and "not JSON".
        refuse(shortened(file.string(), kShownPath) + ": " + refused.what());
    }
}

Scenario Scenario::parse(std::string_view input, fs::path folder)
{
    // Malformed input comes back as a discarded value, which has to be tested before the value is
    // used.
    auto root = parseJson(input);
    if (root.is_discarded())
        refuse("not JSON");
    if (!root.is_object())
        refuse("not a JSON object");

    // Starting from the default machine is what lets each key be optional.
    Scenario scenario;
    scenario.folder_ = std::move(folder);

    if (auto* permissions = member(root, "permissions")) {
        if (!permissions->is_object())
            refuseAt(key("permissions"), "must be an object");
        auto granted = [&](std::string_view name) { return key(name) + " of permissions"; };
        // Accessibility is a plain yes or no: denied, unknown and restricted are all stored as
        // false. A missing key leaves the optional empty, which differs from false.
        if (auto* value = member(*permissions, "accessibility"))
            scenario.permissions_.accessibility = grant(*value, granted("accessibility")) == Grant::granted;
        if (auto* value = member(*permissions, "inputMonitoring"))
            scenario.permissions_.inputMonitoring = inputMonitoring(grant(*value, granted("inputMonitoring")));
        if (auto* value = member(*permissions, "microphone"))
            scenario.permissions_.microphone = microphoneAccess(grant(*value, granted("microphone")));
    }

    if (auto* apps = member(root, "apps")) {
        // A given list replaces the default editor instead of adding to it.
        scenario.apps_.clear();
        int32_t nextPid = kEditorPid;
        bool front = false;
        const auto& entries = list(*apps, key("apps"));
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            const std::string numbered = "app " + std::to_string(i + 1);
            if (!entry.is_object())
                refuseAt(numbered + " of " + key("apps"), "must be an object");
            App app;
            // Process ids follow the list order from 700, so the third application gets 702.
            app.pid = nextPid++;
            // The name is read first because later messages use it; until then the entry goes by
            // its number, counted from 1. A missing name and an empty one meet the same refusal
            // below.
            if (auto* value = member(entry, "name"))
                app.name = text(*value, keyOf("name", "app", std::to_string(i + 1)));
            if (app.name.empty())
                refuseAt(numbered + " of " + key("apps"), "needs a \"name\"");
            const std::string called = quoted(app.name);
            if (auto* value = member(entry, "bundleId"))
                app.bundleId = text(*value, keyOf("bundleId", "app", called));
            if (auto* value = member(entry, "window"))
                app.window = text(*value, keyOf("window", "app", called));
            if (auto* value = member(entry, "text"))
                app.text = text(*value, keyOf("text", "app", called));
            if (auto* value = member(entry, "editable"))
                app.editable = boolean(*value, keyOf("editable", "app", called));
            if (auto* value = member(entry, "frontmost"))
                app.frontmost = boolean(*value, keyOf("frontmost", "app", called));
            // Tested before the flag is updated, so the first application marked frontmost passes
            // and a second is refused.
            if (app.frontmost && front)
                refuseAt(keyOf("frontmost", "app", called), "only one app can be in front");
            front = front || app.frontmost;
            scenario.apps_.push_back(std::move(app));
        }
        // With the check above, this leaves exactly one application in front whenever the list is
        // not empty.
        if (!front && !scenario.apps_.empty())
            scenario.apps_.front().frontmost = true;
    }

    if (auto* devices = member(root, "devices")) {
        // Tracks whether a default input was marked. Unlike the applications, no device is
        // promoted when none is.
        bool chosen = false;
        const auto& entries = list(*devices, key("devices"));
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            const std::string numbered = "device " + std::to_string(i + 1);
            if (!entry.is_object())
                refuseAt(numbered + " of " + key("devices"), "must be an object");
            Device device;
            // The struct's own initial transport is 0, so the built-in kind is set here for
            // devices that name none.
            device.transport = Transport::builtIn;
            if (auto* value = member(entry, "name"))
                device.name = text(*value, keyOf("name", "device", std::to_string(i + 1)));
            if (device.name.empty())
                refuseAt(numbered + " of " + key("devices"), "needs a \"name\"");
            const std::string called = quoted(device.name);
            auto at = [&](std::string_view name) { return keyOf(name, "device", called); };
            // The name stands in for a missing uid. Two devices both called "Desk Mic" with no uid
            // therefore clash in the uniqueness check below, and the second is refused.
            device.uid = device.name;
            if (auto* value = member(entry, "uid"))
                device.uid = text(*value, at("uid"));
            if (auto* value = member(entry, "transport"))
                device.transport = transport(text(*value, at("transport")), at("transport"));
            if (auto* value = member(entry, "sampleRate")) {
                // Both ends are allowed and fractions are accepted, so 44100.5 passes. The type
                // test comes first because get<double>() throws on a string.
                if (!value->is_number() || !(value->get<double>() >= 8000 && value->get<double>() <= 192000))
                    refuseAt(at("sampleRate"), "must be a number from 8000 to 192000");
                device.sampleRate = value->get<double>();
            }
            if (auto* value = member(entry, "channels")) {
                // The unsigned test turns away -1 and 2.0 before the conversion. Comparing in 64
                // bits matters: 4294967297 would become 1 if it were narrowed first.
                if (!value->is_number_unsigned() || value->get<uint64_t>() < 1 || value->get<uint64_t>() > 8)
                    refuseAt(at("channels"), "must be a whole number from 1 to 8");
                device.channels = static_cast<uint32_t>(value->get<uint64_t>());
            }
            if (auto* value = member(entry, "default"))
                device.isDefault = boolean(*value, at("default"));
            if (auto* value = member(entry, "audio"))
                device.audio = relativeTo(scenario.folder_, text(*value, at("audio")), at("audio"));
            if (device.isDefault && chosen)
                refuseAt(at("default"), "only one device can be the default input");
            chosen = chosen || device.isDefault;
            // Compared with the devices already accepted, before this one joins them, so the later
            // of two equal uids is the one refused.
            for (const auto& other : scenario.devices_)
                if (other.uid == device.uid)
                    refuseAt(at("uid"), "another device has the same uid");
            scenario.devices_.push_back(std::move(device));
        }
    }

    if (auto* value = member(root, "microphone"))
        scenario.microphone_ = relativeTo(scenario.folder_, text(*value, key("microphone")), key("microphone"));

    if (auto* value = member(root, "fnKey")) {
        // A value that is not a string takes the same end position as an unknown word, so one
        // check refuses both.
        auto found = value->is_string() ? std::find(std::begin(kFnKeyValues), std::end(kFnKeyValues), value->get<std::string>())
                                        : std::end(kFnKeyValues);
        if (found == std::end(kFnKeyValues))
            refuseAt(key("fnKey"), "must be doNothing, changeInputSource, showEmojiAndSymbols or startDictation");
        // The setting is the word's position in the table: "showEmojiAndSymbols" gives 2.
        // Reordering the table would change the stored numbers.
        scenario.fnKey_ = found - std::begin(kFnKeyValues);
    }

    if (auto* value = member(root, "appearance")) {
        if (!value->is_string() || (*value != "light" && *value != "dark"))
            refuseAt(key("appearance"), "must be light or dark");
        scenario.darkAppearance_ = *value == "dark";
    }

    // Moved last, because the pointers and references used above lead into this value. Parts not
    // interpreted here, such as "person" and "engine", stay available through root().
    scenario.root_ = std::move(root);
    return scenario;
}

// Results come in a fixed order: top level, permissions, applications, devices, engine. Within one
// object they are sorted because the JSON library keeps object keys in order. The inside of
// "person" is not examined.
std::vector<Scenario::UnknownKey> Scenario::unknownKeys() const
{
    std::vector<UnknownKey> unknown;
    auto look = [&](const json& object, const KeyTable& table, const std::string& in) {
        // parse() does not check the type of "engine", so something other than an object can
        // arrive here and is passed over.
        if (!object.is_object())
            return;
        for (const auto& [key, value] : object.items())
            if (!knows(table, key))
                unknown.push_back({ key, in, std::string(table.kind) });
    };
    auto each = [&](std::string_view list, const KeyTable& table, std::string_view one) {
        auto found = root_.find(list);
        if (found == root_.end() || !found->is_array())
            return;
        for (size_t i = 0; i < found->size(); ++i)
            look((*found)[i], table, fmt::format("{} {}", one, i + 1));
    };
    look(root_, kTopLevel, "");
    if (auto found = root_.find("permissions"); found != root_.end())
        look(*found, kPermissions, "permissions");
    each("apps", kApp, "app");
    each("devices", kDevice, "device");
    if (auto found = root_.find("engine"); found != root_.end())
        look(*found, kEngine, "engine");
    return unknown;
}

std::string Scenario::warning(const fs::path& file, const std::vector<UnknownKey>& unknown)
{
    std::string names;
    // With 12 unknown keys, ten are named and the line goes on with "and 2 more".
    for (size_t i = 0; i < unknown.size() && i < kNamedKeys; ++i) {
        const auto& key = unknown[i];
        names += (names.empty() ? "" : ", ")
            + shortened(json(key.key).dump(-1, ' ', true, json::error_handler_t::replace), kShownKey)
            + (key.in.empty() ? "" : " in " + key.in);
    }
    if (unknown.size() > kNamedKeys)
        names += fmt::format(" and {} more", unknown.size() - kNamedKeys);
    // The keys known where an unknown one stands, each kind once, in the file's own order of kinds.
    std::string known;
    for (const auto* table : kTables) {
        // Tables with no unknown key are skipped. A stray key in app 2 and another in app 5 share
        // the kind "an app", so the application keys are listed once. This looks at all unknown
        // keys, including those beyond the first ten.
        if (std::none_of(unknown.begin(), unknown.end(), [&](const UnknownKey& key) { return key.kind == table->kind; }))
            continue;
        std::string keys;
        for (auto key : table->keys)
            keys += (keys.empty() ? "" : ", ") + std::string(key);
        known += (known.empty() ? "" : "; ") + std::string(table->kind.empty() ? "known: " : "known in ")
            + std::string(table->kind) + (table->kind.empty() ? "" : ": ") + keys;
    }
    // The path is not escaped as the keys are, so a line break in it is removed here.
    return oneLine(fmt::format("{}: warning: unknown {} {} left alone ({})", shortened(file.string(), kShownPath),
        unknown.size() == 1 ? "key" : "keys", names, known));
}

std::string Scenario::quoted(const std::string& name)
{
    // The cut is made after quoting and escaping, so the limit applies to the text as shown,
    // quotes included.
    return shortened(json(name).dump(-1, ' ', true, json::error_handler_t::replace), kShownKey);
}

// Tests whether a path was given, not whether the file can be read or decoded.
bool Scenario::hearsAudio() const
{
    return microphone_ || std::any_of(devices_.begin(), devices_.end(), [](const Device& device) { return device.audio; });
}

std::string Scenario::shortened(std::string_view text, size_t most)
{
    // The namespace is spelled out because the plain name would find this member and call itself
    // without end.
    return velmot::shortened(text, most);
}

void Scenario::warnOfUnknownKeys(const fs::path& file, std::ostream& err) const
{
    if (auto unknown = unknownKeys(); !unknown.empty())
        err << warning(file, unknown) << '\n' << std::flush;
}

// An editable field keeps SimElement's own defaults apart from its text; the read-only kind must
// change role and both flags together.
SimElement Scenario::field(const std::string& text, bool editable)
{
    SimElement field;
    field.text = icuText(text);
    if (!editable) {
        field.role = "AXStaticText";
        field.editable = false;
        field.valueSettable = false;
    }
    return field;
}

SimAudio::Source Scenario::heard(const fs::path& file, MicAuth access, std::shared_ptr<const std::vector<float>> decoded)
{
    // Access that is undetermined, denied or restricted gives silence alike, and the file and
    // decoded samples are then ignored.
    if (access != MicAuth::authorized)
        return SimAudio::Zeros {};
    return SimAudio::AudioFile { file, std::move(decoded) };
}

} // namespace velmot::platform::sim
