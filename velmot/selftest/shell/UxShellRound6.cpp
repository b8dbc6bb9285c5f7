/*
 * Checks how model failures are worded and sorted, when a download retry fires, where onboarding
 * resumes and what an uninstall would remove, and reports each result to the Checks object handed
 * in. The work runs against simulated machines and scratch folders. Where code reads HOME or
 * VELMOT_CONFIG, a scoped override points it at a scratch place, and the reads must happen while
 * that override lives. uninstallPlan is one long scenario: later steps rely on files that earlier
 * ones wrote, removed or linked, so its blocks can't be reordered freely. roundSixLife at the end
 * runs the whole round.
 */
#include "velmot/core/Config.hpp"
#include "velmot/health/StateRecords.hpp"
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/models/DownloadRetry.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/ModelSpace.hpp"
#include "velmot/models/ModelStatus.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/models/UninstallModels.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/TemporaryFolder.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"
#include "velmot/selftest/shell/UxShellMachine.hpp"
#include "velmot/ui/model/OnboardingView.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace velmot {

} // namespace velmot

namespace velmot::uxshell {

namespace fs = std::filesystem;

namespace {

// An error of some other library's domain, as the platform bridges it, with what it wraps.
class DomainError : public Error {
public:
    // The base gets the description alone, while domain and code stay in this class and come out
    // through bridged(). Wrapped errors go into the base's underlying list, so a disk-full cause
    // can sit beneath an error whose own code says nothing of it.
    DomainError(std::string domain, int64_t code, std::string description, std::vector<std::exception_ptr> underlying = {})
        : Error(std::move(description))
        , code_ { std::move(domain), code }
    {
        for (auto& error : underlying)
            addUnderlying(std::move(error));
    }
    ErrorCode bridged() const override { return code_; }

private:
    ErrorCode code_;
};

// Handed to PosixError as its error number, beneath an error of another domain, for the disk-full
// case.
constexpr int kNoSpace = 28;

} // namespace

// The base message is the bare word "network", which doesn't tell a timeout from a lost
// connection. The cause is in the stored error, so sorting this one means looking inside it.
Carried::Carried(std::exception_ptr error)
    : Error("network")
{
    addStored(std::move(error));
}

// make_exception_ptr copies the error, so the caller may pass a temporary, as modelFailures does.
Carried Carried::network(const UrlError& error) { return Carried(std::make_exception_ptr(error)); }

// Takes the text through a menu and reads it back from the menu's model, so the result is the
// whole sentence the menu holds and not just what ModelFailure::text returned. Empty if the model
// holds no failure.
std::optional<std::string> offlineModelFailure()
{
    auto env = machine();
    ScratchMenu menu(env, Hotkey::fn());
    menu->setModel(ScratchMenu::kModel, ModelFailure::text(UrlError(UrlError::kNotConnectedToInternet)));
    return menu->model().failure();
}

void modelFailures(Checks& checks)
{
    using Kind = ModelFailure::Kind;
    checks.heading("ModelFailure, ModelSpace, NetworkReturn");
    // The order matters: the expected kinds below pair with these errors by position. The second
    // and fourth are the wrapped ones, where the outer error alone doesn't give the answer.
    const std::vector<std::exception_ptr> errors = {
        std::make_exception_ptr(UrlError(UrlError::kNotConnectedToInternet)),
        std::make_exception_ptr(Carried::network(UrlError(UrlError::kTimedOut))),
        std::make_exception_ptr(CocoaError(CocoaError::kFileWriteOutOfSpace)),
        std::make_exception_ptr(DomainError(errorDomain(Engine::whisper), 3, "The model could not be written.",
            { std::make_exception_ptr(PosixError("write", kNoSpace)) })),
        std::make_exception_ptr(CocoaError(CocoaError::kFileWriteNoPermission)),
        std::make_exception_ptr(DomainError("x", 7, "The operation couldn’t be completed.")),
    };
    std::vector<Kind> kinds;
    for (const auto& error : errors)
        kinds.push_back(ModelFailure::kind(error));
    checks.expect(kinds, std::vector<Kind> { Kind::offline, Kind::unreachable, Kind::diskFull, Kind::diskFull, Kind::notAllowed, Kind::other },
        "offline (no network), unreachable (a timeout, carried in a library's own error), disk full (as is, or "
        "underneath), not allowed, other");
    checks.expect(ModelFailure::text(DomainError("x", 7, "The weights are damaged.")), std::string("The weights are damaged."),
        "anything else still says what the loader said");
    auto notAllowed = ModelFailure::text(CocoaError(CocoaError::kFileWriteNoPermission));
    checks.expect(std::vector<bool> { notAllowed.find("~/Library/Application Support") != std::string::npos,
                      notAllowed.find("Documents") != std::string::npos },
        std::vector<bool> { true, false }, "not allowed names the folder the models now go to, not Documents");

    // A missing failure becomes an empty optional, which differs from the expected true, so the
    // check fails cleanly instead of reading an absent string.
    auto failure = offlineModelFailure();
    checks.expect(failure ? std::optional(failure->ends_with(
                                "could not load: this Mac is offline. Velmot downloads it as soon as the Mac is back online."))
                          : std::nullopt,
        std::optional(true), "and it reads as one sentence after the model's name");

    auto env = machine();
    // If the registry doesn't know this id, mayStart stays empty and the comparison with two
    // values below fails.
    auto model = ModelRegistry::find("whisper-large-v3-turbo");
    std::vector<bool> mayStart;
    if (model) {
        // A 1.6 GB model that is nowhere on this machine yet, looked for in a scratch home.
        const ScratchFolder home("velmot-r6-models-home-");
        // Has to stay in scope through the loop, since shortfall looks for an existing copy of the
        // model. Together with the random model id it ensures that a model already on the host
        // can't change the answer.
        const platform::ScopedEnv scratchHome("HOME", home.path().string());
        model->sizeMB = 1600;
        model->whisperModelID = "openai_whisper-velmot-selftest-" + uuidString();
        const auto nowhere = scratchPath("velmot-r6-nowhere-");
        // The two values straddle the limit by one byte. 1600 MB needs 1,920,000,000 bytes, a
        // fifth more than its size, so 1,919,999,999 falls short and exactly 1,920,000,000 is
        // enough.
        for (int64_t free : { int64_t { 1'919'999'999 }, int64_t { 1'920'000'000 } })
            mayStart.push_back(!ModelSpace::shortfall(*model, nowhere, free, env.speech()).has_value());
    }
    checks.expect(mayStart, std::vector<bool> { false, true }, "a 1.6 GB model needs 1.92 GB free before it starts");
    checks.expect(ModelFailure::diskFull("1.6 GB"),
        std::string("there is not enough free space on this Mac for its 1.6 GB. Free some up, then try again."), "and says so");

    // The network's return, as the download retry hears it: a retry follows only news, 3.0 s
    // after it and not before.
    constexpr platform::Seconds retryAfter { 3.0 };
    // The clock is moved to 2.75 s and then to 3.25 s after a report. A retry inside the first
    // stretch counts as early, and one that hasn't come by the end counts as missing; either gives
    // false.
    constexpr platform::Seconds margin { 0.25 };
    // Replays a list of online states on a fresh machine and tells, state by state, whether a
    // retry followed on time. The first state is set before the retry starts listening, so its
    // answer shows whether starting alone sets one off. For { false, true }: nothing after the
    // start, then a retry about 3 s after the route appears, giving { false, true }.
    const auto answers = [&](const std::vector<bool>& states) {
        auto machine = uxshell::machine();
        auto& network = machine.network();
        int retries = 0;
        std::vector<bool> news;
        if (states.empty())
            return news;
        network.setOnline(states.front());
        DownloadRetry retry(machine.platform().network, machine.platform().runLoop);
        retry.start([&] { ++retries; });
        for (size_t i = 0; i < states.size(); ++i) {
            int before = retries;
            // A repeated state is sent as a fresh report of the same thing, so the retry really
            // hears something and has to decide that it is no news.
            if (i > 0 && network.online() == states[i])
                network.reportAgain();
            else if (i > 0)
                network.setOnline(states[i]);
            machine.advance(retryAfter - margin);
            bool early = retries > before;
            machine.advance(margin * 2);
            news.push_back(!early && retries > before);
        }
        return news;
    };
    checks.expect(answers({ true, false, true, true, false, false, true }),
        std::vector<bool> { false, false, true, false, false, false, true }, "only a return to online from offline is news");
    checks.expect(answers({ false, true }), std::vector<bool> { false, true }, "started offline, the first route counts");

    // The line is worked out from the status alone, with no view built: the fraction 0.42 becomes
    // 42%, and the size comes from the model id, as the status is given none.
    ModelStatus status;
    status.setLoading("whisper-large-v3-turbo");
    status.setDownloading(true);
    status.setDownloadFraction(0.42);
    checks.expect(ui::OnboardingView::downloadLine(status), std::optional<std::string>("Downloading the speech model · 42% of 1.6 GB"),
        "Try It says how big the download is");
}

namespace {

using Step = ui::OnboardingView::Step;

// This spelling is also what is stored under onboarding_step, so saved settings and expected
// values compare as the same text.
std::string stepName(Step step) { return std::string(ui::OnboardingView::rawValue(step)); }

// Writes one settings key as the welcome window does: the whole dictionary, sorted and pretty.
void setSetting(const std::string& key, nlohmann::json value)
{
    // Starts from the current settings, so a key written earlier survives: the second write in
    // onboardingResume must keep onboarding_step. weakly_canonical resolves links in the part of
    // the path that exists and accepts a file that doesn't exist yet.
    auto settings = Config::current();
    settings[key] = std::move(value);
    PrivateFile::write(settings.dump(2), fs::weakly_canonical(Config::path()));
}

// What each permission screen of the welcome window says once every permission was refused:
// its text for a screen the rule reads as refused, nothing for one it does not. The window is
// laid out as its preview is, which saves no step to the settings.
std::function<std::optional<std::string>(Step)> refusedTexts(const Rules& rules)
{
    auto env = machine();
    ui::ViewEnvironment views(env.platform().workspace);
    ui::OnboardingView::Inputs inputs;
    inputs.preview = Step::welcome;
    inputs.permissions.microphone = [] { return platform::MicAuth::denied; };
    // Accessibility answers just yes or no, so a refusal looks the same as a question not yet
    // answered. The other two can say denied, which is why a refused text is expected for them and
    // not for this one.
    inputs.permissions.accessibility = [] { return false; };
    inputs.permissions.inputMonitoring = [] { return platform::HidAccess::denied; };
    ui::OnboardingView view(env.platform(), views, std::move(inputs));
    view.plan();
    std::map<Step, std::string> texts;
    // The rules decide which screens read as refused. The texts are copied out now because the
    // view, its environment and the machine end with this function; the function returned owns the
    // map and refers to none of them.
    for (Step step : rules.refused(view))
        texts[step] = view.bodyText(step);
    return [texts = std::move(texts)](Step step) -> std::optional<std::string> {
        auto found = texts.find(step);
        return found == texts.end() ? std::nullopt : std::optional(found->second);
    };
}

} // namespace

// Builds a new machine on each call, so the answer follows the settings file as it stands at that
// moment. Callers that change settings between calls depend on this.
bool onboardingNeeded()
{
    auto env = machine();
    return ui::OnboardingWindowController::isNeeded(env.platform().permissions);
}

// Gives two answers in order: whether the window is to be shown, and whether the saved step is Try
// It. The settings must already be in place under VELMOT_CONFIG.
std::vector<bool> onboardingWhereLeft()
{
    return { onboardingNeeded(), Config::stringValue("onboarding_step") == stepName(Step::tryIt) };
}

void onboardingResume(Checks& checks, const Rules& rules)
{
    checks.heading("OnboardingView.resumeIndex, isNeeded, denied");
    // With every permission granted, the plan has no permission screens; micGone has the
    // microphone's back. So a step reached earlier may be missing from the list: Input Monitoring
    // isn't in granted, and resuming must land on the screen after it, the globe key.
    const std::vector<Step> granted = { Step::welcome, Step::globeKey, Step::micCheck, Step::tryIt, Step::done };
    const std::vector<Step> micGone = { Step::welcome, Step::microphone, Step::micCheck, Step::tryIt, Step::done };
    const auto resumed = [](const std::vector<Step>& steps, std::optional<Step> reached) {
        auto index = ui::OnboardingView::resumeIndex(steps, reached);
        // An index equal to the size would read outside the list. The text given instead matches
        // no step's name, so the row fails with a readable value.
        return index < steps.size() ? stepName(steps[index]) : "past the end";
    };
    struct Row {
        std::string_view label;
        // A reference, so the two lists above must outlive the rows.
        const std::vector<Step>& steps;
        std::optional<Step> reached;
        Step expected;
    };
    const Row rows[] = {
        { "never begun: from the start", granted, std::nullopt, Step::welcome },
        { "Input Monitoring granted, then System Settings' Quit & Reopen: on to the next screen, not the welcome", granted,
            Step::inputMonitoring, Step::globeKey },
        { "a permission taken away since: back to it first", micGone, Step::tryIt, Step::microphone },
        { "a screen put off with Not Now stays put off", granted, Step::micCheck, Step::micCheck },
        { "closed on the last screen: the last screen", granted, Step::done, Step::done },
    };
    for (const auto& row : rows)
        checks.expect(resumed(row.steps, row.reached), stepName(row.expected), row.label);

    {
        ScratchFolder folder("velmot-r6-onb-");
        // Must come before the first setSetting, which writes to whatever path Config::path()
        // gives.
        platform::ScopedEnv config("VELMOT_CONFIG", (folder.path() / "config.json").string());
        setSetting("onboarding_step", stepName(Step::tryIt));
        auto seen = onboardingWhereLeft();
        setSetting("onboarded", true);
        // The step is still saved at this point, so the false expected here comes from onboarded
        // alone.
        seen.push_back(onboardingNeeded());
        checks.expect(seen, std::vector<bool> { true, true, false },
            "begun and closed: shown again, at the screen it was on, every permission granted or not; Done ends it");
    }

    // Keeps a screen with no text (empty) apart from a screen with the wrong ending (false), so a
    // failed check shows which of the two happened.
    const auto endsWith = [](const std::optional<std::string>& text, std::string_view tail) {
        return text ? std::optional(text->ends_with(tail)) : std::nullopt;
    };
    const auto refused = refusedTexts(rules);
    checks.expect(endsWith(refused(Step::microphone), "System Settings › Privacy & Security › Microphone."), std::optional(true),
        "the microphone refused: its screen names where to turn it on");
    checks.expect(endsWith(refused(Step::inputMonitoring), "System Settings › Privacy & Security › Input Monitoring."),
        std::optional(true), "Input Monitoring the same");
    checks.expect(refused(Step::accessibility), std::optional<std::string>(), "Accessibility is never refused, only not yet on");
}

// --- The launcher double ------------------------------------------------------------------------

Launcher::Launcher(platform::ToolRunner& tools, std::function<double()> secondsSinceStart)
    : tools_(tools)
    , since_(std::move(secondsSinceStart))
{
}

// Ends the sleepers even when a check throws before endAll is called, so none outlives the test.
Launcher::~Launcher() { endAll(); }

// Notes the command and its start time before spawning, so the log holds it even if the spawn
// fails and null comes back. A remove plays a tool that finishes in 0.3 s; any other command plays
// one that hangs for 10 s. The child stays owned by the launcher, so the pointer must not be used
// after the launcher is gone.
platform::Child* Launcher::operator()(const std::vector<std::string>& command)
{
    log_.push_back({ command, since_() });
    const bool remove = !command.empty() && command.front() == "remove";
    auto child = tools_.spawn("/bin/sleep", { remove ? "0.3" : "10" }, platform::Stdio::null, platform::Stdio::null);
    if (!child)
        return nullptr;
    started_.push_back(child.take());
    return started_.back().get();
}

// Waits also for children that have already ended, so that they are reaped. It runs twice in
// uninstallPlan, once by hand and once from the destructor, and started_ isn't cleared, so wait
// must accept a child that was already waited for.
void Launcher::endAll()
{
    for (auto& child : started_) {
        if (child->running())
            child->terminate();
        child->wait();
    }
}

// --- The uninstall plan in a scratch home ------------------------------------------------------

namespace {

// Makes missing parent folders and replaces an existing file. The size must not be negative, since
// it is cast to an unsigned length. A failed stream may leave errno at zero, hence the fallback to
// EIO.
void fill(const fs::path& file, int64_t bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string zeros(static_cast<size_t>(bytes), '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    if (!out)
        throw PosixError("write " + file.string(), errno ? errno : EIO);
}

// Compares the paths as text without asking the disk, so it works for folders that don't exist
// yet.
std::string homeRelative(const fs::path& path, const fs::path& home) { return path.lexically_relative(home).generic_string(); }

} // namespace

void uninstallPlan(Checks& checks)
{
    using Paths = std::vector<std::string>;
    checks.heading("Uninstall.plan");
    // Goes through Uninstall::homePath because refused paths are later stripped of that same
    // spelling of the home; a different one would leave the prefix on.
    const fs::path home = fs::path(Uninstall::homePath(scratchPath("velmot-r6-uninstall-")));
    const platform::RemovedOnExit removed(home);
    auto env = machine();
    auto& files = env.files();

    const auto record = home / "Library/Application Support/Velmot/downloaded-models.json";
    std::set<std::string> before, after;
    {
        // The reads need the lock held by the caller. The block lets it go before add is called,
        // which is done without it.
        std::lock_guard guard(DownloadedModels::lock());
        before = DownloadedModels::recorded(record);
    }
    // One id is given twice on purpose: the record must still come out as two entries.
    for (const char* id : { "parakeet-tdt-0.6b", "whisper-small.en", "parakeet-tdt-0.6b" })
        DownloadedModels::add(id, record);
    {
        std::lock_guard guard(DownloadedModels::lock());
        after = DownloadedModels::recorded(record);
    }
    checks.expect(std::vector<std::set<std::string>> { before, after },
        std::vector<std::set<std::string>> { {}, { "parakeet-tdt-0.6b", "whisper-small.en" } },
        "the models Velmot downloaded, recorded once each in its own folder");

    // Where the engines keep their models in a home.
    const auto whisper = home / "Documents/huggingface/models/coreml-speech/whisper-coreml";
    const auto parakeet = home / "Library/Application Support/Parakit/Models";
    const Paths ours = { homeRelative(whisper / "openai_whisper-large-v3-v20240930_turbo", home),
        homeRelative(parakeet / "parakeet-tdt-0.6b-v3", home) };
    const Paths others = { homeRelative(whisper / "openai_whisper-small.en", home), homeRelative(parakeet / "parakeet-tdt-0.6b-v2", home) };
    // The plan is made before any of its files exist, and present() looks at the disk later, so
    // the same plan serves before and after files appear. The 501 comes back as the user in the
    // gui/501 target of the bootout command.
    auto plan = Uninstall::plan(home, 501, ours, others, Uninstall::records());

    const Paths oursFiles = { "Library/LaunchAgents/com.velmot.Velmot.plist",
        ours[0] + "/AudioEncoder.mlmodelc/weights.bin", ours[1] + "/Decoder.mlmodelc/weights.bin",
        "Library/Caches/velmot/last-transcript.txt", "Library/Caches/com.velmot.Velmot/Velmot-9.9.9.dmg",
        ".config/velmot/config.json", "Library/Application Support/Velmot/vocabulary.txt",
        "Library/Application Support/velmot/heartbeat.json", "Library/Application Support/Velmot/downloaded-models.json",
        "Library/Preferences/com.velmot.Velmot.plist", "Library/Logs/velmot.err.log" };
    // These sit right beside what is to be removed, in the same model trees, Caches, LaunchAgents
    // and Documents, so removing a shared parent by mistake would show up here.
    const Paths othersFiles = { homeRelative(whisper / "openai_whisper-base/weights.bin", home),
        homeRelative(parakeet / "other-model/weights.bin", home), "Library/Caches/com.other.App/x",
        "Library/LaunchAgents/com.other.App.plist", "Documents/notes.txt" };
    // Made later than the rest, so that the first listing can show that the row for other models
    // is absent while none is on disk.
    const Paths otherModelFiles = { others[0] + "/MelSpectrogram.mlmodelc/weights.bin",
        others[1] + "/MelSpectrogram.mlmodelc/weights.bin" };
    // Without a size given, a path containing "weights" gets 1,000,000 bytes and anything else
    // 4,096. Velmot's two models thus add up to 2,000,000, which the size check below relies on.
    const auto make = [&](const std::string& path, std::optional<int64_t> bytes = std::nullopt) {
        fill(home / path, bytes.value_or(path.find("weights") != std::string::npos ? 1'000'000 : 4'096));
    };
    // This also overwrites the downloaded-models record with filler, so the ids written above
    // can't be read back after this line.
    for (const auto& path : oursFiles)
        make(path);
    for (const auto& path : othersFiles)
        make(path);
    const auto existing = [&](const Paths& paths, bool there) {
        Paths out;
        // symlink_status doesn't follow links, so a link counts as there even when its target is
        // gone.
        for (const auto& path : paths)
            if (fs::exists(fs::symlink_status(home / path)) == there)
                out.push_back(path);
        return out;
    };

    auto rows = Uninstall::present(plan, files);
    Paths titles;
    for (const auto& row : rows)
        titles.push_back(row.title);
    checks.expect(titles,
        Paths { "Open at login (Velmot's LaunchAgent)", "Speech models Velmot downloaded", "Caches, including the last transcript",
            "Settings and vocabulary", "Preferences", "Logs" },
        "only the models Velmot recorded on disk: the confirmation lists everything there is of Velmot's");
    auto speech = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.title.starts_with("Speech"); });
    checks.expect(!rows.empty() && speech != rows.end()
            && std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.bytes >= 1 && !row.optIn; })
            && speech->bytes > 1'999'999,
        true, "each with its size, the models' the largest");

