/*
 * Drives the install command through option parsing and a full run, then compares its exit status,
 * its output, the settings file, the agent's property list and the tools it called. The fixture's
 * install() turns the ways a run can end into an Outcome, and its other helpers read back what the
 * run left on the simulated machine. That machine lives as long as one test, so a second install()
 * meets the files, settings and jobs of the first. The table tests depend on this and either check
 * that nothing was left or reset the folders between cases.
 */
#include "velmot/lifecycle/InstallCommand.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include "SigningFixtures.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimToolRunner;
using test::writeFile;

// How one run ended: status is 0 when run() returned, the carried code when it threw an ExitCode,
// and -1 for another std::exception, whose text is then in thrown. Printing thrown beside err in
// an assertion therefore shows the cause in either case.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::string thrown;
};

// `velmot install` in this process, on a simulated machine whose /Applications and
// /usr/local/bin are folders of the temporary home, run from a build folder with the update
// framework beside the executable.
class InstallCommandTest : public ::testing::Test {
protected:
    InstallCommandTest()
    {
        env.tools().launchd().fire(false);
        env.files().setRoots({ applications, commandLinks });
        fs::create_directories(applications);
        fs::create_directories(commandLinks);
        writeFile(build / "velmot", test::elfBinary());
        writeFile(build / "VelmotUpdate.framework/Versions/B/VelmotInstaller", test::elfBinary());
        env.bundle().setExecutable(build / "velmot");
        env.process().setArguments({ (build / "velmot").string() });
    }

