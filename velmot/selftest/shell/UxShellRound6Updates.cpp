#include "velmot/lifecycle/AppLocation.hpp"
#include "velmot/lifecycle/ComebackJob.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/TemporaryFolder.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"
#include "velmot/selftest/shell/UxShellMachine.hpp"
#include "velmot/ui/model/MenuProblem.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmot {

template <> struct PrintedType<UpdateAttempt::Verdict> {
    static constexpr std::string_view type = "UpdateAttempt.Verdict";
    static std::string_view name(UpdateAttempt::Verdict verdict)
    {
        switch (verdict) {
        case UpdateAttempt::Verdict::none:
            return "none";
        case UpdateAttempt::Verdict::clear:
            return "clear";
        case UpdateAttempt::Verdict::show:
            return "show";
        case UpdateAttempt::Verdict::announce:
            return "announce";
        }
        return "";
    }
};

} // namespace velmot

namespace velmot::uxshell {

namespace fs = std::filesystem;

namespace {

using Date = UpdateAttempt::Date;
using UpdateVerdict = UpdateAttempt::Verdict;
using UpdateVerdicts = std::vector<UpdateVerdict>;

Date since1970(double seconds)
{
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

std::string dateLine(const std::optional<UpdateAttempt>& attempt)
{
    if (!attempt)
        return "nothing";
    return printed::utcDate(std::chrono::floor<std::chrono::seconds>(attempt->at));
}

// The record as the next copy reads it: version, build, download, date and whether it was said.
std::string recordLine(const std::optional<UpdateAttempt>& attempt)
{
    if (!attempt)
        return "nothing";
    return fmt::format("{} ({}) {} at {}{}", attempt->version, attempt->build, attempt->download.value_or("no download"),
        dateLine(attempt), attempt->announced ? ", announced" : "");
}

bool shows(platform::Menu& menu, std::string_view title)
{
    const auto& items = menu.items();
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return !item->hidden() && item->title() == title; });
}

bool carries(platform::Menu& menu, std::string_view title)
{
    const auto& items = menu.items();
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item->title() == title; });
}

} // namespace