    make("Elsewhere/parakeet-tdt-0.6b-v3/Decoder.mlmodelc/weights.bin", 5'000'000);
    // A separate plan with one model folder, used just for measuring. Its second item is taken to
    // be the speech models; if that item or its row is missing, small stays empty and the check
    // fails.
    auto linked = Uninstall::plan(home, 501, { homeRelative(parakeet / "linked", home) }, {}, Uninstall::records());
    std::optional<bool> small;
    if (linked.items.size() > 1 && !linked.items[1].paths.empty()) {
        // Works because the files made above already created the parent folder. Following the link
        // would count 5,000,000 bytes, far over the 100,000 allowed.
        fs::create_directory_symlink(home / "Elsewhere/parakeet-tdt-0.6b-v3", linked.items[1].paths.front());
        auto linkedRows = Uninstall::present(linked, files);
        auto models = std::find_if(linkedRows.begin(), linkedRows.end(), [](const auto& row) { return row.title.starts_with("Speech"); });
        if (models != linkedRows.end())
            small = models->bytes < 100'000;
    }
    checks.expect(small, std::optional(true),
        "a model folder linked from elsewhere shows what removing it frees, not the 5 MB it points to");

    for (const auto& path : otherModelFiles)
        make(path);
    auto all = Uninstall::present(plan, files);
    Paths last = { "", "", "" };
    // The optional row is expected last. Its two weights files make exactly 2,000,000 bytes, which
    // is not below the limit, so the third word is "true".
    if (!all.empty())
        last = { all.back().title, all.back().optIn ? "true" : "false", all.back().bytes < 2'000'000 ? "false" : "true" };
    checks.expect(last, Paths { "Other speech models in shared folders (may be used by other apps)", "true", "true" },
        "the registry's other models in the shared folders: a row of their own, to tick, with their size");

