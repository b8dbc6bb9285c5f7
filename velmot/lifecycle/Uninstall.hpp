#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velmot::platform {
class Application;
class Bundle;
class FileSystem;
class NotificationCenter;
class RunLoop;
class TaskPool;
class ToolRunner;
class UserDefaults;
class Workspace;
struct Platform;
}

// Removing everything the program wrote to the home folder, then itself, then quitting. The plan
// names every file item by item; each single removal passes the plan's safety test first, so
// nothing shared is ever touched. The parts that need the model catalogue are in
// velmot/models/UninstallModels.hpp. Removal begins by setting platform::StateWrites::stopped,
// which no writer of the program's own files passes.
namespace velmot::Uninstall {

inline constexpr std::string_view kRefusedText = "Velmot is still finishing a take. Wait a moment, then choose Uninstall again.";

// How one attempt ended: the bundle went to the Trash (or the program runs outside a bundle); it
// did not start, `refused` saying why in the person's words; or the files went but the bundle
// could not be moved.
struct Outcome {
    bool trashed = false;
    std::optional<std::string> refused;
    bool operator==(const Outcome&) const = default;

    static Outcome done() { return { true, std::nullopt }; }
    static Outcome refusal(std::string why) { return { false, std::move(why) }; }
    static Outcome stuck() { return {}; }
};

// One row of the plan: what the sheet shows, the paths it stands for in removal order, and
// whether the person must tick it first.
struct Item {
    std::string title;
    std::vector<std::string> paths;
    bool optIn = false;
    bool operator==(const Item&) const = default;
};

struct Plan {
    std::string home;
    std::vector<Item> items;
    std::vector<std::vector<std::string>> launchctl;
    std::vector<std::string> shared;
    std::set<std::string> ticked;
    bool operator==(const Plan&) const = default;

    // The paths of every row that is not opt-in or is ticked, in row and path order.
    std::vector<std::string> paths() const;
    // True ticks every opt-in row; false clears the ticks.
    void setOptedIn(bool optedIn);
    // The safety test: the path is one the plan removes as it stands, written in standard form,
    // inside the home folder (never "/"), and none of the shared folders in any case.
    bool allows(std::string_view path) const;
};

// A row of the confirmation sheet: the item's title, the bytes its paths take on disk.
struct SheetRow {
    std::string title;
    int64_t bytes = 0;
    bool optIn = false;
    bool operator==(const SheetRow&) const = default;
};

// The home URL standardised lexically ("." and ".." resolved), without a trailing slash.
std::string homePath(const std::filesystem::path& home);

// Where a writer on a floor above keeps its state file for a home folder, as that writer names it.
using Record = std::filesystem::path (*)(const std::filesystem::path& home);

// The plan for `home`, nothing ticked. `modelFolders` and `otherModels` are home-relative; each
// of `records` is asked for its file, which joins the settings row after the vocabulary.
Plan plan(const std::filesystem::path& home, uid_t uid, const std::vector<std::string>& modelFolders,
    const std::vector<std::string>& otherModels, const std::vector<Record>& records);

// Bytes allocated on disk at `path`: a folder sums every descendant (links not followed), any
// other item counts as itself. Nothing when nothing readable is there. Reads only; any thread.
std::optional<int64_t> size(const std::filesystem::path& path, const platform::FileSystem& files);

// One row per item that has something on disk, opt-in rows included whatever is ticked.
std::vector<SheetRow> present(const Plan& plan, const platform::FileSystem& files);

// Removes every path of the plan that exists and that the plan allows; answers the paths that
// exist but were refused or could not be removed, in order. Any thread.
std::vector<std::string> removeFiles(const Plan& plan);

// Runs `then(true)` at once when no take is busy. Otherwise interrupts the take once and checks
// every 0.1 s on the continuous clock, without blocking the main sequence, until it ends or
// `wait` has passed; then `then(not busy)`. Main sequence.
void afterTake(const std::function<bool()>& isBusy, const std::function<void()>& interrupt, double wait,
    std::function<void(bool)> then, platform::RunLoop& loop);

// The take the uninstaller waits for, as the updater sees it.
struct TakeHooks {
    std::function<bool()> isBusy;
    std::function<void()> interruptTake;
};

// What an attempt needs of the system.
struct Facilities {
    Facilities(platform::Platform& platform);
    Facilities(platform::Bundle& bundle, platform::Workspace& workspace, platform::RunLoop& runLoop,
        platform::NotificationCenter& appCenter, platform::TaskPool& pool, platform::UserDefaults& defaults)
        : bundle(bundle)
        , workspace(workspace)
        , runLoop(runLoop)
        , appCenter(appCenter)
        , pool(pool)
        , defaults(defaults)
    {
    }
    platform::Bundle& bundle;
    platform::Workspace& workspace;
    platform::RunLoop& runLoop;
    platform::NotificationCenter& appCenter;
    platform::TaskPool& pool;
    platform::UserDefaults& defaults;
};

// One attempt: waits up to 3 s for a take, then removes the files and the defaults off the main
// sequence and moves the bundle to the Trash. `finished` runs once on the main sequence with the
// attempt's outcome; a take that does not end in time refuses it with kRefusedText. Main sequence.
void perform(const Plan& plan, Facilities system, const TakeHooks& take, std::function<void(Outcome)> finished);

// Runs the plan's launchctl commands in order, each given at most 2 s while the main sequence
// turns, then ends the application, whose termination waits for a removal still under way.
// Main sequence.
void quit(const Plan& plan, platform::ToolRunner& tools, platform::RunLoop& loop, platform::Application& application);

} // namespace velmot::Uninstall