void failedUpdate(Checks& checks)
{
    checks.heading("UpdateAttempt.verdict, the failed-update row");
    const Date now = since1970(1'800'000'000);
    const UpdateAttempt a { "1.2.18", "120", "https://updates.velmot.invalid/Velmot-1.2.18.dmg", now - std::chrono::hours(1), false };
    auto b = a;
    b.announced = true;
    const auto verdict = [](const std::optional<UpdateAttempt>& attempt, std::string_view build, Date at) {
        return UpdateAttempt::verdict(attempt, build, at);
    };
    const auto later = [&](double seconds) { return now + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)); };

    checks.expect(verdict(std::nullopt, "119", now), UpdateVerdict::none, "nothing attempted: nothing to say");
    checks.expect(verdict(a, "119", now), UpdateVerdict::announce, "still the old build an hour later: the install failed, say so");
    checks.expect(verdict(b, "119", now), UpdateVerdict::show, "said already: the menu row only, no second notification");
    checks.expect(UpdateVerdicts { verdict(a, "120", now), verdict(a, "121", now) }, UpdateVerdicts { UpdateVerdict::clear, UpdateVerdict::clear },
        "the new build, or a later one, running: it worked, forget it");
    checks.expect(verdict(a, "119.9", now), UpdateVerdict::announce, "builds compare as versions, not as text");
    checks.expect(UpdateVerdicts { verdict(a, "119", later(79'200)), verdict(a, "119", later(82'800)) },
        UpdateVerdicts { UpdateVerdict::announce, UpdateVerdict::clear }, "within the day it is news; after it, forgotten");
    checks.expect(verdict(a, "119", later(-7'200)), UpdateVerdict::clear, "an attempt dated ahead of the clock is not believed");

    // The folder is named, not made: the record's own write makes it.
    const fs::path folder = scratchPath("velmot-r6-update-");
    const platform::RemovedOnExit removed(folder);
    const auto file = folder / "update-attempt.json";
    b.write(file);
    checks.expect(recordLine(UpdateAttempt::read(file)), recordLine(b),
        "written as the update framework starts installing, and read back by the next copy");
    UpdateAttempt::clear(file);
    checks.expect(recordLine(UpdateAttempt::read(file)), std::string("nothing"), "and cleared");

    auto env = machine();
    const auto quit = folder / "quit.json";
    {
        RecordingLaunchSupport launch;
        std::ostringstream quiet;
        Updater updater({ env.platform(), launch, nullptr, file }, quiet);
        updater.quitting(now, quit);
        auto r0 = UpdateAttempt::read(quit);
        updater.stage(a, [] {});
        const bool wasDone = platform::StateWrites::stopped.exchange(true);
        updater.quitting(now, quit);
        platform::StateWrites::stopped = wasDone;
        auto r1 = UpdateAttempt::read(quit);
        updater.quitting(later(3'600), quit);
        auto r2 = UpdateAttempt::read(quit);
        checks.expect(std::vector<std::string> { recordLine(r0), recordLine(r1) },
            std::vector<std::string> { "nothing", "nothing" },
            "nothing waiting to install on quit, or Velmot uninstalled: nothing written");
        checks.expect(dateLine(r2), printed::utcDate(std::chrono::floor<std::chrono::seconds>(later(3'600))),
            "an update waiting to install on quit: written as Velmot quits, dated then");
        checks.expect(UpdateVerdicts { verdict(r2, "119", later(7'200)), verdict(r2, "120", later(7'200)) },
            UpdateVerdicts { UpdateVerdict::announce, UpdateVerdict::clear },
            "so the next copy, still the old build, says the install did not happen");
        checks.expect(
            std::vector<bool> { updater.implements("willInstallOnQuit"), updater.implements("userMadeChoice"),
                updater.implements("willInstallNow") },
            std::vector<bool> { true, true, true },
            "the update framework tells the updater of an install on quit, a skip and an install now");
    }

    auto row = MenuProblem::failedUpdate(a);
    checks.expect(std::vector<std::string> { row.title, row.detail && row.detail->find("download") != std::string::npos ? "download" : "?" },
        std::vector<std::string> { "Velmot couldn't install 1.2.18", "download" },
        "the row names the version and offers the download");
    checks.expect(std::vector<bool> { row.action.blocked().has_value() || row.action.isSecureInput(),
                      row.action == MenuProblem::Action::failedUpdate() },
        std::vector<bool> { false, true }, "and stops nothing");
    auto withoutDownload = a;
    withoutDownload.download.reset();
    auto retry = MenuProblem::failedUpdate(withoutDownload);
    checks.expect(retry.detail && retry.detail->find("try again") != std::string::npos, true,
        "with no download to offer, it checks again");

    // The row reads and clears the record in the home folder: a scratch one, never the person's.
    ScratchFolder home("velmot-r6-home-");
    platform::ScopedEnv scratchHome("HOME", home.path().string());
    ScratchMenu menu(env, Hotkey::fn());
    std::vector<std::string> words;
    words.push_back(shows(menu->menu(), "Check for Updates…") ? "check" : "-");
    menu->setFailedUpdate(a);
    words.push_back(shows(menu->menu(), "Velmot couldn't install " + a.version) ? "row" : "-");
    menu->updateItem().setTitle("Update to 1.2.18…");
    words.push_back(carries(menu->menu(), "Update to 1.2.18…") ? "update" : "-");
    words.push_back(carries(menu->menu(), "Check for Updates…") ? "both" : "one");
    checks.expect(words, std::vector<std::string> { "check", "row", "update", "one" },
        "Check for Updates… is always in the menu, the failed install has its row, and a found update takes the item's "
        "place");
}

namespace {

std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A process started for the check, ended and reaped before the check returns.
struct Started {
    std::unique_ptr<platform::Child> child;
    platform::Pid pid() const { return child ? child->pid() : 0; }
};

class Processes {
public:
    explicit Processes(platform::ToolRunner& tools)
        : tools_(tools)
    {
    }
    ~Processes() { endAll(); }

    platform::Child& start(const fs::path& exe, const std::vector<std::string>& args, platform::Stdio out)
    {
        auto child = tools_.spawn(exe, args, out, platform::Stdio::null);
        if (!child)
            throw Error("could not start " + exe.string() + ": " + child.error());
        all_.push_back(child.take());
        return *all_.back();
    }
    platform::Child& sleeping(const std::string& seconds) { return start("/bin/sleep", { seconds }, platform::Stdio::null); }
    // Reaps whatever has ended, so an ended process no longer answers `kill -0`.
    void reapEnded()
    {
        for (auto& child : all_)
            child->running();
    }
    void endAll()
    {
        for (auto& child : all_) {
            if (child->running())
                child->terminate();
            child->wait();
        }
    }

private:
    platform::ToolRunner& tools_;
    std::vector<std::unique_ptr<platform::Child>> all_;
};

// A bundle holding only an information list with its build.
fs::path app(const fs::path& folder, const std::string& name, const std::string& build)
{
    auto bundle = folder / (name + ".app");
    fs::create_directories(bundle / "Contents");
    platform::PropertyDict info { { "CFBundleVersion", build } };
    PrivateFile::write(PropertyList::xml(info), bundle / "Contents" / "Info.plist");
    return bundle;
}

// Whether a shell started here reads a bundle's build as the comeback job does.
bool readsBuild(Processes& processes, const fs::path& bundle, const std::string& build)
{
    auto& shell = processes.start("/bin/sh",
        { "-c", "/usr/bin/plutil -extract CFBundleVersion raw -o - \"$1/Contents/Info.plist\"", "sh", bundle.string() },
        platform::Stdio::pipe);
    auto out = shell.readOut();
    return shell.wait() == 0 && out.substr(0, out.find_last_not_of('\n') + 1) == build;
}

// The seconds between two marks a run's shell left, or nothing when either is missing.
std::optional<double> between(const fs::path& from, const fs::path& to)
{
    std::error_code first, second;
    const auto start = fs::last_write_time(from, first);
    const auto end = fs::last_write_time(to, second);
    if (first || second)
        return std::nullopt;
    return std::chrono::duration<double>(end - start).count();
}

// What one run's shell spent starting the tools it ran, from the marks it left around each: "<name>.a"
// just before and "<name>.b" just after, the latter holding the seconds a sleep was asked for. A
// tool's start is its whole time beyond that; the build reads ("read…") are counted on their own.
// The sleeps the job asked for before its mark "gone" are its waits for this copy to go: how many
// there were is the bench's (a quitter of 0.5 s may be gone before the first look on a busy
// machine), so they are told apart.
struct ToolStarts {
    double reads = 0;
    double all = 0;
    double waitedForCopy = 0;
};

ToolStarts toolStarts(const fs::path& marks)
{
    ToolStarts took;
    std::error_code error;
    for (fs::directory_iterator entry(marks, error), end; !error && entry != end; entry.increment(error)) {
        const auto& before = entry->path();
        if (before.extension() != ".a")
            continue;
        const auto after = fs::path(before).replace_extension(".b");
        double asked = 0;
        std::ifstream(after) >> asked;
        const double start = std::max(0.0, between(before, after).value_or(0) - asked);
        took.all += start;
        if (before.filename().string().starts_with("read"))
            took.reads += start;
        if (asked > 0 && between(after, marks / "gone").value_or(-1) >= 0)
            took.waitedForCopy += asked;
    }
    return took;
}

} // namespace

void comeback(Checks& checks, const Rules& rules)
{
    checks.heading("Updater.comeback");
    const auto job = [](bool agent, platform::Pid pid, std::string bundle, std::string build, bool wait) {
        return ComebackJob::submitArguments({ agent, 2, wait, pid, std::move(bundle), std::move(build) }, 501);
    };
    const auto command = [](const std::vector<std::string>& submit) {
        return std::vector<std::string>(submit.begin() + 4, submit.end()); // from "/bin/sh" on
    };
    const std::string hostile = "/Users/x/My \"Apps\"; rm -rf ~/Velmot.app";
    auto k = command(job(true, 4242, "/Applications/Velmot.app", "299", true));
    auto o = command(job(false, 4242, hostile, "299; reboot", true));
    auto r = ComebackJob::script(true, 2, false, 501);
    const std::string& scriptK = k[2];
    const std::string& scriptO = o[2];
    const std::string installer = fmt::format("/usr/bin/pgrep -x {}", platform::UpdateFramework::installerProcessName());
    const auto has = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };

    checks.expect(scriptK.starts_with("/bin/sleep 2; ") && has(scriptK, "/bin/launchctl kickstart -k gui/501/com.velmot.Velmot; }")
            && scriptK.ends_with("; /bin/launchctl remove com.velmot.Velmot.relaunch") && !has(scriptK, "open -g"),
        true, "with the LaunchAgent: kickstart it once the install is done, then remove the job");
    checks.expect(has(scriptK, installer) && has(scriptK, "[ \"$gone\" -ge 2 ] && break"), true,
        "done means the update framework's installer gone, seen twice: a refused install is back in seconds, not a minute");
    checks.expect(std::vector<std::string>(o.begin() + 3, o.end()),
        std::vector<std::string> { "sh", "4242", hostile, "299; reboot" },
        "without: the pid, the bundle and the build travel as arguments");
    checks.expect(std::vector<bool> { has(scriptO, "/usr/bin/open -g \"$2\""), has(scriptO, "kickstart"), has(scriptO, hostile),
                      has(scriptO, "reboot") },
        std::vector<bool> { true, false, false, false },
        "and the script opens the bundle in the background, parsing neither as shell");
    checks.expect(std::vector<bool> { has(scriptO, "-lt 30 ]"), has(scriptO, "-lt 60 ]") }, std::vector<bool> { true, true },
        "30 s at most for this copy to go, 60 s in all for the install");
    checks.expect(std::vector<bool> { has(r, platform::UpdateFramework::installerProcessName()), has(r, "plutil"),
                      has(r, "/bin/sleep 3") },
        std::vector<bool> { false, false, false }, "a restart or a hand-off waits for no installer");

    // The live runs: sleepers play this copy and the installer; launchd and open are echoes.
    ScratchFolder folder("velmot-comeback-");
    // The links through which the shells reach the stand-ins of the macOS tools are made in the
    // scratch machine's state, never in the simulated machine of the person's home.
    const platform::ScopedEnv simState("VELMOT_SIM_DIR", (folder.path() / "sim").string());
    auto env = machine();
    if (rules.standInProgram)
        env.tools().setStandInProgram(*rules.standInProgram);
    Processes processes(env.tools());
    const auto same = app(folder.path(), "Same", "299");
    const auto fresh = app(folder.path(), "New", "300");
    // The stand-in that reads a bundle's build for the shells is a program of its own, slower to
    // start than the system's tool: what its reads took in each run is allowed for on top of that
    // run's window.
    if (!readsBuild(processes, same, "299")) {
        checks.skipped("Updater.comeback, live", "no shell here can read a bundle's build");
        return;
    }
    auto& p0 = processes.sleeping("0");
    p0.wait();
    auto& p6 = processes.sleeping("6");
    auto& p30 = processes.sleeping("30");
    const auto start = std::chrono::steady_clock::now();

    struct Run {
        platform::Child* shell;
        std::optional<double> took;
    };
    const std::string read = "v=$(/usr/bin/plutil -extract CFBundleVersion raw -o - \"$2/Contents/Info.plist\" 2>/dev/null) || v=; ";
    std::vector<fs::path> marks;
    const auto run = [&](bool agent, bool install, platform::Child* quitter, platform::Child& installerProcess,
                         const fs::path& bundle, std::optional<int> wait) {
        if (!quitter)
            quitter = &processes.sleeping("0.5");
        marks.push_back(folder.path() / fmt::format("marks-{}", marks.size()));
        fs::create_directories(marks.back());
        auto script = ComebackJob::script(agent, 0, install, 501);
        script = replaced(script, read,
            fmt::format(": > \"$m/read$i.a\"; {0}: > \"$m/read$i.b\"; ", read));
        // Marks the end of the wait for this copy to go, just before the job's last look at it.
        script = replaced(script, "done; /bin/kill -0 \"$1\"", "done; : > \"$m/gone\"; /bin/kill -0 \"$1\"");
        script = replaced(script, "/usr/bin/open -g", "echo opened");
        script = replaced(script, "/bin/launchctl kickstart -k", "echo kickstarted");
        script = replaced(script, "/bin/launchctl remove", "echo removed");
        script = replaced(script, installer, fmt::format("/bin/kill -0 {} 2>/dev/null", installerProcess.pid()));
        if (wait)
            script = replaced(script, "-lt 30 ]", fmt::format("-lt {} ]", *wait));
        // The job's span, marked by its shell from its first command to its last, and every tool it
        // runs between marks of its own, so that what its starts took can be told from the job's wait.
        script = replaced(replaced(script, "/bin/sleep ", "w "), "/bin/kill ", "t /bin/kill ");
        script = fmt::format("m='{0}'; n=0; "
                             "t() {{ n=$((n+1)); : > \"$m/tool$n.a\"; \"$@\"; r=$?; : > \"$m/tool$n.b\"; return $r; }}; "
                             "w() {{ n=$((n+1)); : > \"$m/tool$n.a\"; /bin/sleep \"$1\"; r=$?; echo \"$1\" > \"$m/tool$n.b\"; return $r; }}; "
                             ": > \"$m/begin\"; {1}; : > \"$m/end\"",
            marks.back().string(), script);
        auto& shell = processes.start("/bin/sh",
            { "-c", script, "sh", std::to_string(quitter->pid()), bundle.string(), "299" }, platform::Stdio::pipe);
        return Run { &shell, std::nullopt };
    };
    std::vector<Run> runs;
    runs.push_back(run(false, true, nullptr, p0, same, std::nullopt));
    runs.push_back(run(false, true, nullptr, p6, same, std::nullopt));
    runs.push_back(run(false, true, nullptr, p6, fresh, std::nullopt));
    runs.push_back(run(false, true, &p30, p0, same, 1));
    runs.push_back(run(true, true, nullptr, p0, same, std::nullopt));
    runs.push_back(run(false, false, nullptr, p6, fresh, std::nullopt));

    // Every process is reaped as it ends: a zombie would still answer the scripts' `kill -0`.
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const auto allEnded = [&] {
        return std::all_of(runs.begin(), runs.end(), [](const Run& each) { return each.took.has_value(); });
    };
    while (!allEnded() && seconds() < 75) {
        processes.reapEnded();
        for (auto& each : runs)
            if (!each.took && !each.shell->running())
                each.took = seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Each run's times are the job's, as its shell marked them: the starts of the shells and of
    // the sleepers around them are the test bench's. Its own wait, the span less what starting its
    // tools took, holds the bounds, so a wait of its own cut short shows however slow those starts
    // are; only the lower bound of the run beside a running installer holds the span, as the
    // installer's 6 s are real ones, starts and all.
    std::vector<std::string> outputs;
    std::vector<double> spans;
    std::vector<double> times;
    std::vector<ToolStarts> starts;
    for (size_t i = 0; i < runs.size(); ++i) {
        auto& each = runs[i];
        outputs.push_back(each.took ? each.shell->readOut() : "");
        const auto span = each.took ? between(marks[i] / "begin", marks[i] / "end") : std::nullopt;
        spans.push_back(span.value_or(each.took.value_or(seconds())));
        starts.push_back(span ? toolStarts(marks[i]) : ToolStarts {});
        times.push_back(spans.back() - starts.back().all);
    }
    p30.terminate();
    processes.endAll();

    const std::string removedLine = "removed com.velmot.Velmot.relaunch\n";
    checks.expect(outputs,
        std::vector<std::string> { "opened " + same.string() + "\n" + removedLine, "opened " + same.string() + "\n" + removedLine,
            removedLine, removedLine, "kickstarted gui/501/com.velmot.Velmot\n" + removedLine,
            "opened " + fresh.string() + "\n" + removedLine },
        "a run opens the bundle or kickstarts the agent, path and all, and then the job removes itself; never over a "
        "copy that stayed, nor beside the update framework's relaunch of a new build; a restart opens whatever is there");
    std::string figures;
    std::string left;
    for (size_t i = 0; i < times.size(); ++i) {
        figures += (i ? ", " : "") + fmt::format("{:.1f}", times[i]);
        left += (i ? ", " : "") + fmt::format("{:.1f}", starts[i].all);
    }
    // A lower bound counts the 1 s the job is meant to wait for this copy to go; it holds the job's
    // own wait from then on against the rest.
    const auto within = [&](size_t run, double from, double to) {
        return times[run] - starts[run].waitedForCopy >= from - 1 && times[run] < to;
    };
    checks.expect(
        std::vector<bool> { within(0, 4.5, 6.5), spans[1] >= 6.5 && times[1] < 9.8, within(2, 3.5, 4.9), times[3] < 3,
            within(4, 4.5, 6.5), times[5] < 2 },
        std::vector<bool>(6, true),
        "the installer already gone: back in about 5 s; installing for 6 s: about 8 s; a new build in the bundle: done, "
        "straight away; the old copy never gone: nothing started; a restart: once this copy has gone ("
            + figures + " s)"
            + fmt::format(", bounds on the job's own wait, the lower ones from when this copy had gone (1 s less), the "
                          "installer's 6 s on its span: what starting its tools took is left out ({} s; the "
                          "build reads {:.1f}, {:.1f}, {:.1f} and {:.1f} s of it)",
                left, starts[0].reads, starts[1].reads, starts[2].reads, starts[4].reads));
}

void reopenSignal(Checks& checks)
{
    checks.heading("Reopen.signals");
    const auto asks = [](const std::vector<std::string>& arguments) {
        return std::find(arguments.begin(), arguments.end(), "--skip-doctor") == arguments.end();
    };
    auto plist = LoginItem::plist("/Applications/Velmot.app/Contents/MacOS/velmot", "/tmp/o", "/tmp/e");
    std::vector<std::string> agent;
    if (auto list = platform::valueOf<platform::PropertyArray>(plist, "ProgramArguments")) {
        for (const auto& value : *list) {
            const auto* text = value.get<std::string>();
            if (!text) {
                agent.clear();
                break;
            }
            agent.push_back(*text);
        }
    }
    checks.expect(asks({ "/Applications/Velmot.app/Contents/MacOS/velmot" }), true,
        "opened from Finder or the Dock: ask the running copy for its window");
    checks.expect(asks({ "/Applications/Velmot.app/Contents/MacOS/velmot", "-psn_0_12345" }), true,
        "with Launch Services' argument too");
    checks.expect(asks(agent), false, "launchd starting the LaunchAgent beside a copy opened by hand: no window");
}

void diskImage(Checks& checks, const Rules& rules)
{
    checks.heading("AppLocation.isTemporary");
    auto env = machine();
    const auto isTemporary = rules.isTemporary
        ? rules.isTemporary
        : [](const fs::path& bundle, const platform::FileSystem& files) { return AppLocation::isTemporary(bundle, files); };
    // A disk image is a volume mounted read-only; every other folder of the simulated Mac is on a
    // writable one, so the rows after it are decided by the path alone, never by the host's root.
    const fs::path mounted = "/Volumes/Velmot";
    env.files().setReadOnly("/", false);
    env.files().setReadOnly(mounted);
    checks.expect(isTemporary(mounted / "Velmot.app", env.files()), true, "the mounted disk image: read-only");
    checks.expect(isTemporary("/private/var/folders/x1/abc/T/AppTranslocation/6F1E/d/Velmot.app", env.files()), true,
        "App Translocation's copy, by its path");
    checks.expect(isTemporary("/Applications/Velmot.app", env.files()), false, "Applications: where it belongs");
    auto alert = AppLocation::alert();
    checks.expect(std::vector<std::string> { alert.message, alert.buttons.empty() ? "" : alert.buttons.front() },
        std::vector<std::string> { "Move Velmot to Applications first", "Quit Velmot" }, "one alert, saying what to do");
}

} // namespace velmot::uxshell
