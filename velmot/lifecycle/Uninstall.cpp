/*
 * Works out what an uninstall would delete, measures it for the sheet, and carries it out. `plan`
 * groups the paths, `present` sizes them, and `perform` runs the removal as a chain of callbacks:
 * `afterTake` waits for a running take, `remove` deletes files on the background pool, and `trash`
 * recycles the bundle. `removeFiles` deletes a path only once `Plan::allows` agrees. `quit` is a
 * separate call that runs the plan's launchctl commands and then ends the application.
 */
#include "velmot/lifecycle/Uninstall.hpp"

#include "velmot/lifecycle/ComebackJob.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/SpeechEngines.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmot::Uninstall {

namespace fs = std::filesystem;
using platform::FileFaults;
using platform::FileOp;

namespace {

constexpr double kTakeWait = 3.0;
constexpr platform::Seconds kPoll { 0.1 };
// The limit holds for each command, so the two in a plan can delay quitting by about four seconds
// together.
constexpr platform::Seconds kToolWait { 2.0 };
constexpr platform::Seconds kToolSlice { 0.05 };

std::string standard(const fs::path& path)
{
    // Works on the text alone and resolves no links: "/Users/a/x/../b/" becomes "/Users/a/b". The
    // size test keeps "/" from becoming empty.
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    return text;
}

std::string lower(std::string_view text) { return unicode::toUtf8(unicode::lowercased(unicode::fromUtf8(text))); }

std::string joined(const std::string& home, std::string_view relative)
{
    // An empty relative path means the home folder itself, without a trailing slash that would
    // break the comparisons in `Plan::allows`.
    return relative.empty() ? home : home + "/" + std::string(relative);
}

// Folders that must outlive the uninstall. `Plan::allows` refuses exactly these paths, not what
// lies in them: "Library/Caches" is refused while "Library/Caches/velmot" may go.
std::vector<std::string> sharedFolders(const std::string& home)
{
    using namespace platform::SpeechEngineFolders;
    const std::string owner = "Documents/huggingface/models/" + std::string(whisperRepositoryOwner);
    const std::string repository = owner + "/" + std::string(whisperRepositoryName);
    const std::string parakeet = "Library/Application Support/" + std::string(parakeetEngineName);
    const std::vector<std::string> relative {
        "",
        "Documents",
        "Documents/huggingface",
        "Documents/huggingface/models",
        owner,
        "Documents/huggingface/models/openai",
        repository,
        repository + "/.cache",
        repository + "/.cache/huggingface",
        repository + "/.cache/huggingface/download",
        "Library",
        "Library/Application Support",
        "Library/Application Support/Velmot",
        parakeet,
        parakeet + "/Models",
        "Library/Caches",
        "Library/HTTPStorages",
        "Library/Logs",
        "Library/Preferences",
        "Library/LaunchAgents",
        ".config",
    };
    std::vector<std::string> paths;
    for (const auto& entry : relative)
        paths.push_back(joined(home, entry));
    return paths;
}

// Nothing there at all; a link counts as something, whatever it points to.
bool missing(const fs::path& path)
{
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    return error || status.type() == fs::file_type::not_found;
}

// An unknown size counts as 0, so the item still gets its row in the sheet.
int64_t bytesOf(const fs::path& path, const platform::FileSystem& files) { return files.allocatedSize(path).value_or(0); }

} // namespace

std::string homePath(const fs::path& home) { return standard(home); }

std::vector<std::string> Plan::paths() const
{
    std::vector<std::string> all;
    // Optional groups are matched by title, so titles must be unique within a plan and must not
    // change between ticking and removal.
    for (const auto& item : items)
        if (!item.optIn || ticked.contains(item.title))
            all.insert(all.end(), item.paths.begin(), item.paths.end());
    return all;
}

void Plan::setOptedIn(bool optedIn)
{
    ticked.clear();
    if (!optedIn)
        return;
    for (const auto& item : items)
        if (item.optIn)
            ticked.insert(item.title);
}

