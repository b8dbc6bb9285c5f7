#include "velmot/platform/sim/SimToolRunner.hpp"

#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"
#include "velmot/platform/sim/tools/BundleTools.hpp"
#include "velmot/platform/sim/tools/Codesign.hpp"
#include "velmot/platform/sim/tools/Iconutil.hpp"
#include "velmot/platform/sim/tools/Lipo.hpp"
#include "velmot/platform/sim/tools/Security.hpp"
#include "velmot/platform/sim/tools/Strip.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <ostream>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace velmot::platform::sim {

namespace {

// A finished stand-in, handed back as a child that has already ended.
class DoneChild final : public Child {
public:
    DoneChild(int32_t status, std::string out)
        : status_(status)
        , out_(std::move(out))
    {
    }
    // No process stands behind this child, so there is no real id to give.
    Pid pid() const override { return 0; }
    bool running() override { return false; }
    int32_t wait() override { return status_; }
    void terminate() override { }
    // Hands the text over once; a second call gets an empty string.
    std::string readOut() override { return std::exchange(out_, {}); }

private:
    int32_t status_;
    std::string out_;
};

// One AppleScript string literal at `at` ("..." with \\ and \" escapes); advances past it.
std::optional<std::string> literal(const std::string& script, size_t& at)
{
    if (at >= script.size() || script[at] != '"')
        return std::nullopt;
    std::string text;
    for (++at; at < script.size(); ++at) {
        char c = script[at];
        if (c == '\\' && at + 1 < script.size()) {
            // The character after a backslash is taken as it stands, so \n gives the letter n and
            // not a line break.
            text += script[++at];
        } else if (c == '"') {
            ++at;
            return text;
        } else {
            text += c;
        }
    }
    // The script ended before the closing quote.
    return std::nullopt;
}

// "display notification BODY with title TITLE"
std::optional<SimToolRunner::ScriptBanner> displayNotification(const std::string& script)
{
    const std::string head = "display notification ";
    const std::string middle = " with title ";
    if (!script.starts_with(head))
        return std::nullopt;
    size_t at = head.size();
    auto body = literal(script, at);
    // literal leaves `at` no further than the script's end, so compare cannot throw; with too
    // little text left it simply reports a difference.
    if (!body || script.compare(at, middle.size(), middle) != 0)
        return std::nullopt;
    at += middle.size();
    auto title = literal(script, at);
    // Text after the title makes the whole script fail, so a further clause is refused rather than
    // dropped.
    if (!title || at != script.size())
        return std::nullopt;
    return SimToolRunner::ScriptBanner { *title, *body };
}

// `plutil -extract KEY raw -o - FILE`: the key's value as text.
int32_t plutil(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    if (args.size() != 6 || args[0] != "-extract" || args[2] != "raw" || args[3] != "-o" || args[4] != "-") {
        err = "usage: plutil -extract keypath raw -o - file\n";
        return 1;
    }
    const auto& key = args[1];
    const auto& file = args[5];
    auto dict = readPlistDictionary(file, PrivateFile::Limit::state);
    // Only a file that cannot be read gets this message; other failures are reported as a parse
    // error below.
    if (!dict && dict.error().kind == PlistReadFailure::Kind::unreadable) {
        err = file + ": file does not exist or is not readable or is not a regular file\n";
        return 1;
    }
    if (!dict) {
        err = file + ": Property List error: Unexpected character at line 1\n";
        return 1;
    }
    // The four types with a plain text form are tried in turn. Anything else, an absent key
    // included, ends in the error.
    auto value = valueAt(*dict, key);
    if (const auto* text = value.get<std::string>())
        out = *text;
    else if (const auto* number = value.get<int64_t>())
        out = std::to_string(*number);
    else if (const auto* real = value.get<double>())
        out = fmt::format("{}", *real);
    else if (const auto* flag = value.get<bool>())
        out = *flag ? "true" : "false";
    else {
        err = "Could not extract value, error: No value at that key path or invalid key path: " + key + "\n";
        return 1;
    }
    out += "\n";
    return 0;
}

// Tells whether a character continues a path, which is how rewriteToolPaths finds where one starts
// and ends. The cast matters for bytes above 127: they are negative where char is signed, and
// isalnum is undefined for those.
bool partOfPath(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '/' || c == '-';
}

// Makes the shell read the text as one literal word. A single quote cannot stand inside single
// quotes, so each one closes the string, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Launches the application bundle at `bundle` as the system would: its executable (the information
// list's CFBundleExecutable) without arguments, in a session of its own, detached from the caller.
void launchApplication(const std::filesystem::path& bundle)
{
    // Without an Info.plist that reads, the executable is named after the bundle.
    std::string name = bundle.stem().string();
    auto text = bundleInfo<std::string>(bundle, "CFBundleExecutable", PrivateFile::Limit::state);
    // A declared name that is empty or holds a slash is passed over, and the bundle's own name
    // stays: Foo.app gives Foo.
    if (text && !text->empty() && text->find('/') == std::string::npos)
        name = *text;
    auto executable = (bundle / "Contents" / "MacOS" / name).string();
    // A missing or non-executable file ends the launch silently, so `open` still answers 0.
    if (::access(executable.c_str(), X_OK) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without this the application would inherit the caller's pipes and keep them open, and a
    // reader waiting for their end would wait until the application quit.
    for (int fd : { 0, 1, 2 })
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // In a session of its own the application does not get terminal signals, such as Ctrl-C, meant
    // for the caller's group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // posix_spawn wants mutable strings and a null at the end of the list; the pointer refers into
    // `executable`, which must stay unchanged until the call.
    std::vector<char*> argv { executable.data(), nullptr };
    pid_t pid = 0;
    ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

std::optional<std::filesystem::path> ownExecutableIfVelmot()
{
    std::error_code error;
    // This path is particular to Linux. Where it cannot be read there is no default program, and
    // links are made only after setStandInProgram.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.filename() != "velmot")
        return std::nullopt;
    return self;
}

} // namespace

// Copies the script byte by byte, except where a tool path starts and ends as a word. With the
// tool /usr/bin/open and the folder /s/bin, `/usr/bin/open -g x` becomes `'/s/bin/open' -g x`,
// while /usr/bin/openssl and /opt/usr/bin/open stay as they are.
std::string SimToolRunner::rewriteToolPaths(std::string_view script, const std::vector<std::string>& tools,
    const std::filesystem::path& bin)
{
    std::string result;
    result.reserve(script.size());
    size_t at = 0;
    while (at < script.size()) {
        const std::string* match = nullptr;
        // Only a slash that does not continue an earlier path can start a match, so the tools are
        // not compared at every byte.
        if (script[at] == '/' && (at == 0 || !partOfPath(script[at - 1])))
            for (const auto& tool : tools) {
                size_t end = at + tool.size();
                // compare cuts its slice at the script's end, so a tool longer than the rest does
                // not match, and script[end] is read only when `end` lies inside the script.
                if (script.compare(at, tool.size(), tool) == 0 && (end == script.size() || !partOfPath(script[end]))) {
                    match = &tool;
                    break;
                }
            }
        if (!match) {
            result += script[at++];
            continue;
        }
        // Only the tool's last component names the link, which must agree with how standInLinks
        // names them.
        result += shellQuoted((bin / std::filesystem::path(*match).filename()).string());
        at += match->size();
    }
    return result;
}

std::optional<int> SimToolRunner::runAsStandIn(std::string_view argv0, const std::vector<std::string>& args,
    std::ostream& out, std::ostream& err)
{
    auto name = std::filesystem::path(std::string(argv0)).filename().string();
    // Started under its own name, the program is not serving a tool and goes on as itself.
    if (name.empty() || name == "velmot")
        return std::nullopt;
    SimToolRunner runner;
    runner.launchesApplications_ = true;
    std::optional<StandIn> standIn;
    {
        std::lock_guard guard(runner.mutex_);
        // A link carries only the last component, so that is what is compared: `/s/bin/open` finds
        // `/usr/bin/open`. The loop does not stop at a match, so of two paths with the same last
        // component the later one in map order wins.
        for (const auto& [path, serve] : runner.standIns_)
            if (std::filesystem::path(path).filename() == name)
                standIn = serve;
    }
    if (!standIn)
        return std::nullopt;
    std::string text, complaint;
    int status = (*standIn)(args, text, complaint);
    out << text << std::flush;
    err << complaint << std::flush;
    return status;
}

SimToolRunner::SimToolRunner()
    : standInProgram_(ownExecutableIfVelmot())
    , launchd_([] { return ensureSimStateFolder() / "launchd.json"; }, static_cast<uint32_t>(::getuid()),
          [this](const SimLaunchd::Job& job) { return startJob(job); })
{
    standIns_["/usr/bin/osascript"] = [this](const std::vector<std::string>& args, std::string&, std::string& err) {
        if (args.size() != 2 || args[0] != "-e") {
            err = "usage: osascript -e script\n";
            return 1;
        }
        auto banner = displayNotification(args[1]);
        if (!banner) {
            err = "execution error: the script is not understood\n";
            return 1;
        }
        // Copied out under the lock and called without it, so the hook may call back into this
        // runner, for example to read scriptBanners.
        std::function<void(const ScriptBanner&)> show;
        {
            std::lock_guard guard(mutex_);
            banners_.push_back(*banner);
            show = show_;
        }
        if (show)
            show(*banner);
        return 0;
    };
    standIns_["/usr/bin/iconutil"] = [](const std::vector<std::string>& args, std::string&, std::string& err) {
        return iconutil(args, err);
    };
    standIns_["/bin/launchctl"] = [this](const std::vector<std::string>& args, std::string& out, std::string& err) {
        return launchd_.launchctl(args, out, err);
    };
    standIns_["/usr/bin/plutil"] = plutil;
    standIns_["/usr/bin/security"] = security;
    standIns_["/usr/bin/codesign"] = codesign;
    standIns_["/usr/bin/lipo"] = lipo;
    standIns_["/usr/bin/ditto"] = ditto;
    standIns_["/usr/bin/install_name_tool"] = installNameTool;
    standIns_["/usr/bin/strip"] = strip;
    // Opening a bundle in the background is recorded, here and in the simulated system's folder
    // (a stand-in started by a job's script is another process). Only the stand-in running as a
    // process of its own launches the application too: in-process callers are tests and
    // self-checks, which must start nothing.
    standIns_["/usr/bin/open"] = [this](const std::vector<std::string>& args, std::string&, std::string& err) {
        if (args.size() != 2 || args[0] != "-g") {
            err = "Usage: open -g <file>\n";
            return 1;
        }
        // With an error code, a lookup that fails does not throw but counts as a file that does
        // not exist.
        std::error_code error;
        if (!std::filesystem::exists(args[1], error)) {
            err = "The file " + args[1] + " does not exist.\n";
            return 1;
        }
        bool launch = false;
        {
            std::lock_guard guard(mutex_);
            opened_.push_back(args[1]);
            launch = launchesApplications_;
        }
        try {
            PrivateFile::append(args[1] + "\n", ensureSimStateFolder() / "opened.txt");
        } catch (const std::exception&) {
            // The record is kept for looking at afterwards; the open itself went ahead.
        }
        if (launch && std::filesystem::path(args[1]).extension() == ".app")
            launchApplication(args[1]);
        return 0;
    };
}

// Takes effect when links are next needed: standInLinks then replaces those that point to another
// program.
void SimToolRunner::setStandInProgram(std::filesystem::path program)
{
    std::lock_guard guard(mutex_);
    standInProgram_ = std::move(program);
}

std::vector<std::string> SimToolRunner::opened() const
{
    std::lock_guard guard(mutex_);
    return opened_;
}

// Brings the links up to date on every call. When they already point to the program, this costs
// one link read for each tool.
std::optional<std::filesystem::path> SimToolRunner::standInLinks()
{
    namespace fs = std::filesystem;
    std::optional<fs::path> program;
    std::vector<std::string> tools;
    {
        // Both are copied here so that the file work below runs without holding the lock.
        std::lock_guard guard(mutex_);
        program = standInProgram_;
        for (const auto& [path, serve] : standIns_)
            tools.push_back(path);
    }
    if (!program)
        return std::nullopt;
    try {
        auto bin = ensureSimStateFolder() / "bin";
        fs::create_directories(bin);
        for (const auto& tool : tools) {
            auto link = bin / fs::path(tool).filename();
            std::error_code error;
            // A missing link reads as an empty path and so differs from the program, as does a
            // link to an earlier program; both are made anew.
            if (fs::read_symlink(link, error) == *program)
                continue;
            // Made beside it and renamed over, so a process that runs the link meanwhile never misses it.
            auto fresh = link;
            // The process id keeps two processes that refresh the same folder from using one
            // temporary name.
            fresh += fmt::format(".{}", ::getpid());
            // A leftover from a process with the same id that ended before its rename would make
            // create_symlink fail.
            fs::remove(fresh, error);
            fs::create_symlink(*program, fresh);
            fs::rename(fresh, link);
        }
        return bin;
    } catch (const std::exception&) {
        // One link that cannot be made gives up the whole folder; forExec then starts the program
        // as it was given.
        return std::nullopt;
    }
}

std::pair<std::filesystem::path, std::vector<std::string>> SimToolRunner::forExec(const std::filesystem::path& exe,
    const std::vector<std::string>& args)
{
    std::vector<std::string> tools;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [path, serve] : standIns_)
            tools.push_back(path);
    }
    // run and spawn answer tools in-process before they get to forExec, so this case serves the
    // jobs of launchd.
    bool isTool = std::find(tools.begin(), tools.end(), exe.string()) != tools.end();
    // A plain search is enough to decide. A script that holds a tool's path only inside a longer
    // path goes through the rewrite and comes out unchanged.
    bool isScript = exe == "/bin/sh" && args.size() >= 2 && args[0] == "-c"
        && std::any_of(tools.begin(), tools.end(), [&](const std::string& tool) { return args[1].find(tool) != std::string::npos; });
    if (!isTool && !isScript)
        return { exe, args };
    // standInLinks locks mutex_ itself, so the lock above must have been released by now.
    auto bin = standInLinks();
    if (!bin)
        return { exe, args };
    if (isTool)
        return { *bin / exe.filename(), args };
    auto rewritten = args;
    // Only the script text changes. Words after it, which the shell sees as $0, $1 and so on, are
    // passed on as given even when they name a tool.
    rewritten[1] = rewriteToolPaths(args[1], tools, *bin);
    return { exe, rewritten };
}

