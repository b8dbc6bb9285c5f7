#include "velmot/lifecycle/UpdateInstaller.hpp"

#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/SparseCopy.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <unicode/timezone.h>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace velmot::UpdateInstaller {

namespace fs = std::filesystem;

namespace {

bool isVelmotBundle(const fs::path& bundle)
{
    auto identifier = platform::bundleInfo<std::string>(bundle, "CFBundleIdentifier", PrivateFile::Limit::document);
    return identifier == platform::kBundleIdentifier;
}

// Renames `from` to `to`. A folder moves into another parent only while it is writable (its ".."
// changes): a read-only one is opened to its owner for the rename and given its mode back.
std::error_code renameOpen(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    if (auto injected = platform::FileFaults::check(from, platform::FileOp::rename))
        return std::error_code(*injected, std::generic_category());
    struct stat info {};
    bool closed = ::lstat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
    if (closed)
        (void)::chmod(from.c_str(), (info.st_mode & 07777) | S_IWUSR);
    fs::rename(from, to, error);
    if (closed)
        (void)::chmod((error ? from : to).c_str(), info.st_mode & 07777);
    return error;
}

// Moves `from` to `to`. Where a rename cannot cross file systems (the update is unpacked under
// the home folder, the bundle may live on another), it is copied beside `to`, on `to`'s own file
// system, and renamed from there: the bundle is never in place half copied. Read-only folders
// copy whole and keep their modes.
std::error_code move(const fs::path& from, const fs::path& to)
{
    auto error = renameOpen(from, to);
    if (error.value() != EXDEV)
        return error;
    auto incoming = to;
    incoming += ".incoming";
    (void)platform::removeWhole(incoming);
    error.clear();
    try {
        platform::copyKeepingHoles(from, incoming);
    } catch (const fs::filesystem_error& failed) {
        error = failed.code();
    }
    if (!error)
        error = renameOpen(incoming, to);
    if (error) {
        (void)platform::removeWhole(incoming);
        return error;
    }
    (void)platform::removeWhole(from);
    return {};
}

// Writes a stamped line to the agent's log, which the person reads, not this helper's output.
void toAgentLog(const std::string& line)
{
    try {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
        PrivateFile::append(formatStamp(std::chrono::system_clock::now(), *zone) + " " + line + "\n", LoginItem::logPaths().err);
    } catch (const std::exception&) {
        // Nowhere else to say it.
    }
}

// A failure is written to the agent's log too.
void report(const std::string& why)
{
    std::cerr << "VelmotInstaller: " << why << '\n';
    toAgentLog("update: the installer could not install: " + why);
}

} // namespace

std::optional<std::string> swap(const fs::path& staged, const fs::path& bundle)
{
    if (!isVelmotBundle(staged))
        return "the staged update is not a Velmot bundle: " + staged.string();
    auto old = bundle;
    old += ".old";
    std::error_code error;
    (void)platform::removeWhole(old);
    bool hadBundle = fs::exists(bundle);
    if (hadBundle) {
        fs::rename(bundle, old, error);
        if (error)
            return "could not move " + bundle.string() + " aside: " + error.message();
    }
    error = move(staged, bundle);
    if (error) {
        std::error_code ignored;
        if (hadBundle)
            fs::rename(old, bundle, ignored);
        return "could not put the update in place: " + error.message();
    }
    // The update is in; what stays of the old bundle is told, not dropped.
    if (auto left = platform::removeWhole(old)) {
        std::cerr << "VelmotInstaller: could not remove " << old.string() << ": " << left.message() << '\n';
        toAgentLog("update: the old bundle is left at " + old.string() + ": " + left.message());
    }
    return std::nullopt;
}

int run(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 4 || (arguments[3] != "reopen" && arguments[3] != "stay")) {
        std::cerr << "usage: VelmotInstaller <pid> <staged bundle> <bundle> reopen|stay\n";
        return 64;
    }
    int pid = 0;
    auto [end, parsed] = std::from_chars(arguments[0].data(), arguments[0].data() + arguments[0].size(), pid);
    if (parsed != std::errc() || end != arguments[0].data() + arguments[0].size() || pid <= 0) {
        std::cerr << "VelmotInstaller: not a process id: " << arguments[0] << '\n';
        return 64;
    }
    // The application quits within a minute of handing over; an application that stays is left
    // as it is.
    for (int waited = 0; ::kill(pid, 0) == 0 || errno == EPERM; ++waited) {
        if (waited >= 1200) {
            std::cerr << "VelmotInstaller: Velmot is still running; nothing installed\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fs::path bundle = arguments[2];
    if (auto refused = swap(arguments[1], bundle)) {
        report(*refused);
        return 1;
    }
    if (arguments[3] == "reopen") {
        auto executable = bundle / "Contents/MacOS/velmot";
        if (::fork() == 0) {
            ::setsid();
            ::execl(executable.c_str(), executable.c_str(), "run", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    return 0;
}

} // namespace velmot::UpdateInstaller