    // Parsing happens before the try block, so an argument CLI11 rejects is not turned into an
    // Outcome: the exception leaves this helper and fails the test. The messages compared in the
    // usage test thus come from run(), not from the parser.
    Outcome install(const std::vector<std::string>& args)
    {
        // The callback may touch the property dictionary it receives; an empty one keeps the tests
        // to what the command does on its own.
        InstallCommand command(env.platform(), [](platform::PropertyDict&, const fs::path&, const fs::path&) {});
        CLI::App app;
        command.configure(app);
        // CLI11 takes its vector of arguments last one first, so { "--mic-idle", "5" } has to be
        // handed over as { "5", "--mic-idle" }. In the natural order the value would be read
        // before its option.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        std::ostringstream out, err;
        CommandContext context { out, err };
        Outcome outcome;
        // ExitCode is caught first so that its status is kept; the general handler below would
        // reduce it to -1 if it came first and matched.
        try {
            command.run(context);
        } catch (const ExitCode& exit) {
            outcome.status = exit.status();
        } catch (const std::exception& error) {
            outcome.status = -1;
            outcome.thrown = error.what();
        }
        // The streams are read after either ending, so text printed before a failure is kept as
        // well.
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    // Picks the launchctl calls out of the log of all tools, in the order they were made. The log
    // covers the whole test, so calls the test itself made through env.tools() are included and
    // shift the indexes.
    std::vector<SimToolRunner::Call> launchctlCalls()
    {
        std::vector<SimToolRunner::Call> calls;
        for (const auto& call : env.tools().toolLog())
            if (call.exe == "/bin/launchctl")
                calls.push_back(call);
        return calls;
    }

    // Reads the file anew on each call. When load() has nothing to give, an empty object stands
    // in, so a test that cares whether the file exists must look at Config::path() itself.
    nlohmann::json settings() { return Config::load().value_or(nlohmann::json::object()); }

    // The launchd domain of the user's graphical session; a uid of 501 gives gui/501.
    std::string domain() { return "gui/" + std::to_string(env.process().uid()); }

    // Members are initialised in the order they are declared: env has to stay first because the
    // paths below are built from its home, and applications has to come before
    // installedExecutable.
    platform::sim::SimEnvironment env;
    fs::path applications = env.home() / "root/Applications";
    fs::path commandLinks = env.home() / "root/usr/local/bin";
    fs::path build = env.home() / "checkout/.build/release";
    fs::path agent = env.home() / "Library/LaunchAgents/com.velmot.Velmot.plist";
    fs::path installedExecutable = applications / "velmot.app/Contents/MacOS/velmot";
};

TEST_F(InstallCommandTest, usageErrorsEndWith64BeforeAnyStep)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // nan and inf are valid spellings of floating-point numbers, and nan is not less than 0
    // either, so a test for negative values alone would let both through. The message repeats the
    // value in the form it was typed.
    const Case cases[] = {
        { "neither flag", {}, "specify exactly one of --launch-at-login or --uninstall\n" },
        { "both flags", { "--launch-at-login", "--uninstall" }, "specify exactly one of --launch-at-login or --uninstall\n" },
        { "a mic idle that is not a number", { "--launch-at-login", "--mic-idle", "nan" },
            "--mic-idle must be a number of seconds, 0 or more (got nan)\n" },
        { "an endless mic idle", { "--launch-at-login", "--mic-idle", "inf" },
            "--mic-idle must be a number of seconds, 0 or more (got inf)\n" },
        { "a negative mic idle", { "--launch-at-login", "--mic-idle=-5" },
            "--mic-idle must be a number of seconds, 0 or more (got -5)\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = install(c.args);
        EXPECT_EQ(outcome.status, 64);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
        // No tool called, no agent file and no settings file together show that the check comes
        // before the first step. The cases share one machine, so anything a case left behind would
        // also fail the ones after it.
        EXPECT_TRUE(env.tools().toolLog().empty());
        EXPECT_FALSE(fs::exists(agent));
        EXPECT_FALSE(fs::exists(Config::path()));
    }
}

TEST_F(InstallCommandTest, theInstallRoadBuildsWritesTheAgentAndLoadsIt)
{
    // The device's uid and its name differ on purpose, so the settings show which of the two was
    // stored.
    env.audio().addDevice([] {
        platform::sim::SimAudio::Device usb;
        usb.id = 60;
        usb.uid = "USB-Mic-1";
        usb.name = "Desk Mic";
        usb.transport = platform::Transport::usb;
        return usb;
    }());
    // The hotkey is typed in mixed case and the microphone in lower case. The settings must hold
    // the key's own spelling, right-option, and the uid USB-Mic-1 of the device named Desk Mic,
    // not the words typed.
    auto outcome = install({ "--launch-at-login", "--hotkey", "Right-Option", "--input-device", "desk mic",
        "--mic-idle", "12.5", "--mic-always-on" });
    ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.thrown;

    EXPECT_TRUE(fs::exists(installedExecutable));
    EXPECT_EQ(settings(),
        (nlohmann::json { { "hotkey", "right-option" }, { "input_device", "USB-Mic-1" }, { "mic_idle", 12.5 },
            { "mic_always_on", true } }));

    // The file is parsed and compared as a dictionary, so the layout of the XML does not matter,
    // just the keys and values.
    auto plist = PropertyList::parse(test::readFile(agent));
    ASSERT_TRUE(plist && plist->get<platform::PropertyDict>());
    auto logs = env.home() / "Library/Logs";
    EXPECT_EQ(*plist->get<platform::PropertyDict>(),
        LoginItem::plist(installedExecutable.string(), (logs / "velmot.out.log").string(), (logs / "velmot.err.log").string()));

    // The last two calls matter here: the agent is booted out before it is bootstrapped, because
    // launchd refuses to bootstrap a label that is still loaded. On a first install the bootout
    // has nothing to remove, and the command goes on regardless.
    auto calls = launchctlCalls();
    auto tail = std::vector<SimToolRunner::Call>(calls.end() - 2, calls.end());
    EXPECT_EQ(tail,
        (std::vector<SimToolRunner::Call> { { "/bin/launchctl", { "bootout", domain(), agent.string() } },
            { "/bin/launchctl", { "bootstrap", domain(), agent.string() } } }));
    auto jobs = env.tools().launchd().jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].label, "com.velmot.Velmot");

    // The whole summary is compared, so a change of wording or spacing has to be repeated here.
    // $UID is printed as it stands for the user's shell to fill in.
    EXPECT_EQ(outcome.out,
        "✓ launch-at-login installed\n"
        "  plist:  " + agent.string() + "\n"
        "  binary: " + installedExecutable.string() + "\n"
        "  config: " + Config::path().string() + "\n"
        "  logs:   " + (logs / "velmot.out.log").string() + ", " + (logs / "velmot.err.log").string() + "\n"
        "  hotkey: right-option\n"
        "\n"
        "Settings live in the config file — edit it and restart the agent:\n"
        "  launchctl kickstart -k gui/$UID/com.velmot.Velmot\n");
    EXPECT_EQ(outcome.err, "");
}

