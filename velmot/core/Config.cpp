#include "velmot/core/Config.hpp"

#include "velmot/platform/BadCopies.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <unicode/timezone.h>
#include <vector>

namespace velmot::Config {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::FileFaults;
using platform::FileOp;

namespace {

constexpr std::string_view kVariable = "VELMOT_CONFIG";
// Levels of arrays and objects a settings file may nest. No setting needs more than two; the
// parser reads any depth without recursion, but copying, comparing and writing recurse, and the
// written form's indentation grows with the square of the depth (some 32 KB at this limit).
constexpr int kMaxDepth = 128;
constexpr size_t kBadCopiesKept = 3;

// The key of the last "not valid JSON" warning: path, a blank and the modification time.
std::mutex warnedLock;
std::string warned;

std::atomic<const platform::Clock*> clock { nullptr };

void writeStandardError(const std::string& line)
{
    // One call, so that a line from another thread never lands inside it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

enum class Presence { absent, present };

// A file counts as present unless looking it up says there is nothing there; a file that is
// there but cannot be looked at is never taken for a missing one (it would be written over).
Presence presence(const fs::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0)
        return Presence::present;
    return (errno == ENOENT || errno == ENOTDIR) ? Presence::absent : Presence::present;
}

std::string modificationKey(const fs::path& file)
{
    struct stat info {};
    std::string time = "0";
    if (::stat(file.c_str(), &info) == 0)
        time = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    return file.string() + " " + time;
}

void warnBroken(const fs::path& file)
{
    auto key = modificationKey(file);
    {
        std::lock_guard guard(warnedLock);
        if (warned == key)
            return;
        warned = key;
    }
    writeStandardError("warning: " + file.string() + " is not valid JSON — ignoring it\n");
}

bool isBlank(std::string_view bytes)
{
    return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

std::optional<std::string> readBytes(const fs::path& file)
{
    try {
        // The state files' cap: every setting reads the file again, so a link to a pseudo-file
        // must cost little each time.
        return PrivateFile::read(file, PrivateFile::Limit::state);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<std::string> readProblem(const fs::path& file)
{
    try {
        PrivateFile::read(file, PrivateFile::Limit::state);
    } catch (const PosixError& failure) {
        if (failure.code() == ENOENT || failure.code() == ENOTDIR)
            return std::nullopt;
        return PrivateFile::readFailure(failure, PrivateFile::Limit::state);
    } catch (const Error&) {
    }
    return std::nullopt;
}

std::optional<json> load(const fs::path& file)
{
    auto bytes = readBytes(file);
    if (!bytes)
        return std::nullopt;
    if (isBlank(*bytes))
        return json::object();
    auto parsed = platform::parseJson(*bytes);
    if (!parsed.is_discarded() && parsed.is_object())
        return parsed;
    warnBroken(file);
    return std::nullopt;
}

// Whether `value` nests arrays and objects more than `limit` levels deep; walks without recursion.
bool nestsDeeperThan(const json& value, int limit)
{
    std::vector<std::pair<const json*, int>> pending { { &value, 1 } };
    while (!pending.empty()) {
        auto [next, depth] = pending.back();
        pending.pop_back();
        if (!next->is_structured())
            continue;
        if (depth > limit)
            return true;
        for (const auto& member : *next)
            pending.emplace_back(&member, depth + 1);
    }
    return false;
}

// A value nested too deep to copy safely is no setting's value: it reads as absent.
std::optional<json> storedValue(std::string_view key)
{
    auto dictionary = load(path());
    if (!dictionary)
        return std::nullopt;
    auto found = dictionary->find(key);
    if (found == dictionary->end() || nestsDeeperThan(*found, kMaxDepth - 1))
        return std::nullopt;
    return *found;
}

std::chrono::system_clock::time_point now()
{
    auto* source = clock.load();
    return source ? source->wallNow() : std::chrono::system_clock::now();
}

std::unique_ptr<icu::TimeZone> localZone()
{
    auto* source = clock.load();
    return std::unique_ptr<icu::TimeZone>(source ? source->localZone().clone() : icu::TimeZone::createDefault());
}

// The uninstaller is removing the program's files: set and remove write nothing, throw nothing.
bool stopped() { return platform::StateWrites::stopped.load(); }

// Keeps one dated copy of a broken file per content; says nothing when no copy could be made.
// Once writes are stopped (uninstalled), no copy is made either.
void setAside(const fs::path& file)
{
    if (stopped())
        return;
    auto bytes = readBytes(file);
    if (!bytes)
        return;
    for (const auto& copy : platform::badCopies(file))
        if (readBytes(copy) == bytes)
            return;
    auto target = badCopy(file, now());
    std::error_code error;
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found)
        return;
    try {
        PrivateFile::write(*bytes, target);
    } catch (const std::exception&) {
        return;
    }
    writeStandardError("warning: kept a copy of the unreadable settings at " + target.string() + "\n");
    pruneBadCopies(file);
}

json current(const fs::path& file)
{
    if (presence(file) == Presence::absent)
        return json::object();
    if (auto dictionary = load(file)) {
        if (nestsDeeperThan(*dictionary, kMaxDepth))
            throw TooDeep(file);
        return std::move(*dictionary);
    }
    if (auto problem = readProblem(file))
        throw Unreadable(file, *problem);
    setAside(file);
    throw Unreadable(file);
}

// The settings path with every symbolic link on the way followed, so that a linked settings file
// stays a link and its target is replaced. A dangling link gives its target's path.
fs::path resolvedLinks(const fs::path& file)
{
    std::error_code error;
    fs::path resolved = fs::absolute(file, error);
    if (error)
        return file;
    for (int hops = 0; hops < 40; ++hops) {
        resolved = fs::weakly_canonical(resolved.parent_path(), error) / resolved.filename();
        if (error || !fs::is_symlink(fs::symlink_status(resolved, error)))
            break;
        auto target = fs::read_symlink(resolved, error);
        if (error)
            break;
        resolved = target.is_absolute() ? target : resolved.parent_path() / target;
    }
    return resolved.lexically_normal();
}

void write(const fs::path& file, const json& dictionary)
{
    PrivateFile::write(writtenForm(dictionary), resolvedLinks(file));
}

// Text the reader would refuse (ill-formed UTF-8) is not written: the file would then read as
// broken, and every later write would be refused.
void requireUtf8(std::string_view text)
{
    if (!unicode::isValidUtf8(text))
        throw Error("the settings cannot hold text that is not valid UTF-8");
}

void appendString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    requireUtf8(text);
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendReal(std::string& out, double value)
{
    if (!std::isfinite(value))
        throw Error("the settings cannot hold a number that is not finite");
    // Whole numbers read as integers (30.0 is written 30) as far as a double holds them exactly.
    constexpr double kExact = 9007199254740992.0; // 2^53
    if (value == std::trunc(value) && std::fabs(value) <= kExact) {
        out += std::to_string(static_cast<int64_t>(value));
        return;
    }
    char buffer[32];
    auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    out.append(buffer, result.ptr);
}

void appendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

void appendValue(std::string& out, const json& value, int depth)
{
    if (value.is_structured() && depth >= kMaxDepth)
        throw Error(fmt::format("the settings cannot hold values nested more than {} levels deep", kMaxDepth));
    switch (value.type()) {
    case json::value_t::object: {
        std::vector<std::string_view> keys;
        for (const auto& [key, member] : value.items())
            keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        out += "{\n";
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i > 0)
                out += ",\n";
            appendIndent(out, depth + 1);
            appendString(out, keys[i]);
            out += " : ";
            appendValue(out, value.at(std::string(keys[i])), depth + 1);
        }
        out += "\n";
        appendIndent(out, depth);
        out += "}";
        return;
    }
    case json::value_t::array: {
        out += "[\n";
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ",\n";
            appendIndent(out, depth + 1);
            appendValue(out, value[i], depth + 1);
        }
        out += "\n";
        appendIndent(out, depth);
        out += "]";
        return;
    }
    case json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
    case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: out += std::to_string(value.get<int64_t>()); return;
    case json::value_t::number_unsigned: out += std::to_string(value.get<uint64_t>()); return;
    case json::value_t::number_float: appendReal(out, value.get<double>()); return;
    case json::value_t::null: out += "null"; return;
    case json::value_t::binary:
    case json::value_t::discarded: throw Error("the settings cannot hold this value");
    }
}

} // namespace

