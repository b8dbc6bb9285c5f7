/*
 * Acts out launchctl's verbs over a table of jobs kept as JSON in a file that several processes
 * may share. launchctl() hands the arguments to command(), which picks the verb; the verbs reach
 * the jobs through update(), which locks and loads the table, clears the pids of ended processes,
 * runs the caller's change and saves. Processes are started and signalled inside that change, so
 * bootstrap, submit and kickstart stop what they have just started when the save fails. The
 * `started` flag tells jobs launched here, which may be signalled, from ones merely marked as
 * running.
 */
#include "velmot/platform/sim/SimLaunchd.hpp"

#include "velmot/platform/Json.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/sim/SharedLock.hpp"

#include <cerrno>
#include <csignal>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace velmot::platform::sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Exit statuses of launchctl(). The error texts below spell out 5 and 3 by hand, so text and
// constant have to change together.
constexpr int32_t kUsage = 64;
constexpr int32_t kIOError = 5;
constexpr int32_t kNoSuchProcess = 3;
constexpr int32_t kNotFound = 113;
constexpr int32_t kExists = 17;

// Another process kept the table's lock past the patience.
struct TableBusy : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A job as an agent file describes it; nothing when the file cannot be read or lacks a label or
// a program.
std::optional<SimLaunchd::Job> jobFromAgentFile(const fs::path& file)
{
    auto dict = readPlistDictionary(file, PrivateFile::Limit::state);
    if (!dict)
        return std::nullopt;
    SimLaunchd::Job job;
    auto label = valueOf<std::string>(*dict, "Label");
    if (!label || label->empty())
        return std::nullopt;
    job.label = *label;
    // ProgramArguments wins over Program. If it is present but is no array of strings, the file is
    // rejected rather than falling back to Program; an empty array is rejected further down.
    auto arguments = valueAt(*dict, "ProgramArguments");
    if (!arguments.isAbsent()) {
        const auto* array = arguments.get<PropertyArray>();
        if (!array)
            return std::nullopt;
        for (const auto& element : *array) {
            const auto* text = element.get<std::string>();
            if (!text)
                return std::nullopt;
            job.program.push_back(*text);
        }
    } else if (auto program = valueOf<std::string>(*dict, "Program")) {
        job.program.push_back(*program);
    }
    if (job.program.empty())
        return std::nullopt;
    job.path = file.string();
    job.runAtLoad = valueOf<bool>(*dict, "RunAtLoad") == true;
    auto keepAlive = valueAt(*dict, "KeepAlive");
    // A non-empty dictionary counts as keep-alive; its conditions are not looked at.
    job.keepAlive = keepAlive == PropertyValue(true) || (keepAlive.get<PropertyDict>() && !keepAlive.get<PropertyDict>()->empty());
    if (auto out = valueOf<std::string>(*dict, "StandardOutPath"))
        job.outLog = *out;
    if (auto err = valueOf<std::string>(*dict, "StandardErrorPath"))
        job.errLog = *err;
    return job;
}

std::vector<SimLaunchd::Job>::iterator find(std::vector<SimLaunchd::Job>& jobs, std::string_view label)
{
    return std::find_if(jobs.begin(), jobs.end(), [&](const SimLaunchd::Job& job) { return job.label == label; });
}

} // namespace

SimLaunchd::SimLaunchd(std::function<fs::path()> table, uint32_t uid, Starter starter, std::chrono::milliseconds patience)
    : table_(std::move(table))
    , uid_(uid)
    , starter_(std::move(starter))
    , patience_(patience)
{
}

