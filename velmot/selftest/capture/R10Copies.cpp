/*
 * Runs the copying of a model out of another app's models folder against a staged store, and
 * checks when it is taken, refused, made to wait or swept up after. quarvelinStore lays out the
 * store and its receipt, put rewrites the receipt between attempts, and copyFrom sweeps old copies
 * and then copies into the target. Refusals are judged by the returned bool, by the text on
 * standard error and by what is left on disk. Times come from the clock in Models, so waits and
 * ages must be measured against that clock. SiblingLock takes the lock the copy has to wait for.
 */
#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ModelSpace.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/SpeechEngines.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmot {

namespace fs = std::filesystem;
using platform::ParakeetVersion;
using Seconds = platform::Seconds;

namespace {

// A v3 store is taken only when its receipt names this revision; the log quotes the first 12
// characters, 7dd20fe6b179.
constexpr const char* kV3Revision = "7dd20fe6b1797d35f5e3307e8b1732d9a178edfe";
// A v2 store is pinned by this one; in v3's folder it is refused like any other revision.
constexpr const char* kV2Revision = "ee09c569f73759e6d44c9bd16766f477b2b36d39";
constexpr double kWait = 30;

struct Store {
    fs::path root; // Quarvelin's models folder
    fs::path model; // the model folder in it
};

// A plain write that replaces the file; a failure shows up in the rows.
void put(const fs::path& file, std::string_view bytes)
{
    // The parent folder must exist already: opening fails without it, and nothing is thrown.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The default lists one file of 2 bytes, matching the {} that quarvelinStore writes. Change one
// without the other and copies that should be taken are refused over the size.
std::string receipt(std::optional<std::string> revision, std::map<std::string, int64_t> files = { { "parakeet_vocab.json", 2 } })
{
    return SelfTest::quarvelinReceipt(revision, files);
}

// Quarvelin's models folder with one model in it, as Quarvelin leaves an import.
Store quarvelinStore(const fs::path& base, bool v2)
{
    Store store { base / "Quarvelin/Models", {} };
    store.model = store.root / (v2 ? "parakeet-tdt-0.6b-v2" : "parakeet-tdt-0.6b-v3");
    std::error_code ignored;
    // The compiled folders stay empty, and the default receipt lists only the vocabulary file, so
    // no weights need staging.
    for (const char* compiled : { "Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
             v2 ? "JointDecision.mlmodelc" : "JointDecisionv3.mlmodelc" })
        fs::create_directories(store.model / compiled, ignored);
    put(store.model / "parakeet_vocab.json", "{}");
    put(store.model / SelfTest::kQuarvelinReceipt, receipt(v2 ? kV2Revision : kV3Revision));
    return store;
}

fs::path destination(const fs::path& base)
{
    return base / platform::SpeechEngineFolders::parakeetModels / "parakeet-tdt-0.6b-v3";
}

bool copyFrom(const SelfTest::Models& models, const fs::path& root, const fs::path& target, double wait = kWait)
{
    // Swept first and on every call, so old copies go even when the copy itself is refused;
    // deadCopiesSwept counts on that.
    ParakeetTranscriber::sweepCopies(target, models.clock);
    return ParakeetTranscriber::copy(ParakeetVersion::v3, target, root, wait, models.parakeet, models.clock);
}

// Quarvelin's lock on its models folder, held while this lives (or until let go).
class SiblingLock {
public:
    // flock belongs to the open file description, so a lock taken here also holds off a copy in
    // this same process that opens the folder for itself. If the open fails the descriptor is
    // negative and nothing is locked.
    explicit SiblingLock(const fs::path& root)
        : descriptor_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (descriptor_ >= 0)
            ::flock(descriptor_, LOCK_EX);
    }
    ~SiblingLock() { letGo(); }
    SiblingLock(const SiblingLock&) = delete;
    SiblingLock& operator=(const SiblingLock&) = delete;
    void letGo()
    {
        if (descriptor_ < 0)
            return;
        ::flock(descriptor_, LOCK_UN);
        ::close(descriptor_);
        // Lets the destructor run after an explicit letGo without closing a descriptor number that
        // may since belong to something else.
        descriptor_ = -1;
    }

private:
    int descriptor_;
};

// Turns time on `clock` in short steps until `done` or `seconds` have passed; whether it is done.
template <class Done> bool waitOn(const platform::Clock& clock, double seconds, Done done)
{
    // done is asked before the time is, so a result already there costs no sleep; 10 seconds is
    // about 200 steps of 0.05.
    auto deadline = clock.uptime() + Seconds(seconds);
    while (!done()) {
        if (clock.uptime() >= deadline)
            return false;
        clock.sleepFor(Seconds(0.05), platform::ClockKind::uptime);
    }
    return true;
}

} // namespace