TEST_F(InstallCommandTest, defaultsWriteNoKeysAndKeepEarlierOnes)
{
    Config::set("hotkey", "right-command");
    Config::set("mic_idle", 4);
    // Giving a default value counts as giving none: fn and 30 do not replace the stored
    // right-command and 4. The summary accordingly shows the stored key, not the one on the
    // command line.
    auto outcome = install({ "--launch-at-login", "--hotkey", "fn", "--mic-idle", "30" });
    ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.thrown;
    EXPECT_EQ(settings(), (nlohmann::json { { "hotkey", "right-command" }, { "mic_idle", 4 } }));
    EXPECT_NE(outcome.out.find("  hotkey: right-command\n"), std::string::npos);
}

// The summary names the key the agent will use: a recorded key by its name, a stored name the
// agent cannot read as the key it falls back to.
TEST_F(InstallCommandTest, theSummaryNamesTheKeyTheAgentWillUse)
{
    const std::pair<nlohmann::json, std::string> cases[] = {
        { nlohmann::json { { "keyCode", 179 }, { "flag", 8388608 } }, "key 179" },
        { "Right-Option", "right-option" },
        { "banana", "fn" },
    };
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(shown);
        // The run below has no --hotkey, so the summary can take the key from the settings alone.
        // Each pass overwrites the value of the one before.
        Config::set("hotkey", stored);
        auto outcome = install({ "--launch-at-login" });
        ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.thrown;
        // The line breaks on both sides tie the match to a whole line, so fn cannot be found as
        // the start of a longer name.
        EXPECT_NE(outcome.out.find("\n  hotkey: " + shown + "\n"), std::string::npos) << outcome.out;
    }
}

TEST_F(InstallCommandTest, unknownChoicesFailAfterTheBundleIsInstalled)
{
    // The hotkey is looked up after the bundle is in place but before settings or agent are
    // written, so a wrong name leaves the executable and nothing else.
    auto hotkey = install({ "--launch-at-login", "--hotkey", "caps-lock-ish" });
    EXPECT_EQ(hotkey.status, 1);
    EXPECT_EQ(hotkey.err, "unknown hotkey: caps-lock-ish\nchoose one of: " + Hotkey::names() + "\n");
    EXPECT_TRUE(fs::exists(installedExecutable));
    EXPECT_FALSE(fs::exists(Config::path()));
    EXPECT_FALSE(fs::exists(agent));

    // The hotkey is stored before the device is looked up, so it stays in the settings although
    // the run fails. An empty device name is an error like an unknown one, not a request for the
    // default microphone.
    for (std::string device : { "No Such Mic", "" }) {
        SCOPED_TRACE(device);
        auto outcome = install({ "--launch-at-login", "--hotkey", "right-option", "--input-device", device });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "unknown input device: " + device + "\nrun `velmot devices` to see options.\n");
        EXPECT_EQ(settings(), (nlohmann::json { { "hotkey", "right-option" } }));
        EXPECT_FALSE(fs::exists(agent));
    }
}

TEST_F(InstallCommandTest, aSettingsWriteThatFailsEndsTheCommandWithEarlierKeysKept)
{
    install({ "--launch-at-login", "--hotkey", "right-option" });
    // The fault hits the rename onto the settings path, the step that would put new content in
    // place. Until it succeeds the old file has to stay whole, which is why right-option is still
    // there afterwards.
    env.files().faults().fail(Config::path(), platform::FileOp::rename, EACCES);
    auto outcome = install({ "--launch-at-login", "--mic-idle", "5" });
    // This failure leaves run() as an ordinary exception rather than an ExitCode, hence -1. Its
    // text has to name the settings file, and no part of the success summary may have been
    // printed.
    EXPECT_EQ(outcome.status, -1);
    EXPECT_NE(outcome.thrown.find(Config::path().filename().string()), std::string::npos) << outcome.thrown;
    EXPECT_EQ(settings(), (nlohmann::json { { "hotkey", "right-option" } }));
    EXPECT_EQ(outcome.out, "");
}