std::optional<Pid> SimToolRunner::startJob(const SimLaunchd::Job& job)
{
    // front() and begin() + 1 below need at least one element.
    if (job.program.empty())
        return std::nullopt;
    // Once a job runs, so can the machine's tools by their links: its script, or a person
    // restarting the agent with `launchctl kickstart` from a shell.
    standInLinks();
    auto [exe, args] = forExec(job.program.front(), { job.program.begin() + 1, job.program.end() });
    // Begins as a failure only so that both branches can assign to it.
    Result<std::unique_ptr<Child>, std::string> started = failure(std::string());
    if (job.outLog.empty() && job.errLog.empty()) {
        started = real_.spawn(exe, args, Stdio::null, Stdio::null);
    } else {
        // The log paths reach the shell as parameters, never as script text.
        std::vector<std::string> wrapper { "-c", "o=$1; e=$2; shift 2; exec \"$@\" >>\"$o\" 2>>\"$e\"", "sh",
            job.outLog.empty() ? "/dev/null" : job.outLog, job.errLog.empty() ? "/dev/null" : job.errLog, exe.string() };
        // The word `sh` becomes $0 and the two log paths $1 and $2; after `shift 2`, "$@" is the
        // executable with its arguments. Because of `exec` the job takes the shell's place, so the
        // pid answered below is the job's own and not a wrapper's.
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        started = real_.spawn("/bin/sh", wrapper, Stdio::null, Stdio::null);
    }
    if (!started)
        return std::nullopt;
    // Dropped at once: a child still running is waited for off this thread, so it is reaped
    // when it ends.
    return started.take()->pid();
}

