#pragma once

#include "velmot/platform/Types.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform::sim {

// launchd of the simulated Mac, as /bin/launchctl reaches it, for the user's domain gui/<uid>.
// Its job table is a file (launchd.json in the simulated system's folder), so the agent, the
// install road, the stand-in processes and tests see one launchd. Jobs run as real processes,
// started through the starter it is given. KeepAlive is recorded, never acted on: no job is
// restarted after it exits. Any thread; the table is locked across processes while it changes.
class SimLaunchd {
public:
    struct Job {
        std::string label;
        std::vector<std::string> program;
        // The agent file it was bootstrapped from; empty for a submitted job.
        std::string path;
        bool runAtLoad = false;
        bool keepAlive = false;
        std::string outLog;
        std::string errLog;
        // The process launchd started, or one a test says runs the job.
        std::optional<Pid> pid;
        // True when launchd itself started `pid`: only such a process is ever signalled.
        bool started = false;
        int kicks = 0;
        bool operator==(const Job&) const = default;
    };
    // Starts a job's program; its process id, or nothing when it could not start.
    using Starter = std::function<std::optional<Pid>(const Job&)>;

    // `table` gives the job file's path when it is needed. A command that cannot have the table's
    // lock within `patience` (another process keeps it) fails with one line.
    SimLaunchd(std::function<std::filesystem::path()> table, uint32_t uid, Starter starter,
        std::chrono::milliseconds patience = std::chrono::seconds(5));

    // One launchctl command line: its exit status, with what it writes to `out` and `err`.
    int32_t launchctl(const std::vector<std::string>& args, std::string& out, std::string& err);

    // Hooks. Whether jobs start processes (tests turn it off).
    void fire(bool start);
    // Adds or replaces a job as it stands.
    void seed(Job job);
    // The job runs as `pid` (nothing: it stopped). A pid set here is never signalled.
    void markRunning(const std::string& label, std::optional<Pid> pid);
    // The table, with the pids of processes that ended cleared.
    std::vector<Job> jobs();

    // The table file's form. Nothing for text that is not a table.
    static std::optional<std::vector<Job>> decode(std::string_view text);
    static std::string encode(const std::vector<Job>& jobs);
    // launchd's listing of a job, as "print" writes it (no final line feed).
    static std::string describe(const Job& job, uint32_t uid);
    // Whether the process `pid` lives (a zombie does not).
    static bool alive(Pid pid);

private:
    // Runs `change` on the table under the cross-process lock and writes it back when it answers
    // true. False when a change it asked for could not be written: the table stays as it was.
    bool update(const std::function<bool(std::vector<Job>&)>& change);
    std::vector<Job> load() const;
    void start(Job& job);
    void stop(Job& job);
    // Waits until the process has ended: SIGKILL after launchd's exit time-out.
    static void awaitExit(Pid pid);
    // Stops and forgets the first job `which` picks: none there, gone, or stopped but still in a
    // table that could not be written.
    enum class Unloaded { none, gone, stoppedOnly };
    Unloaded unload(const std::function<bool(const Job&)>& which);

    int32_t command(const std::vector<std::string>& args, std::string& out, std::string& err);
    int32_t bootstrap(const std::vector<std::string>& args, std::string& err);
    int32_t bootout(const std::vector<std::string>& args, std::string& err);
    int32_t print(const std::vector<std::string>& args, std::string& out, std::string& err);
    int32_t submit(const std::vector<std::string>& args, std::string& err);
    int32_t remove(const std::vector<std::string>& args, std::string& err);
    int32_t kickstart(const std::vector<std::string>& args, std::string& err);
    // "gui/<uid>/<label>" → label; nothing for another domain or form.
    std::optional<std::string> serviceLabel(std::string_view target) const;
    bool isDomain(std::string_view target) const;

    std::function<std::filesystem::path()> table_;
    uint32_t uid_;
    Starter starter_;
    std::chrono::milliseconds patience_;
    std::mutex mutex_;
    bool fire_ = true;
};

} // namespace velmot::platform::sim