TEST_F(InstallCommandTest, aFailedBootstrapIsOnlyAWarning)
{
    // Every launchctl call but bootstrap exits 3 without a message. The command must pass over
    // those silently and warn about the bootstrap alone, quoting its status 5 and its error text.
    env.tools().setStandIn("/bin/launchctl", [](const std::vector<std::string>& args, std::string&, std::string& err) {
        if (args[0] != "bootstrap")
            return 3;
        err = "Bootstrap failed: 5: Input/output error";
        return 5;
    });
    auto outcome = install({ "--launch-at-login" });
    // The agent's file is written even though launchd did not take it, so the run still counts as
    // a success and prints the summary to its end.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "warning: launchctl bootstrap exited 5:\nBootstrap failed: 5: Input/output error\n");
    EXPECT_TRUE(outcome.out.starts_with("✓ launch-at-login installed\n"));
    EXPECT_TRUE(outcome.out.ends_with("  launchctl kickstart -k gui/$UID/com.velmot.Velmot\n"));
}

TEST_F(InstallCommandTest, formerAgentsAreRetiredAndThePrivacyLinesFollow)
{
    // This former agent has both a file and a loaded job, so retiring it means booting it out
    // through the file and then deleting the file.
    auto formerFile = env.home() / "Library/LaunchAgents/com.sorvanek.tamsel.plist";
    writeFile(formerFile, PropertyList::xml(platform::PropertyDict { { "Label", std::string("com.sorvanek.tamsel") },
                              { "ProgramArguments", platform::PropertyArray { std::string("/bin/true") } } }),
        false);
    ASSERT_EQ(env.tools().run("/bin/launchctl", { "bootstrap", domain(), formerFile.string() }, platform::Stdio::null,
                  platform::Stdio::null).status, 0);
    // This former agent is loaded but has no file in the agents folder, so it can be found by
    // asking launchd for its label and in no other way shown here.
    platform::sim::SimLaunchd::Job loaded;
    loaded.label = "com.lemidrax.tamsel";
    loaded.program = { "/bin/true" };
    env.tools().launchd().seed(loaded);

    auto outcome = install({ "--launch-at-login" });
    ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.thrown;
    EXPECT_FALSE(fs::exists(formerFile));
    for (const auto& job : env.tools().launchd().jobs())
        EXPECT_EQ(job.label, "com.velmot.Velmot");
    // The privacy lines come after the usual summary. An install that retired nothing ends with
    // the kickstart line, as the tests above expect.
    EXPECT_TRUE(outcome.out.ends_with("  launchctl kickstart -k gui/$UID/com.velmot.Velmot\n"
                                      "\n"
                                      "Privacy grants follow the bundle id. Re-enable Microphone,\n"
                                      "Accessibility, and Input Monitoring for velmot.\n"));

    // calls[0] is the bootstrap this test made itself, so the command's own calls start at 1. The
    // agent with a file is booted out by path without asking; the one without is looked up with
    // print first and then booted out by label.
    auto calls = launchctlCalls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[1].args, (std::vector<std::string> { "bootout", domain(), formerFile.string() }));
    EXPECT_EQ(calls[2].args, (std::vector<std::string> { "print", domain() + "/com.lemidrax.tamsel" }));
    EXPECT_EQ(calls[3].args, (std::vector<std::string> { "bootout", domain() + "/com.lemidrax.tamsel" }));
}

TEST_F(InstallCommandTest, runningFromTheInstalledBundleBuildsNothing)
{
    writeFile(installedExecutable, test::elfBinary());
    // The running executable and the install target are now the same file, so building would mean
    // replacing the bundle the command runs from.
    env.bundle().setExecutable(installedExecutable);
    auto outcome = install({ "--launch-at-login" });
    ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.thrown;
    // A build signs the bundle, so the absence of codesign from the log stands for no build at
    // all.
    for (const auto& call : env.tools().toolLog())
        EXPECT_NE(call.exe, "/usr/bin/codesign");
    EXPECT_NE(outcome.out.find("  binary: " + installedExecutable.string() + "\n"), std::string::npos);
}

