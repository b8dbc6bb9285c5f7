/*
 * Builds, writes, removes and repairs the login agent's file, and trims the two logs that the file
 * names. Turning the switch on goes from `set` to `write`, which prepares the log folder, builds
 * the dictionary and stores it as XML; turning it off only deletes the file. `repair` reads the
 * file back, compares its first program argument with the running executable through `samePath`,
 * and leaves it, repoints it or reports the other copy, which `startupNote` puts into words.
 * Nothing is remembered between calls: the file on disk is the only record.
 */
#include "velmot/lifecycle/LoginItem.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/platform/SparseCopy.hpp"
#include "velmot/platform/Unicode.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace velmot {

namespace fs = std::filesystem;
using platform::PropertyArray;
using platform::PropertyDict;
using platform::PropertyValue;

namespace {

// These must stay the names that `logPaths` gives to the agent file, or `trimLogs` would look at
// files launchd does not write.
constexpr std::string_view kLogNames[] = { "velmot.err.log", "velmot.out.log" };

fs::path resolved(const fs::path& path)
{
    // Only the part of the path that exists is resolved, so an executable that is gone still
    // yields a path to compare.
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : real;
}

bool isExecutableFile(const fs::path& path)
{
    // The file type is tested too because X_OK also succeeds for a folder that may be searched.
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

fs::path LoginItem::plistURL()
{
    return plistURL(kLabel);
}

fs::path LoginItem::plistURL(std::string_view label)
{
    return platform::Environment::home() / "Library" / "LaunchAgents" / (std::string(label) + ".plist");
}

LoginItem::LogPaths LoginItem::logPaths()
{
    auto folder = platform::Environment::home() / "Library" / "Logs";
    // This overload throws, so `write` stops here before it has touched the agent file.
    fs::create_directories(folder);
    return { (folder / "velmot.out.log").string(), (folder / "velmot.err.log").string() };
}

PropertyDict LoginItem::plist(const std::string& executable, const std::string& outLog, const std::string& errLog)
{
    // With SuccessfulExit false, launchd starts the program again after a crash or a non-zero
    // status but lets a normal quit stand.
    return {
        { "Label", std::string(kLabel) },
        { "ProgramArguments", PropertyArray { executable, std::string("run"), std::string("--skip-doctor") } },
        { "RunAtLoad", true },
        { "KeepAlive", PropertyDict { { "SuccessfulExit", false } } },
        { "ProcessType", std::string("Interactive") },
        { "StandardOutPath", outLog },
        { "StandardErrorPath", errLog },
    };
}

void LoginItem::write(const std::string& executable)
{
    auto logs = logPaths();
    auto file = plistURL();
    fs::create_directories(file.parent_path());
    PrivateFile::write(PropertyList::xml(plist(executable, logs.out, logs.err)), file, PrivateFile::Access::processDefault);
}

void LoginItem::remove()
{
    auto file = plistURL();
    std::error_code error;
    // The link itself is looked at, so an agent file that is a dangling link is still removed.
    if (!fs::exists(fs::symlink_status(file, error)))
        return;
    fs::remove(file);
}

void LoginItem::set(bool enabled, bool isTemporary, const std::optional<fs::path>& executable)
{
    if (!enabled) {
        remove();
        return;
    }
    if (isTemporary)
        throw MoveFirst();
    if (!executable)
        throw CocoaError(CocoaError::kFileNoSuchFile);
    write(executable->string());
}

std::vector<std::string> LoginItem::trimLogs(const fs::path& folder, uint64_t cap)
{
    std::vector<std::string> trimmed;
    for (auto name : kLogNames) {
        auto log = folder / name;
        auto copy = folder / (std::string(name) + ".1");
        std::error_code error;
        auto size = fs::file_size(log, error);
        // A missing log ends up here as well. The cap itself is allowed: with a cap of 5,000,000,
        // a log of that size stays and one byte more is trimmed.
        if (error || size <= cap)
            continue;
        fs::remove(copy, error);
        // Holes stay holes: a sparse log of gigabytes is kept without writing its zeros out. A
        // linked log is copied from what it names, as the copy is of its bytes, not of the link.
        auto source = fs::canonical(log, error);
        if (error)
            continue;
        try {
            platform::copyKeepingHoles(source, copy);
        } catch (const std::exception&) {
            // A partial copy is dropped and the log keeps its full length, so a later call can try
            // again.
            fs::remove(copy, error);
            continue;
        }
        // In place: launchd's open writer goes on at the start of the same file.
        if (::truncate(log.c_str(), 0) != 0)
            continue;
        logStamped(fmt::format("{} was past {} MB: kept as {}.1, started again", name, cap / 1'000'000, name));
        trimmed.emplace_back(name);
    }
    return trimmed;
}

bool LoginItem::samePath(const fs::path& a, const fs::path& b, const platform::FileSystem& files)
{
    auto first = resolved(a);
    auto second = resolved(b);
    if (first == second)
        return true;
    // The volume is asked about `b`, which `repair` fills with the running executable, since the
    // file at `a` may be gone. No answer counts as a volume that tells case apart.
    auto ignoresCase = files.isCaseInsensitive(second);
    if (!ignoresCase || !*ignoresCase)
        return false;
    return unicode::lowercased(unicode::fromUtf8(first.string())) == unicode::lowercased(unicode::fromUtf8(second.string()));
}

LoginItem::Repair LoginItem::repair(
    const fs::path& at, const std::optional<fs::path>& executable, bool installed, const platform::FileSystem& files)
{
    if (!executable)
        return Repair::fine();
    if (!PrivateFile::somethingAt(at))
        return Repair::fine();
    // Left as it is; the log keeps why it was not checked.
    const auto unreadable = [&](std::string_view reason) {
        logStamped("could not read the login item " + at.string() + ": " + std::string(reason));
        return Repair::fine();
    };
    std::optional<PropertyValue> list;
    try {
        list = PropertyList::parse(PrivateFile::read(at));
    } catch (const std::exception& error) {
        return unreadable(error.what());
    }
    if (!list)
        return unreadable("not a property list");
    const auto* dict = list->get<PropertyDict>();
    if (!dict)
        return Repair::fine();
    auto array = platform::valueOf<PropertyArray>(*dict, "ProgramArguments");
    if (!array || array->empty())
        return Repair::fine();
    // One element of another type leaves the whole file alone; past this loop the first element is
    // known to be a string.
    for (const auto& element : *array)
        if (!element.get<std::string>())
            return Repair::fine();

    std::string old = *array->front().get<std::string>();
    if (samePath(old, *executable, files))
        return Repair::fine();
    // A copy that can still run keeps its place, and a copy that is not installed never takes the
    // file over, even when the named one is gone.
    if (isExecutableFile(old) || !installed)
        return Repair::elsewhere(old);

    // Working on copies keeps the other keys and the later arguments: "/old/velmot run
    // --skip-doctor" changes in its first word only.
    PropertyDict repointed = *dict;
    PropertyArray program = *array;
    program.front() = executable->string();
    repointed["ProgramArguments"] = std::move(program);
    try {
        PrivateFile::write(PropertyList::xml(repointed), at, PrivateFile::Access::processDefault);
    } catch (const std::exception&) {
        // The new path was not stored, so the answer names the old one instead of claiming a
        // repair.
        return Repair::elsewhere(old);
    }
    logStamped("open at login named " + old + ", which is not this copy — it opens " + executable->string() + " now");
    return Repair::repaired(old);
}

std::optional<std::string> LoginItem::startupNote(const Repair& atLaunch, const fs::path& mainBundlePath)
{
    switch (atLaunch.kind) {
    case Repair::Kind::repaired:
        return "Velmot was moved since this was turned on. It now opens from " + mainBundlePath.string()
            + " at login, not " + atLaunch.path + ".";
    case Repair::Kind::elsewhere:
        return "At login this opens the copy of Velmot at " + atLaunch.path + ", not this one.";
    case Repair::Kind::fine:
        break;
    }
    return std::nullopt;
}

} // namespace velmot
