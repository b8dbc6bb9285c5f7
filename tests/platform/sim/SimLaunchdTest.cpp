#include "BuildPaths.hpp"
#include "Eventually.hpp"
#include "FileHelpers.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SharedLock.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace velmot::platform::sim {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using Job = SimLaunchd::Job;

// The label in the agent file. Joined to the domain it names the service, as in
// gui/501/com.velmot.Velmot for user 501.
constexpr const char* kAgent = "com.velmot.Velmot";

// Each test gets a fresh fixture, so its home, job table and tool log start out empty of other
// tests' work.
class SimLaunchdTest : public ::testing::Test {
protected:
    // Goes through the tool runner, so the call also lands in toolLog, and both streams are piped
    // so that they can be compared.
    ToolResult launchctl(const std::vector<std::string>& args)
    {
        return env.tools().run("/bin/launchctl", args, Stdio::pipe, Stdio::pipe);
    }
    std::string service(const std::string& label) const { return domain + "/" + label; }

    // An agent file as the login item writes it.
    fs::path agentFile(std::vector<std::string> program, const std::string& logs = {})
    {
        PropertyArray arguments(program.begin(), program.end());
        // RunAtLoad lets bootstrap itself start the program, with no kickstart needed.
        // SuccessfulExit set to false asks launchd to start it again only after an exit that was
        // not a success.
        PropertyDict dict { { "Label", std::string(kAgent) }, { "ProgramArguments", arguments },
            { "RunAtLoad", true }, { "KeepAlive", PropertyDict { { "SuccessfulExit", false } } } };
        // Without a logs folder both keys are left out of the file, not written as empty paths.
        if (!logs.empty()) {
            dict["StandardOutPath"] = logs + "/velmot.out.log";
            dict["StandardErrorPath"] = logs + "/velmot.err.log";
        }
        auto file = env.home() / "Library" / "LaunchAgents" / "com.velmot.Velmot.plist";
        PrivateFile::write(PropertyList::xml(dict), file);
        return file;
    }

    SimEnvironment env;
    // The real user's id: a domain of any other user is refused with status 64.
    std::string domain = fmt::format("gui/{}", ::getuid());
};

TEST_F(SimLaunchdTest, launchctlsStatusesAndWhatItWrites)
{
    // Only statuses and messages matter here, so nothing is started and the agent's program need
    // not exist.
    env.tools().launchd().fire(false);
    auto file = agentFile({ "/Applications/velmot.app/Contents/MacOS/velmot", "run", "--skip-doctor" }).string();
    auto broken = env.home() / "broken.plist";
    // The key has no value beside it and there are no ProgramArguments, so the file gives
    // bootstrap nothing to run.
    PrivateFile::write("<plist><dict><key>Label</key></dict>", broken);
    std::string missing = fmt::format("Could not find service \"{}\" in domain for user gui: {}\n", kAgent, ::getuid());

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int32_t status;
        std::string err;
    };
    // The rows run in order against one table and build on each other. The second bootstrap gets 5
    // because the first loaded the label, the second submit gets 17 for the same reason, and print
    // is back at 113 once the bootout has removed the agent. Moving or adding a row changes what
    // the later ones find.
    const Case cases[] = {
        { "print before anything is loaded", { "print", service(kAgent) }, 113, missing },
        { "bootstrap the agent file", { "bootstrap", domain, file }, 0, "" },
        { "bootstrap it again", { "bootstrap", domain, file }, 5, "Bootstrap failed: 5: Input/output error\n" },
        { "bootstrap a file without a program", { "bootstrap", domain, broken.string() }, 5,
            "Bootstrap failed: 5: Input/output error\n" },
        { "bootstrap into another user's domain", { "bootstrap", "gui/4000000000", file }, 64,
            "Usage: launchctl bootstrap <domain-target> <service-path>\n" },
        { "kickstart the agent", { "kickstart", "-k", service(kAgent) }, 0, "" },
        { "kickstart an unknown job", { "kickstart", "-k", service("com.example.none") }, 113,
            fmt::format("Could not find service \"com.example.none\" in domain for user gui: {}\n", ::getuid()) },
        { "submit a one-shot job", { "submit", "-l", "com.velmot.Velmot.relaunch", "--", "/bin/true" }, 0, "" },
        { "submit it again", { "submit", "-l", "com.velmot.Velmot.relaunch", "--", "/bin/true" }, 17,
            "launchctl submit: job com.velmot.Velmot.relaunch already exists\n" },
        { "remove the one-shot job", { "remove", "com.velmot.Velmot.relaunch" }, 0, "" },
        { "remove it again", { "remove", "com.velmot.Velmot.relaunch" }, 3, "launchctl remove: No such process\n" },
        { "bootout by the agent file", { "bootout", domain, file }, 0, "" },
        { "bootout again", { "bootout", service(kAgent) }, 3, "Boot-out failed: 3: No such process\n" },
        { "print after the bootout", { "print", service(kAgent) }, 113, missing },
        { "an unknown subcommand", { "load", file }, 64,
            "Unrecognized subcommand: load\nUsage: launchctl <subcommand> ... | help [subcommand]\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = launchctl(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        // Every print row asks for a job that is not loaded, so all text belongs on the error
        // stream.
        EXPECT_EQ(result.out, "");
    }
}