TEST_F(InstallCommandTest, withoutAnExecutableTheCommandSaysSo)
{
    // The fixture names the executable in two places, and both have to go: the bundle reports
    // none, and the first argument is a bare name without a folder to resolve.
    env.bundle().setExecutable(std::nullopt);
    env.process().setArguments({ "velmot" });
    auto outcome = install({ "--launch-at-login" });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "couldn't locate the velmot binary.\n");
}

TEST_F(InstallCommandTest, theRemovalRoadSaysWhatItRemovedAndWhatItLeft)
{
    auto bundle = applications / "velmot.app";
    // Makes the smallest Info.plist that still tells whose bundle it is: the identifier alone.
    auto plistOf = [](const std::string& identifier) {
        return PropertyList::xml(platform::PropertyDict { { "CFBundleIdentifier", identifier } });
    };
    // The arrange step runs inside the loop, not when the table is built, so each case sets up its
    // files after the one before has been cleared away.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string out;
        bool bundleStays;
    };
    auto link = commandLinks / "velmot";
    // The identifier decides what is ours. The current one and the former com.lemidrax.tamsel are
    // removed; another app's, or a folder without an Info.plist, is left and reported, even though
    // it sits at the very path an install would use.
    const Case cases[] = {
        { "agent, our bundle and a link into it",
            [&] {
                // A failing ASSERT_EQ returns from this lambda, not from the test, so the
                // uninstall below would still run and report its own failures.
                ASSERT_EQ(install({ "--launch-at-login" }).status, 0);
                // The link points at the executable inside the bundle, so it dangles once the
                // bundle is gone. The command reports it with the line that removes it and leaves
                // the link itself in place.
                fs::create_symlink(installedExecutable, commandLinks / "velmot");
            },
            "✓ launch-at-login removed\n✓ removed " + bundle.string() + "\n  " + link.string()
                + " now dangles — remove it with:\n    rm " + link.string() + "\n",
            false },
        { "no agent, the former name's bundle", [&] { writeFile(bundle / "Contents/Info.plist", plistOf("com.lemidrax.tamsel"), false); },
            "nothing to remove (no agent at " + agent.string() + ")\n✓ removed " + bundle.string() + "\n", false },
        { "our bundle beside another app",
            [&] {
                writeFile(bundle / "Contents/Info.plist", plistOf(std::string(platform::kBundleIdentifier)), false);
                writeFile(applications / "Other.app/Contents/Info.plist", plistOf("com.example.other"), false);
            },
            "nothing to remove (no agent at " + agent.string() + ")\n✓ removed " + bundle.string() + "\n", false },
        { "another app under the name", [&] { writeFile(bundle / "Contents/Info.plist", plistOf("com.example.other"), false); },
            "nothing to remove (no agent at " + agent.string() + ")\nleft " + bundle.string() + " alone (not ours)\n", true },
        { "a folder that is no bundle", [&] { fs::create_directories(bundle); },
            "nothing to remove (no agent at " + agent.string() + ")\nleft " + bundle.string() + " alone (not ours)\n", true },
        { "nothing at all, a link elsewhere", [&] { fs::create_symlink("/opt/velmot/bin/velmot", link); },
            "nothing to remove (no agent at " + agent.string() + ")\n", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto outcome = install({ "--uninstall" });
        EXPECT_EQ(outcome.status, 0) << outcome.err << outcome.thrown;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(fs::exists(bundle), c.bundleStays);
        // The applications folder was there before the install; it stays, emptied or not.
        EXPECT_TRUE(fs::is_directory(applications));
        EXPECT_FALSE(fs::exists(agent));
        // Back to an empty applications folder and no link for the next case. Removing a symlink
        // takes away the link and not its target, and the error_code overloads report failure
        // without throwing.
        std::error_code ignored;
        fs::remove_all(applications, ignored);
        fs::create_directories(applications);
        fs::remove(link, ignored);
    }
    EXPECT_TRUE(env.tools().launchd().jobs().empty());
}

