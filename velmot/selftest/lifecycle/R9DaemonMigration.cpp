#include "velmot/audio/BorrowedInput.hpp"
#include "velmot/audio/SampleTail.hpp"
#include "velmot/health/StateRecords.hpp"
#include "velmot/lifecycle/Rebrand.hpp"
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/models/StreamingPreview.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/Scratch.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/lifecycle/CheckFiles.hpp"
#include "velmot/selftest/lifecycle/R9Daemon.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

namespace velmot::R9Daemon {

namespace fs = std::filesystem;
using SelfTestScratch::put;
using SelfTestScratch::readBack;

namespace {

// Both must equal the titles of the plan's rows letter for letter: plan.ticked selects rows by
// title.
constexpr const char* kTamselRow = "Settings, vocabulary and logs from tamsel, Velmot's old name";
constexpr const char* kOtherModelsRow = "Other speech models in shared folders (may be used by other apps)";

// The text in UTF-16 with a byte-order mark, little-endian as a Mac on Apple silicon writes it.
std::string utf16(std::string_view text)
{
    auto units = unicode::fromUtf8(text);
    std::string bytes = "\xFF\xFE";
    // The low byte goes first, to match the mark: "T" (0x0054) becomes 54 00. A character that
    // takes two units needs no special case, as each unit is written in turn.
    for (int32_t i = 0; i < units.length(); ++i) {
        char16_t unit = units.charAt(i);
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A server that refuses every connection; keeps the moments it was asked, in milliseconds from
// its start on `clock`.
class Refused final : public Transcriber {
public:
    // Keeps a reference to the clock, which must outlive this object. In previewBackoff the
    // machine is declared first and so destroyed last.
    explicit Refused(const platform::Clock& clock)
        : clock_(clock)
        , start_(clock.continuous())
    {
    }
    bool isReady() const override { return true; }
    void warmUp() override { }
    std::string transcribe(std::span<const float>, std::stop_token) override
    {
        {
            // Recorded before the throw, so a refused pass still counts. The time is rounded
            // because a moment held as slightly under 0.6 s would otherwise be cut to 599.
            std::lock_guard lock(mutex_);
            calls_.push_back(static_cast<int64_t>(std::lround((clock_.continuous() - start_).count() * 1000)));
        }
        throw UrlError(UrlError::kCannotConnectToHost);
    }
    std::vector<int64_t> calls() const
    {
        // Returns a copy made under the lock, so the caller can read it even if a pass on another
        // thread adds a moment.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    const platform::Clock& clock_;
    const platform::Seconds start_;
    mutable std::mutex mutex_;
    std::vector<int64_t> calls_;
};

std::string listed(const std::vector<std::string>& uids)
{
    std::string text = "[";
    for (size_t i = 0; i < uids.size(); ++i)
        text += (i ? ", \"" : "\"") + uids[i] + "\"";
    return text + "]";
}

} // namespace

void tamselVocabulary(Checks& checks)
{
    checks.heading("Rebrand.mergeVocabulary");
    const ScratchFolder scratch(SelfTestScratch::prefix("tamsel"));
    const auto& home = scratch.path();
    const auto support = home / "Library/Application Support/tamsel/vocabulary.txt";
    const auto config = home / ".config/tamsel/vocabulary.txt";
    const auto ours = home / "Library/Application Support/Velmot/vocabulary.txt";

    checks.expect(Rebrand::mergeVocabulary(home), std::optional<size_t>(), "no tamsel vocabulary: nothing to do");
    // Holds a comment, a repeated term, a term with aliases and one that differs from Velmot's
    // only in capitals. With Tundrel below there are four distinct terms; Velmot's file has two of
    // them, which leaves Kubernetes and Tundrel to add.
    put(support, "# tamsel's\nKubernetes\nTessmark: tezmark, tess mark\nvelmot\nKubernetes\n");
    put(config, utf16("Tundrel: tundrel sh\n"));
    // Has no line feed at its end, so the merge must supply one, or "tessmark" and "Kubernetes"
    // would run together on one line.
    put(ours, "Velmot\ntessmark");
    const auto supportBytes = readBack(support);
    const auto configBytes = readBack(config);

    checks.expect(Rebrand::mergeVocabulary(home), std::optional<size_t>(2), "two terms Velmot's file lacks");
    checks.expect(readBack(ours), std::string("Velmot\ntessmark\nKubernetes\nTundrel: tundrel sh\n"),
        "added at its end, each once, aliases kept; a term it has, in any case, not again");
    checks.expect(readBack(support) == supportBytes && readBack(config) == configBytes, true, "tamsel's files as they were");
    checks.expect(Rebrand::mergeVocabulary(home), std::optional<size_t>(0), "again: nothing more to add");

    std::error_code error;
    // remove() gives false without an error when there was nothing to remove. ENOENT then fills in
    // the reason, as the steps above should have left a file here.
    if (!fs::remove(ours, error))
        throw PosixError("can't remove " + ours.string(), error ? error.value() : ENOENT);
    // Nothing to compare with now, so Kubernetes, Tessmark, velmot and Tundrel all count, the
    // repeated Kubernetes once.
    checks.expect(Rebrand::mergeVocabulary(home), std::optional<size_t>(4), "no vocabulary of Velmot's yet: one is made");
    checks.expect(PrivateFile::itemExists(ours), true, "where the pane edits it");

    put(ours, "\x4D\x9F\x6C");
    // An empty result is not the 0 seen above, which means that no term was lacking. The size,
    // still three bytes, shows that the file was not replaced.
    auto merged = Rebrand::mergeVocabulary(home);
    checks.expect(std::vector<std::string> { merged ? std::to_string(*merged) : "nil", std::to_string(readBack(ours).size()) },
        { "nil", "3" }, "Velmot's does not read: left alone, to try again");

    checks.heading("Uninstall.plan — tamsel's leftovers");
    auto plan = Uninstall::plan(home, 501, {}, { "Elsewhere/model" }, Uninstall::records());
    const auto homePath = Uninstall::homePath(home);
    const std::vector<std::string> tamsel { homePath + "/.config/tamsel", homePath + "/Library/Application Support/tamsel" };
    // Captures the plan by reference and asks for its paths at each call, so the same lambda
    // answers false before the row is ticked and true after.
    auto allListed = [&] {
        auto paths = plan.paths();
        return std::all_of(tamsel.begin(), tamsel.end(), [&](const std::string& path) { return contains(paths, path); });
    };
    checks.expect(std::vector<bool> { allListed(), !plan.items.empty() && plan.items.back().optIn }, { false, true },
        "a row of their own, unticked: never removed unless asked");

    CheckFiles checkFiles;
    auto& files = *checkFiles;
    auto rows = Uninstall::present(plan, files);
    std::vector<std::string> last;
    // Without rows, `last` stays empty and the check fails, where back() on an empty vector would
    // be undefined.
    if (!rows.empty())
        last = { rows.back().title, rows.back().optIn ? "true" : "false" };
    checks.expect(last, { kTamselRow, "true" }, "shown, with their size, to tick");

    plan.ticked = { kTamselRow };
    checks.expect(std::vector<bool> { allListed(), contains(plan.paths(), homePath + "/Elsewhere/model") }, { true, false },
        "ticked alone, they go, and the other models' row stays unticked");
    checks.expect(Uninstall::removeFiles(plan), {}, "carried out in the scratch home");
    checks.expect(std::vector<bool> { PrivateFile::itemExists(support), PrivateFile::itemExists(config) }, { false, false }, "tamsel's folders gone");
    // Ticks both opt-in rows although tamsel's folders are already gone: it goes by the plan's
    // rows, not by what is on disk.
    plan.setOptedIn(true);
    checks.expect(plan.ticked, { kOtherModelsRow, kTamselRow }, "and optedIn still ticks every opt-in row");
}

void previewBackoff(Checks& checks)
{
    checks.heading("StreamingPreview — passes that fail");
    std::vector<int64_t> waits;
    // The wait is 0.6 s doubled once per failure: four failures give 0.6 × 16 = 9.6 s, still under
    // the limit, while nine would give 307.2 s and are held at 10.
    for (int failures : { 0, 1, 2, 4, 9 })
        waits.push_back(static_cast<int64_t>(std::lround(StreamingPreview::interval(failures).count() * 1000)));
    checks.expect(waits, { 600, 1200, 2400, 9600, 10000 },
        "0.6 s apart, twice as long after each failure in a row, ten seconds at most");

    // The take runs on the simulated machine's clock: 3.3 seconds pass without waiting for them.
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    platform::sim::SimEnvironment machine(options);
    auto refused = std::make_shared<Refused>(machine.clock());
    std::mutex capturedMutex;
    size_t captured = 0;
    {
        // Each failed pass says so; the lines are not this check's to print.
        StreamingPreview preview(machine.runLoop(), machine.clock(), machine.pool(), [](std::string_view) {});
        preview.start(
            [&](size_t from, size_t keep) {
                std::lock_guard lock(capturedMutex);
                // The take is 16000 samples longer at each request, so every pass has new audio to
                // send.
                captured += 16000;
                return SampleTail::of(std::vector<float>(captured, 0.3f), from, keep);
            },
            refused, [](const std::string&) {});
        // The first pass comes at 600 ms. Its failure makes the next wait 1200 ms, so the second
        // comes at 1800; the wait of 2400 ms after that would end at 4200, beyond this take. A
        // steady 600 ms would have asked five times, last at 3000.
        machine.advance(std::chrono::milliseconds(3300));
        // Cancelled before the machine is drained, so that no later pass runs and adds a moment to
        // the list.
        preview.cancel();
        machine.runUntilIdle();
    }
    // When it was asked, not only how often: a first pass moved later would still be asked twice.
    checks.expect(refused->calls(), { 600, 1800 }, "a server that refuses, over a 3.3 s take: asked twice, not five times");
}

void borrowedInput(Checks& checks)
{
    checks.heading("BorrowedInput.restoreAfterCrash");
    const ScratchFolder scratch(SelfTestScratch::prefix("borrow"));
    const auto record = scratch.path() / "borrowed-input.json";

    std::optional<std::string> current = "airpods";
    std::vector<std::string> sets;
    std::set<std::string> present { "builtin", "airpods", "usb" };
    std::vector<bool> seen;
    // Both callbacks note whether the record still exists when they are called. That exposes the
    // order of steps inside restoreAfterCrash, which its result alone would not show.
    const BorrowedInput::Devices devices {
        [&] {
            seen.push_back(PrivateFile::itemExists(record));
            return current;
        },
        [&](const std::string& uid) {
            seen.push_back(PrivateFile::itemExists(record));
            // A missing device refuses and changes nothing, so `sets` holds only the changes that
            // succeeded.
            if (!present.count(uid))
                return false;
            sets.push_back(uid);
            current = uid;
            return true;
        },
    };
    auto restore = [&] { return BorrowedInput::restoreAfterCrash(record, devices); };
    auto count = [&] { return std::to_string(sets.size()); };
    auto recordThere = [&] { return std::string(PrivateFile::itemExists(record) ? "true" : "false"); };

    auto clean = restore();
    checks.expect(std::vector<std::string> { clean.value_or("nil"), listed(sets) }, { "nil", "[]" },
        "no record, a clean last run: nothing touched");

    // The first field is the input to go back to, the second the one borrowed. It goes back only
    // while the borrowed one is still the default.
    BorrowedInput { "builtin", "airpods" }.write(record);
    auto line = restore();
    std::string said = "nil";
    // The expected message is cut to two words; any other is kept whole, so a failed check shows
    // it.
    if (line)
        said = line->find("put back on builtin") != std::string::npos ? "put back" : *line;
    checks.expect(std::vector<std::string> { said, listed(sets), current.value_or("nil") }, { "put back", "[\"builtin\"]", "builtin" },
        "the input recorded at the borrow is the default again");
    checks.expect(PrivateFile::itemExists(record), false, "and the record is gone");
    // Two entries for two calls, one reading the default and one setting it, both from the second
    // run. The run without a record asked the devices nothing.
    checks.expect(seen, { false, false }, "gone before the hardware is asked: a crash setting the default does not come back at every launch");

    // `sets` is not cleared between cases, so the count of 1 here and below is the change made
    // above, with none added.
    BorrowedInput { "builtin", "airpods" }.write(record);
    current = "usb";
    restore();
    checks.expect(std::vector<std::string> { current.value_or("nil"), count() }, { "usb", "1" },
        "the default changed since by someone else: left as it is");

    BorrowedInput { "usb", "airpods" }.write(record);
    // The borrowed input is the default again, so the rule of the previous case does not apply and
    // the restore gets as far as trying "usb".
    current = "airpods";
    present.erase("usb");
    restore();
    checks.expect(std::vector<std::string> { current.value_or("nil"), count(), recordThere() }, { "airpods", "1", "false" },
        "the recorded input not here: no guess at another, and the record goes");

    // A failed write is reported here rather than ending the function.
    try {
        ScratchFiles::write(record, "{");
    } catch (const std::exception& error) {
        checks.caught("write a broken record", error);
    }
    restore();
    checks.expect(std::vector<std::string> { count(), recordThere() }, { "1", "false" }, "a record that does not read: nothing set, and it goes");
}

} // namespace velmot::R9Daemon