// A table whose lock another process keeps fails the command with one line after a bounded wait
// (a start that needs launchd then ends with that line instead of hanging).
TEST_F(SimLaunchdTest, aTableAnotherProcessKeepsLockedFailsTheCommandWithOneLine)
{
    auto table = env.home() / "launchd" / "jobs.json";
    fs::create_directories(table.parent_path());
    auto lockFile = table;
    // Appends to the file name, giving jobs.json.lock; the slash operator would name an entry
    // below the table instead.
    lockFile += ".lock";
    // flock conflicts between open file descriptions, so this one stands for another process.
    SharedLock other(lockFile);
    // Without the lock really held, the command below would go through and the test would show
    // nothing.
    ASSERT_TRUE(other.held());
    // The empty third argument is the function that starts processes, not needed for a bootout.
    // The last one bounds the wait for the lock to 20 ms, which keeps the test short.
    SimLaunchd launchd([&] { return table; }, ::getuid(), {}, std::chrono::milliseconds(20));
    std::string out, err;
    // A bootout of a job that is not loaded gives 3, so the 5 shows that the lock decided and the
    // table was not consulted.
    EXPECT_EQ(launchd.launchctl({ "bootout", service(kAgent) }, out, err), 5);
    EXPECT_EQ(err, lockFile.string() + ": held by another process\n");
    EXPECT_EQ(out, "");
}

TEST_F(SimLaunchdTest, printListsTheJobAndItsPidOnlyWhileItRuns)
{
    env.tools().launchd().fire(false);
    auto file = agentFile({ "/Applications/velmot.app/Contents/MacOS/velmot", "run", "--skip-doctor" });
    ASSERT_EQ(launchctl({ "bootstrap", domain, file.string() }).status, 0);

    // The whole text is pinned, nested block included. That block has a state line of its own, and
    // its name starts with pid, so whoever reads this output must match a full line such as a tab,
    // then "pid = ", and not just the word. Doubled braces are fmt's way to print single ones.
    auto stopped = fmt::format("{}/{} = {{\n"
                               "\tactive count = 0\n"
                               "\tpath = {}\n"
                               "\tstate = not running\n"
                               "\tprogram = /Applications/velmot.app/Contents/MacOS/velmot\n"
                               "\tpid-local endpoints = {{\n"
                               "\t\t\"com.apple.tsm.portname\" = {{\n"
                               "\t\t\tstate = active\n"
                               "\t\t}}\n"
                               "\t}}\n"
                               "}}",
        domain, kAgent, file.string());
    EXPECT_EQ(launchctl({ "print", service(kAgent) }).out, stopped);

    // The test's own pid belongs to a process that is certainly alive while the output is read.
    env.tools().launchd().markRunning(kAgent, ::getpid());
    auto running = launchctl({ "print", service(kAgent) }).out;
    EXPECT_NE(running.find("\tactive count = 1\n\tpath = "), std::string::npos);
    EXPECT_NE(running.find("\tstate = running\n"), std::string::npos);
    // The lines around it are part of the search, which fixes the place of the pid line: after the
    // program and before the endpoints.
    EXPECT_NE(running.find(fmt::format("\tprogram = /Applications/velmot.app/Contents/MacOS/velmot\n\tpid = {}\n"
                                       "\tpid-local endpoints = {{",
                  ::getpid())),
        std::string::npos);

    // A pid whose process is gone is not listed.
    env.tools().launchd().markRunning(kAgent, 0x7ffffff0);
    // 0x7ffffff0 is 2147483632, far above the 4194304 that Linux allows as its pid limit, so no
    // process can have it. The job then prints exactly as one that was never started.
    EXPECT_EQ(launchctl({ "print", service(kAgent) }).out, stopped);
}