void SelfTest::quarvelinPinned(Checks& checks, const Models& models)
{
    checks.heading("ParakeetTranscriber.copyFromQuarvelin — the tested revision, under Quarvelin' lock");
    const ScratchFolder base(r10Prefix("share"));
    const auto store = quarvelinStore(base.path(), false);
    const auto target = destination(base.path());
    const auto receiptFile = store.model / SelfTest::kQuarvelinReceipt;

    std::vector<bool> refused;
    for (const auto& bytes : { receipt(std::nullopt), receipt(std::string(40, '0')), receipt(kV2Revision),
             std::string(R"({"revision":)") }) {
        put(receiptFile, bytes);
        refused.push_back(copyFrom(models, store.root, target));
    }
    checks.expect(refused, { false, false, false, false },
        "not an unpinned import (revision null), another revision, v2's in v3's folder, or a receipt that does not read");
    // The parent folder is asked about, not only the target, so a staging folder left beside it
    // would show too.
    checks.expect(PrivateFile::somethingAt(target.parent_path()), false, "and nothing is made on Velmot's side");

    std::error_code ignored;
    fs::create_directory_symlink(store.root, base.path() / "Linked", ignored);
    // The receipt is made good again before the linked store is tried, so the link is the only
    // reason left to refuse.
    put(receiptFile, receipt(kV3Revision));
    checks.expect(copyFrom(models, base.path() / "Linked", target), false,
        "nor from a store that is a link, which Quarvelin refuses as well");

    SiblingLock lock(store.root);
    const auto t0 = models.clock.uptime();
    // Half a second instead of kWait. The elapsed time must be at least 0.5, which shows it
    // waited, and under 5, which shows it used the wait it was given and not 30.
    bool taken = copyFrom(models, store.root, target, 0.5);
    const double elapsed = (models.clock.uptime() - t0).count();
    checks.expect(std::vector<bool> { taken, elapsed >= 0.5, elapsed < 5.0 }, { false, true, true },
        fmt::format("held past the wait: not taken ({:.1f} s), and the model downloads", elapsed));

    // The copy runs beside; it is joined before the scratch folder goes, so a copy that outlives
    // the wait below cannot make folders in it afterwards.
    std::atomic<int> result { -1 };
    // result stays -1 until the copy has answered, then holds 1 or 0.
    std::thread copying([&] { result = copyFrom(models, store.root, target) ? 1 : 0; });
    models.clock.sleepFor(Seconds(0.4), platform::ClockKind::uptime);
    bool madeDuringHold = PrivateFile::somethingAt(target);
    // Written while the lock is still held: finding it in the target shows the copy read the store
    // only after the lock went.
    put(store.model / "swapped-in", "");
    lock.letGo();
    // Time turns until the copy has answered; its own wait bounds it.
    while (!waitOn(models.clock, 10, [&] { return result != -1; })) { }
    copying.join();
    checks.expect(std::vector<bool> { madeDuringHold, result == 1, PrivateFile::somethingAt(target / "swapped-in") }, { false, true, true },
        "held for a moment: the copy waits for Quarvelin to let go, then takes the copy as it is after");
}