// The removal takes the applications folder away only when an install made it and nothing else
// has come into it; an install over an earlier one keeps what the first found.
TEST_F(InstallCommandTest, theRemovalTakesTheApplicationsFolderOnlyWhenAnInstallMadeIt)
{
    auto bundle = applications / "velmot.app";
    struct Case {
        const char* name;
        bool folderBefore;
        int installs;
        std::function<void()> afterInstalls;
        // What the folder holds after the removal; nothing when it is gone.
        std::optional<std::vector<std::string>> left;
    };
    // In the second row the second install finds the folder already there, but only because the
    // first one made it; taking that for a folder of the user's would leave it behind. The last
    // row has a bundle and no record of who made the folder, and then the folder stays.
    const Case cases[] = {
        { "the install made it", false, 1, [] {}, std::nullopt },
        { "a second install over the first", false, 2, [] {}, std::nullopt },
        { "it was there, empty", true, 1, [] {}, std::vector<std::string> {} },
        { "it was there, and a second install", true, 2, [] {}, std::vector<std::string> {} },
        { "the install made it and another app came since", false, 1,
            [&] { writeFile(applications / "Other.app/Contents/Info.plist", "other", false); },
            std::vector<std::string> { "Other.app" } },
        { "our bundle from an install that kept no record", true, 0,
            [&] {
                writeFile(bundle / "Contents/Info.plist",
                    PropertyList::xml(platform::PropertyDict {
                        { "CFBundleIdentifier", std::string(platform::kBundleIdentifier) } }),
                    false);
            },
            std::vector<std::string> {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder goes before each case, so folderBefore alone decides whether the first
        // install finds one.
        fs::remove_all(applications);
        if (c.folderBefore)
            fs::create_directories(applications);
        for (int i = 0; i < c.installs; ++i)
            ASSERT_EQ(install({ "--launch-at-login" }).status, 0);
        c.afterInstalls();
        auto outcome = install({ "--uninstall" });
        EXPECT_EQ(outcome.status, 0) << outcome.err << outcome.thrown;
        EXPECT_FALSE(fs::exists(bundle));
        // No value means the folder is gone, an empty list means it is there with nothing in it,
        // and the two compare unequal. The order in which directory_iterator visits entries is
        // unspecified, which does not matter while a case expects one name at most.
        std::optional<std::vector<std::string>> left;
        if (fs::exists(applications)) {
            left.emplace();
            for (const auto& entry : fs::directory_iterator(applications))
                left->push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, c.left);
    }
}

// The simulated machine's tool links named the agent's executable inside the bundle; with it
// gone they go too, and links to anything else stay.
TEST_F(InstallCommandTest, theRemovalTakesTheToolLinksIntoTheRemovedBundle)
{
    auto tools = env.home() / "sim/bin";
    // Adds the tools folder to the fixture's two roots, which are repeated because the call passes
    // the full list.
    env.files().setRoots({ applications, commandLinks, tools });
    ASSERT_EQ(install({ "--launch-at-login" }).status, 0);
    fs::create_directories(tools);
    // One link leads into the bundle, one to the build folder, and one into velmot.app.old. The
    // last shares the bundle's path as a text prefix, so comparing strings without regard to path
    // components would remove it too.
    fs::create_symlink(installedExecutable, tools / "launchctl");
    fs::create_symlink(build / "velmot", tools / "plutil");
    fs::create_symlink(applications / "velmot.app.old/Contents/MacOS/velmot", tools / "open");
    auto outcome = install({ "--uninstall" });
    ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.thrown;
    // is_symlink looks at the link itself. fs::exists would follow it and answer false for a
    // dangling link that is still there.
    EXPECT_FALSE(fs::is_symlink(tools / "launchctl")) << "it dangles";
    EXPECT_TRUE(fs::is_symlink(tools / "plutil"));
    EXPECT_TRUE(fs::is_symlink(tools / "open")) << "a neighbour whose name begins alike is not inside";
}

} // namespace
} // namespace velmot