TEST_F(SimLaunchdTest, aJobRunsAsAProcessWritingItsLogsUntilItIsBootedOut)
{
    auto logs = env.home() / "Library" / "Logs";
    fs::create_directories(logs);
    // The exec turns the shell into the sleep, so the pid in the table is the process that stays,
    // and ending it leaves no child behind.
    auto file = agentFile({ "/bin/sh", "-c", "echo started; echo complaint >&2; exec /bin/sleep 60" }, logs.string());
    ASSERT_EQ(launchctl({ "bootstrap", domain, file.string() }).status, 0);

    // Bootstrap does not wait for the program's output, so the logs are polled. Each stream must
    // reach its own file.
    ASSERT_TRUE(eventually([&] { return testing::contents(logs / "velmot.out.log") == "started\n"; }));
    ASSERT_TRUE(eventually([&] { return testing::contents(logs / "velmot.err.log") == "complaint\n"; }));
    auto jobs = env.tools().launchd().jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_TRUE(jobs[0].pid);
    // Copied, because jobs is read afresh after the kick.
    Pid pid = *jobs[0].pid;
    EXPECT_TRUE(SimLaunchd::alive(pid));
    EXPECT_NE(launchctl({ "print", service(kAgent) }).out.find(fmt::format("\tpid = {}\n", pid)), std::string::npos);

    // Kicked: the old process ends, and only then a new one runs (one started sooner would find
    // the old agent still there and step back); the logs grow.
    ASSERT_EQ(launchctl({ "kickstart", "-k", service(kAgent) }).status, 0);
    // Checked without polling: kickstart -k may return only once the old process is gone.
    EXPECT_FALSE(SimLaunchd::alive(pid));
    // The second start appends; a log opened afresh would hold a single line.
    ASSERT_TRUE(eventually([&] { return testing::contents(logs / "velmot.out.log") == "started\nstarted\n"; }));
    jobs = env.tools().launchd().jobs();
    ASSERT_TRUE(jobs.at(0).pid);
    // The count lives in the table, so it survives the change of process.
    EXPECT_EQ(jobs[0].kicks, 1);
    Pid second = *jobs[0].pid;

    ASSERT_EQ(launchctl({ "bootout", service(kAgent) }).status, 0);
    // Polled, since the process may still be ending when bootout returns. The table has to be
    // empty all the same.
    EXPECT_TRUE(eventually([&] { return !SimLaunchd::alive(second); }));
    EXPECT_TRUE(env.tools().launchd().jobs().empty());
}