void SelfTest::refusalsLogged(Checks& checks, const Models& models)
{
    checks.heading("ParakeetTranscriber.copyFromQuarvelin — why not, in the log");
    const ScratchFolder base(r10Prefix("why"));
    const auto store = quarvelinStore(base.path(), false);
    const auto target = destination(base.path());
    const auto receiptFile = store.model / SelfTest::kQuarvelinReceipt;
    std::vector<std::string> logs;

    auto attempt = [&](const std::string& reason, double wait) {
        // Starts true, so an attempt counts as refused only once copyFrom has returned false.
        bool copied = true;
        auto text = stderrText([&] { copied = copyFrom(models, store.root, target, wait); });
        logs.push_back(text);
        return !copied
            && text.find("parakeet-tdt-0.6b-v3: not copied from Quarvelin' models (" + reason + "), downloading instead")
            != std::string::npos;
    };
    auto tryWith = [&](const std::string& bytes, const std::string& reason) {
        put(receiptFile, bytes);
        return attempt(reason, kWait);
    };

    bool unpinned = tryWith(receipt(std::nullopt), "it was imported unpinned");
    bool zero = tryWith(receipt(std::string(40, '0')), "revision 000000000000, not 7dd20fe6b179 as tested");
    bool cutShort = tryWith(R"({"revision":)", "its import record does not read");
    // The file holds the 2 bytes of {}, and the receipt claims 3.
    bool wrongSize = tryWith(
        receipt(kV3Revision, { { "parakeet_vocab.json", 3 } }), "parakeet_vocab.json is not the size Quarvelin recorded");
    // The vocabulary entry is right; it is the weights entry that fails, as quarvelinStore makes
    // no such file.
    bool gone = tryWith(receipt(kV3Revision, { { "parakeet_vocab.json", 2 }, { "Encoder.mlmodelc/weights/weight.bin", 445187200 } }),
        "Encoder.mlmodelc/weights/weight.bin is not the size Quarvelin recorded");
    bool outside = tryWith(receipt(kV3Revision, { { "../../elsewhere/x", 2 } }), "its import record names a file outside it");

    std::error_code ignored;
    // The record behind the link is a good one, so the link itself is what gets refused.
    put(base.path() / "record.json", receipt(kV3Revision));
    fs::remove(receiptFile, ignored);
    fs::create_symlink(base.path() / "record.json", receiptFile, ignored);
    bool linked = attempt("its folder or import record is a link", kWait);
    fs::remove(receiptFile, ignored);

    put(receiptFile, receipt(kV3Revision));
    bool locked = false;
    {
        // The receipt is a good one by now, so only the lock can refuse; the wait of 1 appears as
        // 1 s in the message.
        SiblingLock lock(store.root);
        locked = attempt("Quarvelin kept its models locked for 1 s", 1);
    }

    checks.expect(std::vector<bool> { unpinned, zero, cutShort }, { true, true, true },
        "unpinned, another revision, or a record that does not read: each says so");
    checks.expect(std::vector<bool> { wrongSize, gone, outside }, { true, true, true },
        "a file changed or gone since Quarvelin recorded its size, or one outside the copy: not taken");
    checks.expect(std::vector<bool> { linked, locked }, { true, true },
        "a link, and a lock Quarvelin did not let go of, each say so");
    std::vector<std::string> naming;
    const auto name = base.path().filename().string();
    // Looks for the full path and for the scratch folder's own name, so a shortened path is caught
    // as well.
    std::copy_if(logs.begin(), logs.end(), std::back_inserter(naming), [&](const std::string& text) {
        return text.find(base.path().string()) != std::string::npos || text.find(name) != std::string::npos;
    });
    checks.expect(naming, {}, "and no line names a folder: the model's name, and files inside it, only");
    // Comes last, because it leaves a model at target, while the attempts above start with none.
    checks.expect(copyFrom(models, store.root, target), true, "every size as recorded: taken");
}