// The last check before a deletion: the path must be listed in the current choice, be in normal
// form, lie strictly inside the home folder and not be a shared folder.
bool Plan::allows(std::string_view path) const
{
    if (home == "/")
        return false;
    auto removable = paths();
    if (std::find(removable.begin(), removable.end(), path) == removable.end())
        return false;
    // Stops a path that only looks as if it were inside: "/Users/a/../b" begins with "/Users/a/"
    // but leads to "/Users/b".
    if (standard(fs::path(path)) != path)
        return false;
    auto lowered = lower(path);
    // The added slash keeps "/Users/ann2/x" out when the home is "/Users/ann", and refuses the
    // home folder itself. Case is dropped because macOS volumes commonly ignore it.
    if (!lowered.starts_with(lower(home) + "/"))
        return false;
    return std::none_of(shared.begin(), shared.end(), [&](const std::string& entry) { return lower(entry) == lowered; });
}

// Only composes paths and commands; nothing on disk is read or changed. Model folders are given
// relative to the home folder, and each record is a function that turns the home folder into a
// path.
Plan plan(const fs::path& homeURL, uid_t uid, const std::vector<std::string>& modelFolders,
    const std::vector<std::string>& otherModels, const std::vector<Record>& records)
{
    Plan made;
    made.home = homePath(homeURL);
    auto under = [&](std::vector<std::string> relative) {
        std::vector<std::string> paths;
        for (const auto& entry : relative)
            paths.push_back(joined(made.home, entry));
        return paths;
    };
    auto settings = under({ ".config/velmot" });
    // This path and the records' come from other code, so `standard` gives them the normal form
    // that `Plan::allows` insists on.
    settings.push_back(standard(VocabularyCorrector::defaultURL(made.home)));
    for (auto record : records)
        settings.push_back(standard(record(made.home)));
    std::vector<std::string> models { "Library/Application Support/Velmot/Models" };
    models.insert(models.end(), modelFolders.begin(), modelFolders.end());
    made.items = {
        { "Open at login (Velmot's LaunchAgent)", under({ "Library/LaunchAgents/" + std::string(LoginItem::kLabel) + ".plist" }), false },
        { "Speech models Velmot downloaded", under(models), false },
        { "Caches, including the last transcript",
            under({ "Library/Caches/velmot", "Library/Caches/com.velmot.Velmot", "Library/HTTPStorages/com.velmot.Velmot" }),
            false },
        { "Settings and vocabulary", settings, false },
        { "Preferences", under({ "Library/Preferences/com.velmot.Velmot.plist" }), false },
        { "Logs",
            under({ "Library/Logs/velmot.out.log", "Library/Logs/velmot.err.log", "Library/Logs/velmot.out.log.1",
                "Library/Logs/velmot.err.log.1" }),
            false },
        { "Other speech models in shared folders (may be used by other apps)", under(otherModels), true },
        { "Settings, vocabulary and logs from tamsel, Velmot's old name",
            under({ ".config/tamsel", "Library/Application Support/tamsel", "Library/Caches/tamsel",
                "Library/Logs/tamsel.out.log", "Library/Logs/tamsel.err.log" }),
            true },
    };
    // The order matters: bootout also ends the process launchd runs under that label, which may be
    // this one, so it stands last.
    made.launchctl = {
        { "remove", std::string(ComebackJob::kLabel) },
        { "bootout", "gui/" + std::to_string(uid) + "/" + std::string(LoginItem::kLabel) },
    };
    made.shared = sharedFolders(made.home);
    return made;
}

std::optional<int64_t> size(const fs::path& path, const platform::FileSystem& files)
{
    if (FileFaults::check(path, FileOp::read))
        return std::nullopt;
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    // No value means nothing is there, which `present` must tell apart from something that takes
    // up 0 bytes.
    if (error || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        return std::nullopt;
    // A link is measured as itself and not followed, in line with the removal, which deletes the
    // link and not its target.
    if (status.type() != fs::file_type::directory)
        return bytesOf(path, files);
    int64_t bytes = 0;
    if (FileFaults::check(path, FileOp::list))
        return bytes;
    fs::recursive_directory_iterator walk(path, error);
    // An error ends the walk, and the bytes counted up to then are the answer.
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error))
        bytes += bytesOf(walk->path(), files);
    return bytes;
}

