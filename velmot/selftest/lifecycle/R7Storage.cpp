/*
 * Checks how the settings, the vocabulary, the update record and the uninstall wait behave when a
 * file doesn't read or a quit comes at an awkward moment. SelfTest::r7Storage at the end builds
 * one simulated machine and takes it through the sections in turn. The sections that write files
 * do so in a scratch home of their own. Trouble in setting a section up throws PosixError, while a
 * wrong result is recorded through Checks and the run goes on. Because the machine is shared, a
 * section has to finish its queued work and clear its injected faults before the next one starts.
 */
#include "velmot/core/Config.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchScopes.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/lifecycle/R7Storage.hpp"
#include "velmot/text/VocabularyText.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"

#include <cerrno>
#include <sstream>
#include <sys/stat.h>

namespace velmot {

namespace r7 {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<std::string>;

// The scratch home, made: these checks write into it with plain writes.
void make(const fs::path& folder)
{
    std::error_code error;
    // A folder that already exists sets no error, so this also serves a scratch home that is there
    // already.
    fs::create_directories(folder, error);
    if (error)
        throw PosixError("can't make the scratch folder " + folder.string(), error.value());
}

std::string readBytes(const fs::path& file)
{
    // The read tells nothing but that there are no bytes, so ENOENT is reported whatever the cause
    // was.
    auto bytes = ScratchFiles::read(file);
    if (!bytes)
        throw PosixError("can't read " + file.string(), ENOENT);
    return *bytes;
}

// True just for the wanted type. Another std::exception counts the same as no exception, so a
// refusal for the wrong reason fails the check. The wanted type is caught first because the
// general handler below would otherwise take it when it derives from std::exception.
template <class Thrown> bool throws(const std::function<void()>& step)
{
    try {
        step();
    } catch (const Thrown&) {
        return true;
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

// Tells whether the step ran to its end; the reason for a refusal is dropped.
bool writes(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A text of Latin-1 bytes as UTF-16 with its byte-order mark.
std::string utf16(std::string_view latin1, bool littleEndian)
{
    // A Latin-1 byte has the same number as its code point, so the other half of its UTF-16 unit
    // is zero: ü (FC) becomes FC 00 little-endian and 00 FC big-endian. The brace lists append
    // that zero byte, which a C string would lose.
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : latin1) {
        if (littleEndian)
            out += { c, '\0' };
        else
            out += { '\0', c };
    }
    return out;
}

// The Vocabulary pane's read: the text and its date, Unreadable for bytes that are no text.
VocabularyText::Read readVocabulary(const fs::path& file) { return VocabularyText::read(file); }

} // namespace

// Takes one settings file through four states: absent, broken, mended and empty. Broken must
// refuse writes, since writing would lose what the person typed; absent and empty hold nothing to
// lose and must accept them.
void unreadableConfig(Checks& checks)
{
    checks.heading("Config, unreadable");
    const ScratchHome home("config");
    const auto& c = home.path();
    make(c);
    const platform::ScopedEnv config("VELMOT_CONFIG", (c / "config.json").string());
    const auto path = Config::path();
    auto setOverlay = [](bool on) { Config::set("overlay", on); };

    setOverlay(false);
    checks.expect(Config::boolValue("overlay"), std::optional<bool>(false), "no file yet: written");

    // The escapes are the UTF-8 bytes of curly quotes where JSON wants straight ones: valid text,
    // but not JSON, with a second setting after it that a careless rewrite would drop.
    const std::string broken = "{\"hotkey\": \xE2\x80\x9Cright-option\xE2\x80\x9D, \"omlx_host\": \"studio.local\"}";
    ScratchFiles::write(path, broken);
    checks.expect(std::vector<bool> { throws<Config::Unreadable>([&] { setOverlay(true); }),
                      throws<Config::Unreadable>([] { Config::remove({ "hotkey" }); }) },
        { true, true }, "a smart quote in it: set and remove refuse");
    checks.expect(readBytes(path) == broken, true, "and the file is exactly as it was");

    // Two refusals, one from set and one from remove, have met the same bytes by now, and they
    // must have left one copy between them.
    std::vector<std::string> copies;
    for (const auto& name : ScratchFiles::names(c))
        if (name.starts_with("config.json.bad-"))
            copies.push_back(name);
    checks.expect(static_cast<int64_t>(copies.size()), int64_t { 1 },
        "a copy is kept beside it, once however often it is refused");
    // With no copy kept, the name "none" makes the stat and the read below fail, so the check
    // reports it and front() isn't called on an empty list.
    const auto copy = c / (copies.empty() ? std::string("none") : copies.front());
    struct stat info;
    // `info` is filled in just when stat succeeds, so that is tested first. The mask keeps the
    // set-id and sticky bits in the comparison: nothing but exactly 0600 passes.
    const bool ownerOnly = ::stat(copy.c_str(), &info) == 0 && (info.st_mode & 07777) == 0600;
    checks.expect(std::vector<bool> { ScratchFiles::read(copy) == broken, ownerOnly }, { true, true },
        "holding what was typed, readable by this account only");
    checks.expect(Config::isUnreadable(), true, "the minute check sees it, for the menu");
    checks.expect(std::string(Config::Unreadable(path).what())
                      .starts_with("Velmot can't read its settings file, so it didn't change it."),
        true, "and the refusal says so in plain words");

    ScratchFiles::write(path, R"({"hotkey": "right-option"})");
    checks.expect(std::vector<bool> { Config::isUnreadable(), writes([&] { setOverlay(true); }) }, { false, true },
        "fixed, it reads and writes again");
    ScratchFiles::write(path, "");
    // A braced list is evaluated from left to right, which this relies on: the file is judged
    // while still empty, then written, then read for the value that was written.
    checks.expect(std::vector<bool> { Config::isUnreadable(), writes([&] { setOverlay(true); }),
                      Config::boolValue("overlay") == true },
        { false, true, true }, "an emptied file is no settings, not unreadable ones: it reads, and writes");
}

// Goes from the decoder on bare bytes, to adding and saving on files, to the merge when a file
// changed after it was read. `file` keeps its contents between steps: the three terms left by the
// first addition are what the refused steps are compared with.
void vocabularyText(Checks& checks, Machine& machine)
{
    checks.heading("VocabularyText");
    const ScratchHome home("vocabulary");
    const auto& v = home.path();
    make(v);
    const std::string T = "Müller\nTessmark\n";
    const std::string latin1T = "M\xFCller\nTessmark\n";

    checks.expect(std::vector<Text> { VocabularyText::decode("\xEF\xBB\xBF" + T), VocabularyText::decode(utf16(latin1T, true)),
                      VocabularyText::decode(utf16(latin1T, false)), VocabularyText::decode(latin1T) },
        { T, T, T, T }, "UTF-8, UTF-16 either way round by its mark, and Latin-1");
    // Byte 92 is a control code in Latin-1 and the curly apostrophe in Windows-1252, so this text
    // tells the two apart.
    checks.expect(VocabularyText::decode("It\x92s M\xFCller\n"), Text("It’s Müller\n"),
        "Windows Latin 1, its curly apostrophe included");
    // These bytes are letters in Windows-1252 too: 9F is Ÿ, 8A is Š, 9A is š and 8E is Ž. Decoding
    // them that way would succeed and quietly give wrong words, hence nullopt is wanted.
    checks.expect(std::vector<Text> { VocabularyText::decode("M\x9Fller\nZ\x9Frich\n"),
                      VocabularyText::decode("B\x8Ar\nK\x9Anig\n"), VocabularyText::decode("Caf\x8E\n") },
        { std::nullopt, std::nullopt, std::nullopt }, "Mac Roman's ü, ä, ö, é: refused, never read as MŸller");
    // The length is passed because the text begins with a zero byte, where the plain constructor
    // would stop and make an empty string.
    checks.expect(VocabularyText::decode(std::string("\x00\xFF\x00\xD8\x00", 5)), Text(),
        "bytes that are no text do not read");

    auto& platform = machine.platform();
    const auto file = v / "vocabulary.txt";
    ScratchFiles::write(file, utf16(latin1T, true));
    auto added = VocabularyAddition::add("Canton", file, platform);
    checks.expect(std::vector<std::string> { added, readVocabulary(file).text },
        { "Added “Canton” to Vocabulary", "Müller\nTessmark\nCanton\n" },
        "Add Selection on a UTF-16 file appends to every term in it");
    // The addition reloads the vocabulary in the background: done before the file stops reading.
    machine.runUntilIdle();

    // A file that cannot be read, as the file layer would refuse it: a mode of 0 stops no root.
    std::string refused;
    bool saveRefused = false;
    {
        // The fault plan belongs to the shared machine. `cleared` empties it when the block ends,
        // also by an exception, so that the read after the block and the later sections meet no
        // injected failure.
        auto& faults = platform.fileSystem.faults();
        struct Cleared {
            platform::FaultPlan& faults;
            ~Cleared() { faults.clear(); }
        } cleared { faults };
        faults.fail(file, platform::FileOp::read, EACCES);
        refused = VocabularyAddition::add("Zürich", file, platform);
        saveRefused = !writes([&] { VocabularyText::save("x\n", {}, file); });
    }
    checks.expect(std::vector<bool> { refused.starts_with("Could not add it"), saveRefused,
                      readVocabulary(file).text == "Müller\nTessmark\nCanton\n" },
        { true, true, true }, "a file that does not read: Add Selection and Save refuse, and it is left as it was");

    const auto roman = v / "roman.txt";
    const std::string romanBytes = "M\x9Fller\nTessmark\n";
    ScratchFiles::write(roman, romanBytes);
    auto romanAdded = VocabularyAddition::add("Canton", roman, platform);
    // No fault is in force here, so the refusal can come from nothing but the bytes of the file.
    const bool romanSaved = writes([&] { VocabularyText::save("x\n", {}, roman); });
    checks.expect(std::vector<bool> { romanAdded.starts_with("Could not add it"), romanSaved, readBytes(roman) == romanBytes },
        { true, false, true }, "a Mac Roman file: Add Selection and Save refuse, and its bytes stay as they were");

    // r1 holds Müller, Tessmark and Canton, and the write after it adds Zürich as another program
    // would. The edit saved against r1 drops Tessmark and adds Eigenlaut. The merge has to keep
    // Zürich, which the edit never saw, and gives Müller, Canton, Zürich, Eigenlaut.
    auto r1 = readVocabulary(file);
    ScratchFiles::write(file, r1.text + "Zürich\n");
    std::error_code error;
    // Moved five seconds on, so that the file's date differs from the one in r1 however closely
    // the two writes follow each other.
    fs::last_write_time(file, fs::file_time_type::clock::now() + 5s, error);
    if (error)
        throw PosixError("can't date " + file.string(), error.value());
    auto r2 = VocabularyText::save("Müller\nCanton\nEigenlaut\n", r1, file);
    checks.expect(std::vector<std::string> { r2.text, readVocabulary(file).text },
        { "Müller\nCanton\nZürich\nEigenlaut\n", r2.text },
        "Save after a term was added elsewhere: that term kept, this edit's removal and addition applied");
    // r2 is what the last save returned and serves as the earlier read here. Nothing was written
    // in between, so there is no foreign term to keep and the other three go.
    checks.expect(VocabularyText::save("Müller\n", r2, file).text, std::string("Müller\n"),
        "unchanged since it was read: written as edited");
}

// Plays four ways of quitting with an update waiting to be installed, and looks at whether an
// attempt was put on record. A new Updater is made for each, so that a power-off notice seen by
// one doesn't count for the next.
void quitTimeUpdate(Checks& checks, Machine& machine)
{
    checks.heading("Updater.quitting, logout and restart");
    const ScratchHome home("update");
    const auto record = home.path() / "update-attempt.json";
    auto& platform = machine.platform();
    RecordingLaunchSupport launchd;
    std::ostringstream err;
    enum class Quit { poweringOff, bookedToComeBack, ordinary, logoutCancelled };
    auto quits = [&](Quit way) {
        auto updater = std::make_shared<Updater>(Updater::Facilities { platform, launchd, nullptr, record }, err);
        updater->start();
        machine.runUntilIdle();
        updater->willInstallOnQuit({ "9.9.9", "999", std::nullopt, 0, "" }, [] { });
        auto powerOff = [&] { platform.workspaceCenter.post({ std::string(platform::names::willPowerOff), nullptr, {} }); };
        switch (way) {
        case Quit::poweringOff:
            powerOff();
            break;
        case Quit::bookedToComeBack:
            updater->scheduleComeback(true, 2, true);
            break;
        case Quit::ordinary:
            break;
        case Quit::logoutCancelled:
            powerOff();
            // A second past the minute after which a power-off notice no longer counts. This is
            // virtual time, so nothing really waits.
            machine.advance(61s);
            break;
        }
        updater->quitting(platform.clock.wallNow(), record);
        // Read before it is cleared, and cleared so that the next way of quitting doesn't find
        // this one's record and count it as its own.
        bool written = UpdateAttempt::read(record).has_value();
        UpdateAttempt::clear(record);
        return written;
    };
    std::vector<bool> written;
    for (auto way : { Quit::poweringOff, Quit::bookedToComeBack, Quit::ordinary, Quit::logoutCancelled })
        written.push_back(quits(way));
    checks.expect(written, { false, false, true, true },
        "logging out or shutting down, or booked to come back: nothing written; an ordinary quit: written; and so is "
        "one a minute after a logout that another app must have cancelled");
}

// Runs the wait with three pretend takes. Busy for 0 s: idle at the first look, with no interrupt.
// Busy for 0.3 s of an allowed 1 s: interrupted once, then reported as ended. Busy for 60 s with
// 0.5 s allowed: interrupted once, and false when the time is up.
void uninstallWaitsForTake(Checks& checks, Machine& machine)
{
    checks.heading("Uninstall.afterTake");
    auto& platform = machine.platform();
    // The pretend take is a deadline on the machine's clock, which the loop below drives.
    auto run = [&](double busyFor, double wait) {
        const double until = platform.clock.uptime().count() + busyFor;
        std::optional<bool> idle;
        int interrupts = 0;
        Uninstall::afterTake([&] { return platform.clock.uptime().count() < until; }, [&] { ++interrupts; }, wait,
            [&](bool ended) { idle = ended; }, platform.runLoop);
        // Two seconds more than the wait itself, so that a callback which never comes shows as
        // "nil" in the outcome and doesn't keep the loop going for good.
        const double deadline = platform.clock.uptime().count() + wait + 2;
        while (!idle && platform.clock.uptime().count() < deadline)
            machine.advance(50ms);
        return std::string(!idle ? "nil" : *idle ? "true" : "false") + ", " + std::to_string(interrupts) + " interrupt";
    };
    std::vector<std::string> outcomes { run(0, 1), run(0.3, 1), run(60, 0.5) };
    checks.expect(outcomes, { "true, 0 interrupt", "true, 1 interrupt", "false, 1 interrupt" },
        "no take: at once; a take: interrupted and waited for; one that does not end in time: refused");
    checks.expect(std::string(Uninstall::kRefusedText),
        std::string("Velmot is still finishing a take. Wait a moment, then choose Uninstall again."),
        "and the refusal is one plain sentence");
}

} // namespace r7

void SelfTest::r7Storage(Checks& checks)
{
    // Its virtual clock runs on from one section to the next, so a section has to measure from the
    // current uptime and not from zero.
    r7::Machine machine(r7::machineOptions());
    auto& platform = machine.platform();
    r7::modelMove(checks, machine);
    r7::modelOnDisk(checks, platform.fileSystem, platform.tools);
    r7::downloadRecord(checks);
    r7::unreadableConfig(checks);
    r7::vocabularyText(checks, machine);
    r7::quitTimeUpdate(checks, machine);
    r7::uninstallWaitsForTake(checks, machine);
    r7::offlineOrUnreachable(checks);
}

} // namespace velmot