Unreadable::Unreadable(const fs::path& settingsPath)
    : Error("Velmot can't read its settings file, so it didn't change it. Fix the mistake in " + settingsPath.string()
        + ", or delete the file to start again.")
{
}

Unreadable::Unreadable(const fs::path& settingsPath, const std::string& problem)
    : Error("Velmot can't read its settings file, so it didn't change it. " + settingsPath.string()
        + " cannot be read: " + problem + ". Make it a readable settings file, or delete it to start again.")
{
}

TooDeep::TooDeep(const fs::path& settingsPath)
    : Error(fmt::format("Velmot can't change its settings file, because it nests values more than {} levels deep, "
                        "which no setting needs. Fix {}, or delete the file to start again.",
        kMaxDepth, settingsPath.string()))
{
}

fs::path path()
{
    auto configured = platform::Environment::get(std::string(kVariable));
    if (!configured || configured->empty())
        return platform::Environment::home() / ".config" / "velmot" / "config.json";
    std::string_view text = *configured;
    if (text == "~")
        return platform::Environment::home();
    if (text.starts_with("~/"))
        return platform::Environment::home() / fs::path(text.substr(2));
    return fs::path(text);
}

std::optional<json> load() { return load(path()); }

json current() { return current(path()); }

std::optional<std::string> readProblem() { return readProblem(path()); }