bool SimLaunchd::alive(Pid pid)
{
    // Signal 0 only probes, and EPERM means the process exists but may not be signalled. Zero and
    // negative pids would address process groups, so they are turned away first.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    // A process that ended but was not reaped yet no longer runs the job.
    const auto file = fs::path("/proc") / std::to_string(pid) / "stat";
    std::string stat;
    try {
        stat = PrivateFile::read(file);
    } catch (const std::exception& error) {
        // The signal found it; without its state it counts as running.
        logStamped("could not read " + file.string() + ": " + error.what());
        return true;
    }
    // The state letter stands two places after the parenthesis that closes the process name. The
    // name may itself hold parentheses, hence the search from the end: in "42 (a) b) Z 1" the last
    // one is at 8 and the Z at 10, so the process does not count as alive. Text without that shape
    // counts as running.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// All or nothing: one bad entry makes the whole table unreadable, and load() then reports no jobs.
// A new required key would do the same to tables saved without it, so new keys are best read as
// optional.
std::optional<std::vector<SimLaunchd::Job>> SimLaunchd::decode(std::string_view text)
{
    auto root = parseJson(text);
    if (!root.is_object() || !root.contains("jobs") || !root["jobs"].is_array())
        return std::nullopt;
    std::vector<Job> jobs;
    for (const auto& entry : root["jobs"]) {
        if (!entry.is_object())
            return std::nullopt;
        auto string = [&](const char* key) -> std::optional<std::string> {
            auto found = entry.find(key);
            if (found == entry.end() || !found->is_string())
                return std::nullopt;
            return found->get<std::string>();
        };
        auto flag = [&](const char* key) -> std::optional<bool> {
            auto found = entry.find(key);
            if (found == entry.end() || !found->is_boolean())
                return std::nullopt;
            return found->get<bool>();
        };
        Job job;
        auto label = string("label");
        auto path = string("path");
        auto outLog = string("stdout");
        auto errLog = string("stderr");
        auto runAtLoad = flag("runAtLoad");
        auto keepAlive = flag("keepAlive");
        auto started = flag("started");
        auto program = entry.find("program");
        auto kicks = entry.find("kicks");
        if (!label || label->empty() || !path || !outLog || !errLog || !runAtLoad || !keepAlive || !started
            || program == entry.end() || !program->is_array() || kicks == entry.end()
            || !kicks->is_number_integer() || kicks->get<int64_t>() < 0 || kicks->get<int64_t>() > INT32_MAX)
            return std::nullopt;
        for (const auto& argument : *program) {
            if (!argument.is_string())
                return std::nullopt;
            job.program.push_back(argument.get<std::string>());
        }
        if (auto pid = entry.find("pid"); pid != entry.end()) {
            if (!pid->is_number_integer() || pid->get<int64_t>() <= 0 || pid->get<int64_t>() > INT32_MAX)
                return std::nullopt;
            job.pid = static_cast<Pid>(pid->get<int64_t>());
        }
        if (find(jobs, *label) != jobs.end())
            return std::nullopt;
        job.label = *label;
        job.path = *path;
        job.outLog = *outLog;
        job.errLog = *errLog;
        job.runAtLoad = *runAtLoad;
        job.keepAlive = *keepAlive;
        job.started = *started && job.pid;
        job.kicks = static_cast<int>(kicks->get<int64_t>());
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::string SimLaunchd::encode(const std::vector<Job>& jobs)
{
    json list = json::array();
    for (const auto& job : jobs) {
        json entry = { { "label", job.label }, { "program", job.program }, { "path", job.path },
            { "runAtLoad", job.runAtLoad }, { "keepAlive", job.keepAlive }, { "stdout", job.outLog },
            { "stderr", job.errLog }, { "started", job.started }, { "kicks", job.kicks } };
        // Left out when there is none: decode() takes a missing pid as not running but rejects a
        // null one.
        if (job.pid)
            entry["pid"] = *job.pid;
        list.push_back(std::move(entry));
    }
    return json({ { "jobs", std::move(list) } }).dump(1, '\t') + "\n";
}

std::string SimLaunchd::describe(const Job& job, uint32_t uid)
{
    bool running = job.pid.has_value();
    std::string text = fmt::format("gui/{}/{} = {{\n", uid, job.label);
    text += fmt::format("\tactive count = {}\n", running ? 1 : 0);
    text += "\tpath = " + (job.path.empty() ? std::string("(submitted by launchctl)") : job.path) + "\n";
    text += running ? "\tstate = running\n" : "\tstate = not running\n";
    text += "\tprogram = " + (job.program.empty() ? std::string() : job.program.front()) + "\n";
    if (running)
        text += fmt::format("\tpid = {}\n", *job.pid);
    // This nested block brings a second "state =" line and a key that begins with "pid", so a
    // reader of the text has to match the one-tab lines exactly.
    text += "\tpid-local endpoints = {\n\t\t\"com.apple.tsm.portname\" = {\n\t\t\tstate = active\n\t\t}\n\t}\n}";
    return text;
}

std::vector<SimLaunchd::Job> SimLaunchd::load() const
{
    try {
        if (auto jobs = decode(PrivateFile::read(table_())))
            return *jobs;
    } catch (const std::exception&) {
        // No table, or one that does not read: no jobs.
    }
    return {};
}

// Returns false only when `change` asked for a save, by returning true, and the table could not be
// written. True therefore also covers "nothing to change", and callers keep their own flag for
// whether the job was found. `change` runs with the locks held, so it should not wait for a
// process that may need the table.
bool SimLaunchd::update(const std::function<bool(std::vector<Job>&)>& change)
{
    std::lock_guard guard(mutex_);
    fs::path file;
    try {
        file = table_();
    } catch (const std::exception&) {
        // Without a path nothing can be saved: the change still runs, but the update succeeds only
        // if it wanted nothing.
        auto jobs = load();
        return !change(jobs);
    }
    auto lockFile = file;
    lockFile += ".lock";
    SharedLock lock(lockFile, patience_);
    // Thrown before `change` runs, so this update has started or stopped nothing yet. launchctl()
    // turns it into a status, while seed(), markRunning() and jobs() let it reach their caller.
    if (!lock.held())
        throw TableBusy(lockFile.string() + ": held by another process");
    auto jobs = load();
    bool changed = false;
    // Ended processes are cleared before `change` looks at the jobs. If 42 has ended, its job
    // loses the pid and the table is written even when `change` wants nothing.
    for (auto& job : jobs)
        if (job.pid && !alive(*job.pid)) {
            job.pid.reset();
            job.started = false;
            changed = true;
        }
    bool wanted = change(jobs);
    if (!changed && !wanted)
        return true;
    // Failing to save only cleared pids is no failure, as the next update clears them again.
    try {
        PrivateFile::write(encode(jobs), file);
    } catch (const std::exception&) {
        // The table stays as it was; the next change writes it whole.
        return !wanted;
    }
    return true;
}

// Does nothing when firing is off or the job already runs, so a kick cannot start a second copy.
// It reads fire_, so it has to be called with mutex_ held, as it is inside update(). When the
// starter gives no pid, the job stays known but not running.
void SimLaunchd::start(Job& job)
{
    if (!fire_ || (job.pid && alive(*job.pid)))
        return;
    job.pid = starter_ ? starter_(job) : std::nullopt;
    job.started = job.pid.has_value();
}

void SimLaunchd::awaitExit(Pid pid)
{
    // launchd's own exit time-out, after which it kills.
    constexpr auto kExitTimeOut = std::chrono::seconds(20);
    bool killed = false;
    // After 20 seconds comes SIGKILL and 5 seconds more; a process still there after about 25 is
    // given up on. A zombie counts as gone, so the wait does not depend on somebody reaping it.
    for (auto deadline = std::chrono::steady_clock::now() + kExitTimeOut; alive(pid);) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (killed)
                return;
            ::kill(pid, SIGKILL);
            killed = true;
            deadline += std::chrono::seconds(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Asks the process to quit but does not wait for it. A job whose pid came from markRunning() has
// `started` false and only loses its pid. A job without a pid is left as it is, which the undo
// paths rely on.
void SimLaunchd::stop(Job& job)
{
    if (job.pid && job.started && alive(*job.pid))
        ::kill(*job.pid, SIGTERM);
    job.pid.reset();
    job.started = false;
}

// update() returns true both when the job was removed and when none matched, so `found` tells them
// apart. With stoppedOnly the job has been dealt with but the file still lists it; a later update
// clears the pid once the process is gone.
SimLaunchd::Unloaded SimLaunchd::unload(const std::function<bool(const Job&)>& which)
{
    bool found = false;
    bool written = update([&](std::vector<Job>& jobs) {
        auto job = std::find_if(jobs.begin(), jobs.end(), which);
        if (job == jobs.end())
            return false;
        found = true;
        stop(*job);
        jobs.erase(job);
        return true;
    });
    return !found ? Unloaded::none : written ? Unloaded::gone : Unloaded::stoppedOnly;
}

bool SimLaunchd::isDomain(std::string_view target) const { return target == fmt::format("gui/{}", uid_); }

std::optional<std::string> SimLaunchd::serviceLabel(std::string_view target) const
{
    // The closing slash belongs to the prefix: for uid 50, "gui/50/a" gives "a", while "gui/501/a"
    // and a bare "gui/50/" give nothing.
    auto domain = fmt::format("gui/{}/", uid_);
    if (!target.starts_with(domain) || target.size() == domain.size())
        return std::nullopt;
    return std::string(target.substr(domain.size()));
}

int32_t SimLaunchd::launchctl(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    try {
        return command(args, out, err);
    } catch (const TableBusy& busy) {
        err = std::string(busy.what()) + "\n";
        return kIOError;
    }
}

int32_t SimLaunchd::command(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    std::string verb = args.empty() ? std::string() : args.front();
    if (verb == "bootstrap")
        return bootstrap(args, err);
    if (verb == "bootout")
        return bootout(args, err);
    if (verb == "print")
        return print(args, out, err);
    if (verb == "submit")
        return submit(args, err);
    if (verb == "remove")
        return remove(args, err);
    if (verb == "kickstart")
        return kickstart(args, err);
    err = "Unrecognized subcommand: " + verb + "\nUsage: launchctl <subcommand> ... | help [subcommand]\n";
    return kUsage;
}

int32_t SimLaunchd::bootstrap(const std::vector<std::string>& args, std::string& err)
{
    if (args.size() != 3 || !isDomain(args[1])) {
        err = "Usage: launchctl bootstrap <domain-target> <service-path>\n";
        return kUsage;
    }
    auto job = jobFromAgentFile(args[2]);
    int32_t status = 0;
    if (!job)
        status = kIOError;
    else if (!update([&](std::vector<Job>& jobs) {
                 // A label already loaded is refused before anything starts. Returning false makes
                 // update() succeed, so the undo branch is skipped and `status` carries the
                 // failure.
                 if (find(jobs, job->label) != jobs.end()) {
                     status = kIOError;
                     return false;
                 }
                 // Started before it is stored, so the saved copy has the pid, and on the outer
                 // `job`, so the undo below can reach the process.
                 if (job->runAtLoad)
                     start(*job);
                 jobs.push_back(*job);
                 return true;
             })) {
        // A job the table cannot hold is not loaded: what it started stops again.
        stop(*job);
        status = kIOError;
    }
    if (status != 0)
        err = "Bootstrap failed: 5: Input/output error\n";
    return status;
}

int32_t SimLaunchd::bootout(const std::vector<std::string>& args, std::string& err)
{
    std::optional<std::string> label;
    std::string path;
    if (args.size() == 2)
        label = serviceLabel(args[1]);
    else if (args.size() == 3 && isDomain(args[1]))
        path = args[2];
    if (!label && path.empty()) {
        err = "Usage: launchctl bootout <domain-target> [service-path] | <service-target>\n";
        return kUsage;
    }
    // The label in the file wins. If the file is gone or unreadable, the job is found by the path
    // it was loaded from, compared as plain text.
    if (!label)
        if (auto job = jobFromAgentFile(path))
            label = job->label;
    auto unloaded = unload([&](const Job& job) { return label ? job.label == *label : (!job.path.empty() && job.path == path); });
    if (unloaded == Unloaded::gone)
        return 0;
    if (unloaded == Unloaded::stoppedOnly) {
        err = "Boot-out failed: 5: Input/output error\n";
        return kIOError;
    }
    err = "Boot-out failed: 3: No such process\n";
    return kNoSuchProcess;
}

int32_t SimLaunchd::print(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    auto label = args.size() == 2 ? serviceLabel(args[1]) : std::nullopt;
    if (!label) {
        err = "Usage: launchctl print <service-target>\n";
        return kUsage;
    }
    std::optional<Job> job;
    // Wants no change, yet goes through update() so that a process that has ended is shown as not
    // running.
    update([&](std::vector<Job>& jobs) {
        if (auto found = find(jobs, *label); found != jobs.end())
            job = *found;
        return false;
    });
    if (!job) {
        err = fmt::format("Could not find service \"{}\" in domain for user gui: {}\n", *label, uid_);
        return kNotFound;
    }
    out = describe(*job, uid_);
    return 0;
}

int32_t SimLaunchd::submit(const std::vector<std::string>& args, std::string& err)
{
    // The shortest valid call is `submit -l a -- cmd`: five items, with the command at index 4.
    if (args.size() < 5 || args[1] != "-l" || args[2].empty() || args[3] != "--") {
        err = "Usage: launchctl submit -l <label> -- <command> [args ...]\n";
        return kUsage;
    }
    Job job;
    job.label = args[2];
    job.program.assign(args.begin() + 4, args.end());
    job.runAtLoad = true;
    int32_t status = 0;
    bool written = update([&](std::vector<Job>& jobs) {
        if (find(jobs, job.label) != jobs.end()) {
            status = kExists;
            return false;
        }
        start(job);
        jobs.push_back(job);
        return true;
    });
    // Comes before the status check: a duplicate label makes update() return true and leaves
    // nothing to stop.
    if (!written) {
        stop(job);
        err = "launchctl submit: Input/output error\n";
        return kIOError;
    }
    if (status != 0)
        err = "launchctl submit: job " + job.label + " already exists\n";
    return status;
}

int32_t SimLaunchd::remove(const std::vector<std::string>& args, std::string& err)
{
    if (args.size() != 2) {
        err = "Usage: launchctl remove <label>\n";
        return kUsage;
    }
    auto unloaded = unload([&](const Job& job) { return job.label == args[1]; });
    if (unloaded == Unloaded::gone)
        return 0;
    if (unloaded == Unloaded::stoppedOnly) {
        err = "launchctl remove: Input/output error\n";
        return kIOError;
    }
    err = "launchctl remove: No such process\n";
    return kNoSuchProcess;
}

int32_t SimLaunchd::kickstart(const std::vector<std::string>& args, std::string& err)
{
    bool kill = false;
    std::optional<std::string> label;
    // Only the last argument can be the target; `-p` has no effect, and other words before the
    // last are passed over. For uid 501, `kickstart -k gui/501/a` sets `kill` and the label "a".
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-k")
            kill = true;
        else if (args[i] == "-p")
            continue;
        else if (i + 1 == args.size())
            label = serviceLabel(args[i]);
    }
    if (!label) {
        err = "Usage: launchctl kickstart [-k] [-p] <service-target>\n";
        return kUsage;
    }
    bool found = false;
    std::optional<Pid> killed;
    // This pass only stops the old instance, and only one that was started here. Its result can be
    // ignored: if the save failed, the second update clears the pid once the process is gone.
    if (kill)
        update([&](std::vector<Job>& jobs) {
            auto job = find(jobs, *label);
            if (job == jobs.end() || !job->pid || !job->started || !alive(*job->pid))
                return false;
            killed = job->pid;
            stop(*job);
            return true;
        });
    // As launchd does, the service starts again once the killed instance is gone (it may still use
    // launchd while it quits, so the table is not held meanwhile): a copy started sooner would find
    // the old one running and step back.
    if (killed)
        awaitExit(*killed);
    Job kicked;
    bool written = update([&](std::vector<Job>& jobs) {
        auto job = find(jobs, *label);
        if (job == jobs.end())
            return false;
        found = true;
        ++job->kicks;
        auto before = job->pid;
        start(*job);
        // Filled only when start() gave a new pid. For a job that was already running `kicked`
        // stays empty, and stop() below then signals nothing.
        if (job->pid != before)
            kicked = *job;
        return true;
    });
    if (!written) {
        // Only what this kick started stops again.
        stop(kicked);
        err = "Could not kickstart service: 5: Input/output error\n";
        return kIOError;
    }
    if (found)
        return 0;
    err = fmt::format("Could not find service \"{}\" in domain for user gui: {}\n", *label, uid_);
    return kNotFound;
}

// While off, jobs are still loaded and kicks counted, but start() launches nothing; processes
// already running go on.
void SimLaunchd::fire(bool start)
{
    std::lock_guard guard(mutex_);
    fire_ = start;
}

// Stores the job as given, replacing one with the same label, and starts nothing. A pid that is
// not alive is cleared by the next update.
void SimLaunchd::seed(Job job)
{
    update([&](std::vector<Job>& jobs) {
        if (auto found = find(jobs, job.label); found != jobs.end())
            *found = job;
        else
            jobs.push_back(job);
        return true;
    });
}

void SimLaunchd::markRunning(const std::string& label, std::optional<Pid> pid)
{
    update([&](std::vector<Job>& jobs) {
        auto job = find(jobs, label);
        if (job == jobs.end())
            return false;
        // With `started` false, bootout and `kickstart -k` will not signal this process. The pid
        // has to belong to a live process, or the next update drops it.
        job->pid = pid;
        job->started = false;
        return true;
    });
}

// Reads through update(), so ended processes are cleared first, which may write the table.
std::vector<SimLaunchd::Job> SimLaunchd::jobs()
{
    std::vector<Job> result;
    update([&](std::vector<Job>& jobs) {
        result = jobs;
        return false;
    });
    return result;
}

} // namespace velmot::platform::sim