    // removeFiles returns the paths it refused, so an empty list means that nothing was refused.
    // The row for other models is still unticked here and must be passed over.
    checks.expect(Uninstall::removeFiles(plan), Paths {}, "carried out in the scratch home, nothing refused");
    checks.expect(existing(oursFiles, true), Paths {}, "Velmot's files are gone");
    checks.expect(existing(othersFiles, false), Paths {}, "other apps' files and the person's own are left alone");
    checks.expect(existing(otherModelFiles, false), Paths {}, "the other speech models too, left unticked");
    // A copy, so plan itself stays unticked. Most of what it names is already gone by now, and a
    // missing path must not be reported as a refusal.
    auto ticked = plan;
    ticked.setOptedIn(true);
    checks.expect(Uninstall::removeFiles(ticked), Paths {}, "ticked, carried out again");
    auto stillThere = existing(otherModelFiles, true);
    auto gone = existing(othersFiles, false);
    // Joins two kinds of failure, models that should have gone and other files that should have
    // stayed, so one empty list proves both.
    stillThere.insert(stillThere.end(), gone.begin(), gone.end());
    checks.expect(stillThere, Paths {}, "they go as well, and nothing else does");

    // Quit as the uninstaller orders it, launchctl played by sleepers.
    {
        const auto start = std::chrono::steady_clock::now();
        const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        Launcher launcher(env.tools(), seconds);
        for (const auto& command : plan.launchctl) {
            auto* task = launcher(command);
            // Each command gets at most 0.8 s. The remove ends by itself after 0.3 s, so the
            // bootout starts no earlier than that; the bootout would take 10 s and is left at its
            // bound. Together that is a little over 1.1 s, inside the 1 to 3 s checked below.
            const double deadline = seconds() + 0.8;
            while (task && task->running() && seconds() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Read before endAll, so the time spent ending the sleepers isn't counted.
        const double e = seconds();
        launcher.endAll();
        std::vector<std::vector<std::string>> commands;
        for (const auto& entry : launcher.log())
            commands.push_back(entry.command);
        checks.expect(commands,
            std::vector<std::vector<std::string>> { { "remove", "com.velmot.Velmot.relaunch" }, { "bootout", "gui/501/com.velmot.Velmot" } },
            "then launchctl: the comeback job, and the LaunchAgent last");
        checks.expect(std::vector<bool> { !launcher.log().empty() && launcher.log().back().at >= 0.3, e >= 1 && e < 3 },
            std::vector<bool> { true, true },
            "the remove waited for, the bootout only for its bound, before Velmot quits (" + fmt::format("{:.1f}", e) + " s)");
    }

    // The empty path means the home itself, and "Library/Caches/velmot/../.." climbs to Library
    // although it begins with a folder that Velmot may remove.
    const Paths refusals = { "", homeRelative(whisper, home), "Library/Application Support/Velmot", "Library/Caches/velmot/../..",
        "Documents", "Library/Application Support/velmot", "documents/HuggingFace" };
    auto refusing = Uninstall::plan(home, 501, refusals, {}, Uninstall::records());
    // The removals above took the cache files away; this makes the folder exist again, so the
    // climbing path has somewhere to start from.
    make("Library/Caches/velmot/again.txt");
    // Names written in another case resolve on a volume that ignores case, as a Mac's does; here
    // the simulated volume is told so and the two other spellings are played by links.
    files.markCaseInsensitive(home);
    // An unknown answer counts as telling names apart by case, which leads to the skip below.
    bool caseless = files.isCaseInsensitive(home).value_or(false);
    if (caseless) {
        std::error_code error;
        // Links are made just where the other spelling doesn't already resolve. After a first
        // error the remaining ones aren't tried, and the case is skipped rather than failed.
        if (!fs::exists(home / "Library/Application Support/velmot"))
            fs::create_directory_symlink("Velmot", home / "Library/Application Support/velmot", error);
        if (!error && !fs::exists(home / "documents"))
            fs::create_directory_symlink("Documents", home / "documents", error);
        if (!error && !fs::exists(home / "Documents/HuggingFace"))
            fs::create_directory_symlink("huggingface", home / "Documents/HuggingFace", error);
        caseless = !error;
    }
    if (!caseless) {
        checks.skipped("Uninstall.plan, names in another case", "this volume tells names apart by case");
    } else {
        Paths left;
        const auto prefix = Uninstall::homePath(home);
        // Refused paths come back absolute. With the home cut off, "Documents" reads "/Documents"
        // and the home itself is empty, turned into "/" below to match the expected "/" plus an
        // empty name. The order must be that of refusals.
        for (const auto& path : Uninstall::removeFiles(refusing))
            left.push_back(path.starts_with(prefix) ? path.substr(prefix.size()) : path);
        for (auto& path : left)
            if (path.empty())
                path = "/"; // the home itself
        Paths expected;
        for (const auto& path : refusals)
            expected.push_back("/" + path);
        checks.expect(left, expected,
            "the home itself, shared model trees and folders (also in another case), and a path climbing out: all refused");
    }
    checks.expect(existing(othersFiles, false), Paths {}, "and all still there");
    checks.expect(refusing.allows("/Applications/Velmot.app"), false, "nothing outside the home, nothing it does not name");

    // With / as the home, a path inside the home could be anywhere on the disk, so even a cache
    // folder named outright must be turned down.
    auto root = Uninstall::plan("/", 501, { "Library/Caches/velmot" }, {}, Uninstall::records());
    Paths rootAllows;
    for (const auto& path : root.paths())
        if (root.allows(path))
            rootAllows.push_back(path);
    checks.expect(rootAllows, Paths {}, "a plan made for / allows nothing");

    // The first list is Velmot's own, the second the rest. With nothing recorded, all the model
    // folders fall in the second; with one recorded, its folder moves to the first.
    auto [o0, r0] = Uninstall::modelFolders(home, {});
    auto [o1, r1] = Uninstall::modelFolders(home, { "parakeet-tdt-0.6b" });
    Paths othersOnly;
    for (const auto& path : r0)
        if (!path.ends_with("v3"))
            othersOnly.push_back(path);
    std::sort(othersOnly.begin(), othersOnly.end());
    std::sort(r1.begin(), r1.end());
    checks.expect(std::vector<Paths> { o1, r1 }, std::vector<Paths> { { homeRelative(parakeet / "parakeet-tdt-0.6b-v3", home) }, othersOnly },
        "the recorded model's folder is Velmot's; the registry's others are asked about, their tokenizers not");
    // Counts path parts as slashes plus one. The shared parakeet folder has 4 and a model inside
    // it 5, so asking for more than 4 catches a plan that names the shared folder itself.
    const auto parts = [](const std::string& path) { return std::count(path.begin(), path.end(), '/') + 1; };
    checks.expect(!r0.empty() && std::all_of(r0.begin(), r0.end(), [&](const std::string& path) { return parts(path) > 4; }), true,
        "the registry's model folders are each model's own (" + std::to_string(r0.size()) + " of them)");
    // Uses the folders that modelFolders found rather than those typed in by hand above, and
    // removes nothing: it just asks whether the plan would accept its own paths.
    auto real = Uninstall::plan(home, 501, o1, r1, Uninstall::records());
    real.setOptedIn(true);
    Paths refused;
    for (const auto& path : real.paths())
        if (!real.allows(path))
            refused.push_back(path);
    checks.expect(refused, Paths {}, "and every path of the real plan passes its own checks");
}

// --- Round six ----------------------------------------------------------------------------------

void roundSixLife(Checks& checks, const Rules& rules)
{
    // Each check sets up what it needs and shares no scratch folder with the others. rules goes to
    // the three that let the caller supply part of the behaviour under test.
    checks.heading("UX · shell, round 6: lifecycle");
    failedUpdate(checks);
    comeback(checks, rules);
    reopenSignal(checks);
    diskImage(checks, rules);
    modelFailures(checks);
    onboardingResume(checks, rules);
    uninstallPlan(checks);
}

} // namespace velmot::uxshell