// Holds for later banners. A call that has already copied the old hook may still run it after this
// returns.
void SimToolRunner::setScriptBannerShown(std::function<void(const ScriptBanner&)> show)
{
    std::lock_guard guard(mutex_);
    show_ = std::move(show);
}

// Answers a copy, so the caller can run it without the lock even if setStandIn replaces the entry
// meanwhile.
std::optional<SimToolRunner::StandIn> SimToolRunner::standInFor(const std::string& exe) const
{
    std::lock_guard guard(mutex_);
    auto found = standIns_.find(exe);
    if (found == standIns_.end())
        return std::nullopt;
    return found->second;
}

ToolResult SimToolRunner::run(const std::filesystem::path& exe, const std::vector<std::string>& args, Stdio out,
    Stdio err)
{
    {
        std::lock_guard guard(mutex_);
        // Logged before the failure check, so a launch that fails is in toolLog too.
        log_.push_back({ exe.string(), args });
        if (failing_.contains(exe.string()))
            return { -1, "", "could not start " + exe.string() + ": No such file or directory" };
    }
    if (auto standIn = standInFor(exe.string())) {
        ToolResult result;
        result.status = (*standIn)(args, result.out, result.err);
        if (out == Stdio::null)
            result.out.clear();
        if (err == Stdio::null)
            result.err.clear();
        return result;
    }
    auto [program, argv] = forExec(exe, args);
    return real_.run(program, argv, out, err);
}