// A table that cannot be written (a folder in its place) holds no job: bootstrap and submit fail,
// and the processes they started stop again, so nothing runs that launchd does not know.
TEST_F(SimLaunchdTest, aJobTheTableCannotHoldIsNotLoadedAndItsProcessStops)
{
    // A folder in the table's place stops the write even for root, whom file permissions would not
    // hold back.
    auto table = env.home() / "launchd.json";
    fs::create_directories(table);
    std::vector<Pid> started;
    // Starts a real process for any job and notes its pid, so the test can watch what becomes of
    // it after the command fails.
    SimLaunchd launchd([&] { return table; }, ::getuid(), [&](const Job&) -> std::optional<Pid> {
        Pid pid = ::fork();
        // The child must leave through exec or _exit; if it returned, the rest of the test would
        // run a second time in the copy.
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        started.push_back(pid);
        return pid;
    });
    auto file = agentFile({ "/bin/sleep", "60" });
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // Both commands fail with status 5 and differ only in their message.
    const Case cases[] = {
        { "bootstrap", { "bootstrap", domain, file.string() }, "Bootstrap failed: 5: Input/output error\n" },
        { "submit", { "submit", "-l", "com.velmot.Velmot.relaunch", "--", "/bin/sleep", "60" },
            "launchctl submit: Input/output error\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied so that the count below covers this case alone.
        started.clear();
        std::string out, err;
        EXPECT_EQ(launchd.launchctl(c.args, out, err), 5);
        EXPECT_EQ(err, c.err);
        // The process exists before the table is written, so a failed write has to undo a start
        // that has already happened.
        ASSERT_EQ(started.size(), 1u);
        // Reaped here, as launchd would: a process that goes on is killed so the test ends.
        bool ended = eventually([&] {
            int status = 0;
            // With WNOHANG the call gives 0 while the child runs and its pid once it has ended.
            // The child belongs to this test, so it would stay a zombie until collected here.
            return ::waitpid(started[0], &status, WNOHANG) == started[0];
        }, std::chrono::seconds(10));
        if (!ended) {
            ::kill(started[0], SIGKILL);
            ::waitpid(started[0], nullptr, 0);
        }
        EXPECT_TRUE(ended) << "it runs, unknown to launchd";
    }
    // A table that cannot be read lists no jobs; it does not throw.
    EXPECT_TRUE(launchd.jobs().empty());
}

TEST_F(SimLaunchdTest, aStatThatCannotBeReadCountsAsAliveAndTheLogSaysWhy)
{
    const auto pid = static_cast<Pid>(::getpid());
    const auto stat = "/proc/" + std::to_string(pid) + "/stat";
    platform::FaultPlan plan;
    // The planned faults hold as long as this object lives, so it has to outlast the call to
    // alive.
    platform::FileFaults::Scope faults(plan);
    // Only reads of this one path fail. The process is the test itself, so the right answer is
    // known.
    plan.fail(stat, platform::FileOp::read, EIO);
    KeptLog log;
    // When in doubt the answer is yes: a no would make a running job look ended, and print would
    // drop its pid.
    EXPECT_TRUE(SimLaunchd::alive(pid));
    // One failed read gives one line, which must name both the path and the system's reason.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("could not read " + stat + ": "), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("Input/output error"), std::string::npos) << log.lines()[0];
}

TEST_F(SimLaunchdTest, aRealShellReachesTheStandInsAndASecondProcessSeesTheSameJobs)
{
    // Tool paths in a shell script are turned into links to this program. It runs as a process of
    // its own and shares only files with the test.
    env.tools().setStandInProgram(VELMOT_BINARY);
    // This holds for the launchd of this process only; the sleeper submitted through the shell is
    // still started, as the end of the test relies on.
    env.tools().launchd().fire(false);
    auto file = agentFile({ "/Applications/velmot.app/Contents/MacOS/velmot", "run", "--skip-doctor" });
    ASSERT_EQ(launchctl({ "bootstrap", domain, file.string() }).status, 0);
    auto bundle = env.home() / "Velmot.app";
    PrivateFile::write(PropertyList::xml(PropertyDict { { "CFBundleVersion", std::string("37") } }),
        bundle / "Contents" / "Info.plist");

    struct Case {
        const char* name;
        std::string script;
        std::string argument;
        int32_t status;
        std::string out;
    };
    // The first row's expected text is asked for in this process while the table is built, so both
    // processes must print the job alike. The plutil row puts its result in brackets, which shows
    // that the shell's substitution received 37 and nothing more.
    const Case cases[] = {
        { "launchctl prints the job this process loaded", "/bin/launchctl print \"$1\"", service(kAgent), 0,
            launchctl({ "print", service(kAgent) }).out },
        { "and does not know another", "/bin/launchctl print \"$1\"", service("com.example.none"), 113, "" },
        { "plutil reads the bundle's version", "v=$(/usr/bin/plutil -extract CFBundleVersion raw -o - \"$1\") && echo \"[$v]\"",
            (bundle / "Contents" / "Info.plist").string(), 0, "[37]\n" },
        { "open records the bundle", "/usr/bin/open -g \"$1\"", bundle.string(), 0, "" },
        { "a one-shot job submitted there", "/bin/launchctl submit -l \"$1\" -- /bin/sleep 60", "com.example.sleeper", 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After the script, the word sh fills $0 and the argument becomes $1, so values with
        // blanks or quotes need no escaping.
        auto result = env.tools().run("/bin/sh", { "-c", c.script, "sh", c.argument }, Stdio::pipe, Stdio::pipe);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(testing::contents(simStateFolder() / "opened.txt"), bundle.string() + "\n");

    // The other process started the sleeper; this one sees it run and ends it.
    auto jobs = env.tools().launchd().jobs();
    // The agent and the sleeper, in the order they were loaded, which the index below depends on.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].label, "com.example.sleeper");
    ASSERT_TRUE(jobs[1].pid);
    EXPECT_TRUE(SimLaunchd::alive(*jobs[1].pid));
    EXPECT_EQ(launchctl({ "remove", "com.example.sleeper" }).status, 0);
    // The list was taken before the removal, so it still holds the pid to ask about.
    EXPECT_TRUE(eventually([&] { return !SimLaunchd::alive(*jobs[1].pid); }));
}

TEST_F(SimLaunchdTest, aSubmittedScriptGetsItsValuesAsParametersAndRunsTheStandIns)
{
    env.tools().setStandInProgram(VELMOT_BINARY);
    // Quotes, semicolons and a command substitution in a folder's name: pasted into the script's
    // text they would run touch, while as a parameter they stay plain characters.
    auto bundle = env.home() / "Velmot \"copy\"; touch pwned; $(touch pwned2).app";
    PrivateFile::write(PropertyList::xml(PropertyDict { { "CFBundleVersion", std::string("41") } }),
        bundle / "Contents" / "Info.plist");
    auto out = env.home() / "seen";
    // Here $1 is the output path and $2 the bundle, so the script writes seen.path and
    // seen.version. Its last command empties the table, which tells the test that both files are
    // complete.
    const std::string script = "printf '%s' \"$2\" > \"$1.path\"; "
                               "/usr/bin/plutil -extract CFBundleVersion raw -o - \"$2/Contents/Info.plist\" > \"$1.version\"; "
                               "/bin/launchctl remove com.velmot.Velmot.relaunch";
    std::vector<std::string> args { "submit", "-l", "com.velmot.Velmot.relaunch", "--", "/bin/sh", "-c", script, "sh",
        out.string(), bundle.string() };
    ASSERT_EQ(launchctl(args).status, 0);

    // The script removes its own job last.
    ASSERT_TRUE(eventually([&] { return env.tools().launchd().jobs().empty(); }));
    // Compared without a newline, since printf '%s' adds none, while plutil ends its value with
    // one.
    EXPECT_EQ(testing::contents(out.string() + ".path"), bundle.string());
    EXPECT_EQ(testing::contents(out.string() + ".version"), "41\n");
    // A touch would act in the script's working folder, so both the test's folder and the home are
    // looked at.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(env.home() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    // The argv is recorded as written; only the started copy of the script names the links.
    EXPECT_EQ(env.tools().toolLog().back(), (SimToolRunner::Call { "/bin/launchctl", args }));
}

TEST(SimToolRunnerTest, toolPathsInAScriptBecomeQuotedLinks)
{
    const std::vector<std::string> tools { "/bin/launchctl", "/usr/bin/open", "/usr/bin/plutil" };
    struct Case {
        const char* name;
        std::string script;
        std::string expected;
    };
    // A path is replaced only where it stands alone. In /usr/bin/openssl more letters follow the
    // name, in /opt/bin/launchctl the match would begin in the middle of a path, and in
    // "$2/usr/bin/open" it would follow a parameter; all three stay as written. Each occurrence
    // counts, so the semicolon case changes twice.
    const Case cases[] = {
        { "a command", "/bin/launchctl kickstart -k gui/1/x", "'/s/bin/launchctl' kickstart -k gui/1/x" },
        { "inside a substitution", "v=$(/usr/bin/plutil -extract K raw -o - \"$2\")",
            "v=$('/s/bin/plutil' -extract K raw -o - \"$2\")" },
        { "after a semicolon, twice", "a;/usr/bin/open -g \"$2\";/usr/bin/open", "a;'/s/bin/open' -g \"$2\";'/s/bin/open'" },
        { "a longer name is another tool", "/usr/bin/openssl x", "/usr/bin/openssl x" },
        { "inside another path", "/opt/bin/launchctl; \"$2/usr/bin/open\"", "/opt/bin/launchctl; \"$2/usr/bin/open\"" },
        { "nothing to change", "/bin/sleep 2", "/bin/sleep 2" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SimToolRunner::rewriteToolPaths(c.script, tools, "/s/bin"), c.expected);
    }
    // A single quote cannot stand inside single quotes in a shell. The text is closed, an escaped
    // quote is added and the text is opened again, so /it's/bin still reaches the shell as one
    // word.
    EXPECT_EQ(SimToolRunner::rewriteToolPaths("/usr/bin/open x", tools, "/it's/bin"), "'/it'\\''s/bin/open' x");
}

TEST(SimLaunchdTableTest, theTableRoundTripsAndAnythingElseReadsAsNoTable)
{
    // Between them the two jobs cover both forms of the optional parts: one has a file, logs, a
    // pid and kicks, the other has none of these.
    Job agent { "com.velmot.Velmot", { "/x/velmot", "run" }, "/h/a.plist", true, true, "/h/o.log", "/h/e.log", 42, true, 3 };
    Job submitted { "com.velmot.Velmot.relaunch", { "/bin/sh", "-c", "x" }, "", true, false, "", "", std::nullopt, false, 0 };
    EXPECT_EQ(SimLaunchd::decode(SimLaunchd::encode({ agent, submitted })), (std::vector<Job> { agent, submitted }));
    // An empty table is a list with no jobs, which differs from the nothing given for text that
    // does not decode.
    EXPECT_EQ(SimLaunchd::decode(SimLaunchd::encode({})), std::vector<Job> {});

    auto entry = SimLaunchd::encode({ submitted });
    // Changes the first match in the text of a good table. The searched piece must fit the layout
    // that encode writes, such as the blank after the colon in "kicks": 0.
    auto with = [&](const std::string& from, const std::string& to) {
        auto text = entry;
        auto at = text.find(from);
        return at == std::string::npos ? std::string("not found") : text.replace(at, from.size(), to);
    };
    // One bad job refuses the whole table; it is not skipped while the rest is kept. A repeated
    // label is refused too, as commands find a job by its label alone.
    const std::pair<const char*, std::string> refused[] = {
        { "not JSON", "{" },
        { "no job list", "{\"jobs\": {}}" },
        { "a job that is not an object", "{\"jobs\": [1]}" },
        { "an empty label", with("\"com.velmot.Velmot.relaunch\"", "\"\"") },
        { "a program that is not text", with("\"/bin/sh\"", "7") },
        { "a negative kick count", with("\"kicks\": 0", "\"kicks\": -1") },
        { "a pid of zero", with("\"kicks\": 0", "\"kicks\": 0, \"pid\": 0") },
        { "a flag that is text", with("\"runAtLoad\": true", "\"runAtLoad\": \"yes\"") },
        { "the same label twice", SimLaunchd::encode({ submitted, submitted }) },
    };
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SimLaunchd::decode(text), std::nullopt);
    }
}

} // namespace
} // namespace velmot::platform::sim