void SelfTest::deadCopiesSwept(Checks& checks, const Models& models)
{
    checks.heading("ParakeetTranscriber.copyFromQuarvelin — copies cut short");
    const ScratchFolder base(r10Prefix("sweep"));
    const auto store = quarvelinStore(base.path(), false);
    // Unpinned, so the first copyFrom sweeps and then refuses, and the folder shows the sweep
    // alone.
    put(store.model / SelfTest::kQuarvelinReceipt, receipt(std::nullopt));
    const auto models_ = base.path() / platform::SpeechEngineFolders::parakeetModels;
    const auto target = models_ / "parakeet-tdt-0.6b-v3";
    std::error_code ignored;

    // The id of a process that has gone.
    pid_t gone = 0;
    char program[] = "/usr/bin/true";
    char* arguments[] = { program, nullptr };
    // waitpid reaps the child: until then its id would still belong to a zombie process.
    if (::posix_spawn(&gone, program, nullptr, nullptr, arguments, environ) == 0) {
        int status = 0;
        ::waitpid(gone, &status, 0);
    }

    auto staging = [&](const std::string& name, double minutesOld) {
        const std::string folder = std::string(SelfTest::kCopyPrefix) + name;
        fs::create_directories(models_ / folder / "Encoder.mlmodelc/weights", ignored);
        put(models_ / folder / "Encoder.mlmodelc/weights/weight.bin", std::string(1000, '\0'));
        // Aged against the clock the sweep reads.
        auto age = std::chrono::system_clock::now() - models.clock.wallNow()
            + std::chrono::seconds(static_cast<int64_t>(minutesOld * 60));
        // File times follow the system clock, so the gap between the two clocks is added: with the
        // given clock an hour behind, 11 minutes becomes 71 before the system's now. Set last,
        // since making folders inside changes this time.
        fs::last_write_time(models_ / folder,
            fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(age), ignored);
        return folder;
    };
    auto names = [&] {
        std::set<std::string> found;
        for (fs::directory_iterator it(models_, ignored), end; !ignored && it != end; it.increment(ignored))
            found.insert(it->path().filename().string());
        ignored.clear();
        return found;
    };

    // An id in front names the process making the copy, and then age does not matter: both of
    // these are 0 minutes old.
    const auto dead = staging(std::to_string(gone) + "-" + uuidString(), 0);
    const auto live = staging(std::to_string(::getpid()) + "-" + uuidString(), 0);
    // With no id in the name only age decides; 11 and 2 minutes fall on either side of the
    // ten-minute limit.
    const auto oldStale = staging(uuidString(), 11);
    const auto oldFresh = staging(uuidString(), 2);

    fs::create_directories(base.path() / "elsewhere", ignored);
    put(base.path() / "elsewhere/keep.bin", std::string(10, '\0'));
    const auto link = std::string(SelfTest::kCopyPrefix) + std::to_string(gone) + "-" + uuidString();
    fs::create_directory_symlink(base.path() / "elsewhere", models_ / link, ignored);
    const auto file = std::string(SelfTest::kCopyPrefix) + std::to_string(gone) + "-" + uuidString();
    put(models_ / file, std::string(10, '\0'));
    fs::create_directories(models_ / "speaker-diarization", ignored);

    const auto before = names();
    checks.expect(std::string(copyFrom(models, store.root, target) ? "copied" : "refused"), "refused",
        "Quarvelin' unpinned copy is not taken");
    auto after = names();
    std::vector<std::string> removed;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
    std::vector<std::string> expectedGone { dead, oldStale };
    // set_difference gives names in sorted order, and the ids are random, so the expected pair has
    // to be sorted too.
    std::sort(expectedGone.begin(), expectedGone.end());
    checks.expect(removed, expectedGone,
        "but the copy of a process that has gone goes, and an old-style one ten minutes old");
    checks.expect(std::vector<bool> { after.contains(live), after.contains(oldFresh) }, { true, true },
        "a copy another Velmot is making stays, and so does an old-style one from a moment ago");
    checks.expect(std::vector<bool> { after.contains(link), after.contains(file), PrivateFile::somethingAt(base.path() / "elsewhere/keep.bin") },
        { true, true, true }, "a link and a file of a dead copy's name stay, and what the link points to is untouched");

    // Made again so that the second copyFrom has a dead copy to sweep.
    fs::create_directories(models_ / dead, ignored);
    put(store.model / SelfTest::kQuarvelinReceipt, receipt(kV3Revision));
    std::vector<std::string> next { copyFrom(models, store.root, target) ? "copied" : "refused" };
    after = names();
    // before already holds dead, so it would not show among the new names and is asked about
    // separately; the one new name must be the finished model.
    for (const auto& name : after)
        if (!before.contains(name))
            next.push_back(name);
    next.push_back(after.contains(dead) ? "dead copy left" : "swept");
    checks.expect(next, { "copied", "parakeet-tdt-0.6b-v3", "swept" },
        "the next launch copies again, and no dead copy is left beside it");
}

void SelfTest::lowSpaceCopy(Checks& checks, const Models& models)
{
    checks.heading("ModelSpace.shortfall — a copy from Quarvelin needs no room");
    auto model = ModelRegistry::find("parakeet-tdt-0.6b-v2");
    if (!model) {
        checks.expect(false, true, "the registry's models");
        return;
    }
    auto roomFor = [&](int64_t available) {
        try {
            ModelSpace::requireRoom(*model, available);
            return std::optional<ModelFailure::Kind>();
        } catch (const std::exception& error) {
            return std::optional<ModelFailure::Kind>(ModelFailure::kind(error));
        }
    };
    checks.expect(std::vector<bool> { roomFor(100'000'000) == ModelFailure::Kind::diskFull, !roomFor(10'000'000'000) },
        { true, true }, "the load itself starts no download that cannot fit, said as disk full; one that fits goes ahead");
    // Whether the model is on disk is asked under a scratch home, never the person's.
    const ScratchFolder home(r10Prefix("space-home"));
    const platform::ScopedEnv scratchHome("HOME", home.path().string());
    if (model->isDownloaded()) {
        checks.out() << "  skipped: Parakeet v2 is on this Mac, so nothing would download\n";
        return;
    }
    const ScratchFolder base(r10Prefix("space"));
    const auto store = quarvelinStore(base.path(), true);
    // Too little for the download, so only a copy from the store can leave no shortfall.
    const int64_t available = 100'000'000;
    auto s1 = ModelSpace::shortfall(*model, base.path() / "none", available, models.parakeet);
    auto s2 = ModelSpace::shortfall(*model, store.root, available, models.parakeet);
    // Only the receipt changes between the last two calls, so the revision alone brings the
    // shortfall back.
    put(store.model / SelfTest::kQuarvelinReceipt, receipt(std::nullopt));
    auto s3 = ModelSpace::shortfall(*model, store.root, available, models.parakeet);
    checks.expect(std::vector<bool> { s1.has_value(), !s2.has_value(), s3.has_value() }, { true, true, true },
        "100 MB free: no room to download, but Quarvelin' pinned copy is taken; an unpinned one is not, so the room is needed");
}

} // namespace velmot