Result<std::unique_ptr<Child>, std::string> SimToolRunner::spawn(const std::filesystem::path& exe,
    const std::vector<std::string>& args, Stdio out, Stdio err)
{
    {
        std::lock_guard guard(mutex_);
        log_.push_back({ exe.string(), args });
        if (failing_.contains(exe.string()))
            return failure("could not start " + exe.string() + ": No such file or directory");
    }
    if (auto standIn = standInFor(exe.string())) {
        std::string text, complaint;
        int32_t status = (*standIn)(args, text, complaint);
        return std::unique_ptr<Child>(std::make_unique<DoneChild>(status, out == Stdio::pipe ? text : ""));
    }
    auto [program, argv] = forExec(exe, args);
    return real_.spawn(program, argv, out, err);
}

bool SimToolRunner::isExecutable(const std::filesystem::path& path)
{
    {
        std::lock_guard guard(mutex_);
        if (standIns_.contains(path.string()))
            return !failing_.contains(path.string());
    }
    return real_.isExecutable(path);
}

// Adds or replaces an entry in this runner only. A script that reaches the tool through a link
// starts a new process, which gets the table the constructor fills.
void SimToolRunner::setStandIn(const std::string& exe, StandIn standIn)
{
    std::lock_guard guard(mutex_);
    standIns_[exe] = std::move(standIn);
}

// The path stays on the list for the life of the runner; no call takes it off.
void SimToolRunner::failLaunch(const std::string& exe)
{
    std::lock_guard guard(mutex_);
    failing_.insert(exe);
}

std::vector<SimToolRunner::Call> SimToolRunner::toolLog() const
{
    std::lock_guard guard(mutex_);
    return log_;
}

std::vector<SimToolRunner::ScriptBanner> SimToolRunner::scriptBanners() const
{
    std::lock_guard guard(mutex_);
    return banners_;
}

} // namespace velmot::platform::sim