bool isUnreadable()
{
    auto file = path();
    if (presence(file) == Presence::absent || load(file))
        return false;
    setAside(file);
    return true;
}

std::optional<std::string> stringValue(std::string_view key)
{
    auto value = storedValue(key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> doubleValue(std::string_view key)
{
    auto value = storedValue(key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<bool> boolValue(std::string_view key)
{
    auto value = storedValue(key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<Hotkey> hotkey() { return Hotkey::fromStored(storedValue(SettingsKey::hotkey.key).value_or(json())); }

std::optional<std::string> stopPhrase()
{
    auto value = storedValue(SettingsKey::stopPhrase.key);
    if (!value || !value->is_string())
        return std::string(SettingsKey::stopPhrase.fallback);
    auto phrase = std::string(unicode::trimmed(value->get_ref<const std::string&>(), unicode::Spaces::whiteSpace));
    if (phrase.empty())
        return std::nullopt;
    return phrase;
}

bool value(const FlagSetting& setting) { return boolValue(setting.key).value_or(setting.fallback); }

std::optional<double> number(const NumberSetting& setting)
{
    auto stored = doubleValue(setting.key);
    return stored ? setting.admit(*stored) : std::nullopt;
}

double value(const NumberSetting& setting) { return number(setting).value_or(setting.fallback); }

Hotkey value(const HotkeySetting& setting)
{
    return Hotkey::fromStored(storedValue(setting.key).value_or(json()))
        .value_or(Hotkey::named(setting.fallback).value_or(Hotkey::fn()));
}

void set(std::string_view key, json value)
{
    if (stopped())
        return;
    auto file = path();
    auto dictionary = current(file);
    dictionary[std::string(key)] = std::move(value);
    write(file, dictionary);
}

void remove(std::initializer_list<std::string_view> keys) { remove(std::span(keys.begin(), keys.size())); }

void remove(std::span<const std::string_view> keys)
{
    if (stopped())
        return;
    auto file = path();
    auto dictionary = current(file);
    bool removed = false;
    for (auto key : keys)
        removed = dictionary.erase(std::string(key)) > 0 || removed;
    if (removed)
        write(file, dictionary);
}

void dropRetired()
{
    try {
        remove(SettingsKey::retired);
    } catch (const Unreadable&) {
        // Reading the file warned already, and it stays as it is.
    } catch (const std::exception& error) {
        logStamped(std::string("could not remove the retired settings: ") + error.what());
    }
}

std::string writtenForm(const json& value)
{
    std::string out;
    appendValue(out, value, 0);
    return out;
}

fs::path badCopy(const fs::path& file, std::chrono::system_clock::time_point at)
{
    return badCopy(file, at, *localZone());
}

fs::path badCopy(const fs::path& file) { return badCopy(file, now()); }

fs::path badCopy(const fs::path& file, std::chrono::system_clock::time_point at, const icu::TimeZone& zone)
{
    return platform::badCopyName(file, at, zone);
}

void pruneBadCopies(const fs::path& file) { platform::pruneBadCopies(file, kBadCopiesKept); }

void useClock(const platform::Clock* source) { clock.store(source); }

} // namespace velmot::Config