std::vector<SheetRow> present(const Plan& plan, const platform::FileSystem& files)
{
    std::vector<SheetRow> rows;
    for (const auto& item : plan.items) {
        // Stays empty until one path exists: an absent path beside ones of 4096 and 8192 bytes
        // gives 12288, while a group with no existing path gets no row. Optional groups are listed
        // whether ticked or not.
        std::optional<int64_t> total;
        for (const auto& path : item.paths)
            if (auto bytes = size(path, files))
                total = total.value_or(0) + *bytes;
        if (total)
            rows.push_back({ item.title, *total, item.optIn });
    }
    return rows;
}

std::vector<std::string> removeFiles(const Plan& plan)
{
    std::vector<std::string> left;
    for (const auto& path : plan.paths()) {
        // Tested first so that a path that was never there is not reported as left behind.
        if (missing(path))
            continue;
        if (!plan.allows(path)) {
            left.push_back(path);
            continue;
        }
        std::error_code error;
        // The comma expression runs `remove_all` only when no fault was found, then tests its
        // error. A failure is noted and the loop goes on with the other paths.
        if (FileFaults::check(path, FileOp::remove) || (fs::remove_all(path, error), error))
            left.push_back(path);
    }
    return left;
}

// Calls `then` once, with true when the take is over. When nothing is going on that happens before
// this function returns; otherwise it comes later from the loop, so captured objects must live
// that long.
void afterTake(const std::function<bool()>& isBusy, const std::function<void()>& interrupt, double wait,
    std::function<void(bool)> then, platform::RunLoop& loop)
{
    if (!isBusy()) {
        then(true);
        return;
    }
    interrupt();
    // The interrupt is sent once, then the state is polled: with a wait of 3 seconds and a poll of
    // 0.1 there are about 30 checks.
    auto deadline = loop.clock().wallNow() + std::chrono::duration_cast<std::chrono::system_clock::duration>(platform::Seconds(wait));
    // Each check schedules the next; the main sequence keeps serving the take in between.
    auto check = std::make_shared<std::function<void()>>();
    *check = [isBusy, then = std::move(then), deadline, &loop, weak = std::weak_ptr(check)] {
        if (isBusy() && loop.clock().wallNow() < deadline) {
            // The function holds itself only weakly, as a strong pointer would form a cycle that
            // is never freed. The copy in the scheduled call keeps it alive until the next check.
            if (auto next = weak.lock())
                loop.postDelayed(kPoll, platform::ClockKind::continuous, [next] { (*next)(); });
            return;
        }
        // Asked again, so a take that ends right at the deadline still counts as ended.
        then(!isBusy());
    };
    loop.postDelayed(kPoll, platform::ClockKind::continuous, [check] { (*check)(); });
}

namespace {

// Joins the background removal and whatever ends the application: entered once, left once.
struct Group {
    std::mutex mutex;
    std::condition_variable left;
    bool inside = true;

    void leave()
    {
        {
            // The flag changes under the lock, so a waiter cannot miss the signal between testing
            // the flag and going to sleep.
            std::lock_guard lock(mutex);
            inside = false;
        }
        left.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // The condition makes a wait that begins after `leave` return at once, and sends a
        // spurious wake-up back to sleep.
        left.wait(lock, [this] { return !inside; });
    }
};

// Observers of will-terminate that stay for the life of the process.
std::vector<platform::Subscription>& terminationWaits()
{
    static std::vector<platform::Subscription> kept;
    return kept;
}

void trash(const Facilities& system, std::function<void(bool)> finished)
{
    auto bundle = system.bundle.bundlePath();
    // A bare executable has no bundle to recycle, and this counts as success.
    if (bundle.extension() != ".app") {
        finished(true);
        return;
    }
    system.workspace.recycle(bundle, [&loop = system.runLoop, finished = std::move(finished)](std::optional<Error> error) {
        if (error)
            logStamped(std::string("uninstall: the app could not go to the Trash: ") + error->what());
        // The result goes through the loop, so `finished` runs there whichever thread `recycle`
        // answers on.
        loop.post([finished, ok = !error] { finished(ok); });
    });
}

// Deletes the files in the background and then hands over to `trash` on the run loop, so the
// bundle goes last.
void remove(const Plan& plan, const Facilities& system, std::function<void(bool)> finished)
{
    // Raised before the first deletion, since state saved afterwards could bring a removed file
    // back. Nothing here lowers it again.
    platform::StateWrites::stopped.store(true);
    auto group = std::make_shared<Group>();
    // If the application ends while files are being deleted, this observer holds the termination
    // until the removal is through.
    terminationWaits().push_back(system.appCenter.observe(std::string(platform::names::applicationWillTerminate),
        nullptr, [group](const platform::Notification&) { group->wait(); }));
    system.pool.post([plan, group, system, finished = std::move(finished)]() mutable {
        auto left = removeFiles(plan);
        if (!left.empty()) {
            std::string line = "uninstall: left ";
            for (size_t i = 0; i < left.size(); ++i)
                line += (i ? ", " : "") + left[i];
            logStamped(line);
        }
        // The system's preferences service keeps values in memory, so deleting the plist file
        // alone could let them return.
        system.defaults.removePersistentDomain(platform::kBundleIdentifier);
        // Left before the next step is posted, not inside it: a main sequence blocked in `wait`
        // could never run that step.
        group->leave();
        system.runLoop.post([system, finished = std::move(finished)]() mutable { trash(system, std::move(finished)); });
    });
}

} // namespace

Facilities::Facilities(platform::Platform& platform)
    : Facilities(
        platform.bundle, platform.workspace, platform.runLoop, platform.appCenter, platform.pool, platform.defaults)
{
}

void perform(const Plan& plan, Facilities system, const TakeHooks& take, std::function<void(Outcome)> finished)
{
    // A missing hook means no take is ever going, so the removal starts before `perform` returns.
    auto isBusy = take.isBusy ? take.isBusy : [] { return false; };
    auto interrupt = take.interruptTake ? take.interruptTake : [] {};
    afterTake(isBusy, interrupt, kTakeWait,
        [plan, system, finished = std::move(finished)](bool ended) mutable {
            if (ended) {
                remove(plan, system, [finished = std::move(finished)](bool trashed) {
                    // Only the bundle decides between the two outcomes; paths that could not be
                    // deleted are logged by `remove` and do not change the answer.
                    finished(trashed ? Outcome::done() : Outcome::stuck());
                });
                return;
            }
            // Nothing has been deleted at this point, so a refused uninstall leaves everything as
            // it was.
            logStamped("uninstall: refused, a take is still going");
            finished(Outcome::refusal(std::string(kRefusedText)));
        },
        system.runLoop);
}

void quit(const Plan& plan, platform::ToolRunner& tools, platform::RunLoop& loop, platform::Application& application)
{
    const auto& clock = loop.clock();
    for (const auto& args : plan.launchctl) {
        auto started = tools.spawn("/bin/launchctl", args, platform::Stdio::null, platform::Stdio::null);
        // A command that cannot start is passed over, and the exit status of one that ran is not
        // looked at, because a job that is not loaded is no reason to stay open.
        if (!started)
            continue;
        auto& child = *started.value();
        auto deadline = clock.uptime() + kToolWait;
        // The loop runs in short slices so that its other work goes on meanwhile. The smaller time
        // wins: with 0.03 seconds left, the slice is 0.03 and not 0.05.
        while (child.running() && clock.uptime() < deadline)
            loop.runUntil(std::min(clock.uptime() + kToolSlice, deadline));
    }
    // Reached even when a command is still running at its deadline.
    application.terminate();
}

} // namespace velmot::Uninstall
