#include "velmot/platform/UpdateFramework.hpp"

#include "velmot/platform/Application.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/HttpFraming.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/SparseCopy.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/UpdateArchive.hpp"
#include "velmot/platform/UpdateFeed.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace velmot::platform {

namespace fs = std::filesystem;

namespace {

using UpdateArchive::kCalledOff;

constexpr Seconds kArchiveReplyTimeout { 30 * 60 };

std::string lower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string runningBuild(const Bundle& bundle)
{
    auto value = bundle.info("CFBundleVersion");
    auto* build = value.get<std::string>();
    return build ? *build : "0";
}

// A line of the log as the line of a dialog: its first letter a capital when it begins with a
// word. What begins with an address, a path or a name as written ("http://…", "velmot.app") is
// given as it is.
std::string capitalized(std::string text)
{
    auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto isLetter = [&](char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); };
    auto wordEnd = std::min(text.find(' '), text.size());
    if (wordEnd == 0 || !isLower(text[0]) || !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(wordEnd), isLetter))
        return text;
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// One unpack or emptying of the staging folder at a time: the start's emptying of an interrupted
// unpack and a download may meet.
std::mutex& stagingMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Beside the staging folder while it is being emptied or unpacked: an unpack a quit (or a crash)
// cut short leaves it, and the next start empties staging. A staged update waiting for the
// installer has none, so that start never takes it from under the installer.
fs::path unfinishedMark(const fs::path& staging)
{
    auto mark = staging;
    mark += ".unfinished";
    return mark;
}

// What the build of one unpacked bundle says against installing it: its information list must
// name, as text, the whole number the feed offered (the feed and the archive are signed apart).
std::optional<std::string> wrongBuild(const fs::path& bundle, const std::string& offered, const std::string& running)
{
    const std::string unwanted = " where the feed offered build " + offered + ": the update is not installed";
    auto list = readPlistDictionary(infoListOf(bundle), PrivateFile::Limit::document, PrivateFile::Links::refuse);
    if (!list)
        return "the update archive holds no build (its Info.plist does not read: " + list.error().why + ")" + unwanted;
    auto value = valueAt(*list, "CFBundleVersion");
    if (value.isAbsent())
        return "the update archive holds no build (its Info.plist has no CFBundleVersion)" + unwanted;
    const auto* build = value.get<std::string>();
    if (!build)
        return "the update archive holds a build that is not text (CFBundleVersion)" + unwanted;
    auto number = UpdateFeed::decimal(*build);
    auto current = UpdateFeed::decimal(running);
    if (number && current && *number < *current)
        return "the update archive holds build " + *build + ", older than the running build " + running
            + ": a downgrade is not installed";
    if (number && number == UpdateFeed::decimal(offered))
        return std::nullopt;
    return "the update archive holds build \"" + UpdateFeed::shown(*build) + "\"" + unwanted;
}

// Why the unpacked update must not be installed: a bundle in it whose build is not the one the
// feed offered. Staging without a folder is left to the installer's own checks.
std::optional<std::string> wrongBuildIn(const fs::path& staging, const std::string& offered, const std::string& running)
{
    std::error_code error;
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
        if (!fs::is_directory(it->symlink_status(error)))
            continue;
        if (auto why = wrongBuild(it->path(), offered, running))
            return why;
    }
    if (error)
        return "could not look into " + staging.string() + ": " + error.message();
    return std::nullopt;
}

bool flag(UserDefaults& defaults, std::string_view key)
{
    auto value = defaults.get(key);
    auto* on = value.get<bool>();
    return !on || *on;
}

} // namespace

UpdateSettings UpdateSettings::from(const Bundle& bundle)
{
    UpdateSettings settings;
    auto feed = bundle.info(kFeedURLKey);
    if (auto* text = feed.get<std::string>())
        settings.feedURL = *text;
    auto key = bundle.info(kPublicKeyKey);
    if (auto* text = key.get<std::string>())
        settings.publicKey = *text;
    auto interval = bundle.info(kCheckIntervalKey);
    if (auto* whole = interval.get<int64_t>(); whole && *whole > 0)
        settings.checkInterval = static_cast<double>(*whole);
    else if (auto* real = interval.get<double>(); real && *real > 0)
        settings.checkInterval = *real;
    return settings;
}

int UpdateFramework::compareVersions(std::string_view a, std::string_view b)
{
    auto take = [](std::string_view& text) {
        auto dot = text.find('.');
        auto head = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        return head;
    };
    while (!a.empty() || !b.empty()) {
        auto left = take(a);
        auto right = take(b);
        auto x = left.empty() ? std::optional<uint64_t>(0) : UpdateFeed::decimal(left);
        auto y = right.empty() ? std::optional<uint64_t>(0) : UpdateFeed::decimal(right);
        if (!x || !y) {
            if (left != right)
                return left < right ? -1 : 1;
            continue;
        }
        if (*x != *y)
            return *x < *y ? -1 : 1;
    }
    return 0;
}

bool UpdateFramework::allowedAddress(const Url& url)
{
    auto scheme = lower(url.scheme);
    if (scheme == "https")
        return url.host.has_value();
    if (scheme != "http" || !url.host)
        return false;
    auto host = lower(url.connectHost());
    if (host == "localhost" || host == "::1")
        return true;
    // 127.0.0.0/8 written as four numbers; a name that merely begins "127." may lie anywhere.
    std::string_view rest = host;
    for (int part = 0; part < 4; ++part) {
        auto dot = rest.find('.');
        auto number = UpdateFeed::decimal(rest.substr(0, dot));
        if (!number || *number > 255 || (part == 0 && *number != 127) || (part < 3) == (dot == std::string_view::npos))
            return false;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return true;
}

fs::path UpdateFramework::stagingFolder(const fs::path& home) { return home / "Library/Caches/velmot/Update"; }

void UpdateFramework::emptyUnfinished(
    const fs::path& staging, std::stop_token stop, const std::function<void()>& marked)
{
    std::error_code error;
    auto isMarked = [&] { return fs::exists(fs::symlink_status(unfinishedMark(staging), error)); };
    if (!isMarked())
        return;
    if (marked)
        marked();
    std::lock_guard hold(stagingMutex());
    // A download that had the lock first may have finished meanwhile: what it verified stays.
    if (!isMarked())
        return;
    if (!UpdateArchive::empty(staging, stop))
        fs::remove(unfinishedMark(staging), error);
}

UpdateFramework::UpdateFramework(Platform& platform, Seconds requestTimeout)
    : platform_(&platform)
    , settings_(UpdateSettings::from(platform.bundle))
    , requestTimeout_(requestTimeout)
{
}

Fetched<std::string> UpdateFramework::get(const std::string& address, std::stop_token stop, std::optional<Seconds> replyTimeout) const
{
    auto url = Url::parse(address);
    if (!url || !allowedAddress(*url))
        return failure<std::string>("refused to fetch " + address + ": only HTTPS, or HTTP to this machine");
    HttpRequest request;
    request.url = *url;
    request.timeout = requestTimeout_;
    request.replyTimeout = replyTimeout;
    auto result = platform_->http.noRedirects().perform(request, std::move(stop));
    if (auto* error = std::get_if<UrlError>(&result)) {
        if (auto refused = refusedAnswer(*error, request.bodyLimit))
            return failure("the reply from " + address + " " + *refused);
        return failure("could not reach " + address + " (" + unanswered(*error) + ")");
    }
    auto& response = std::get<HttpResponse>(result);
    if (response.status >= 300 && response.status < 400)
        return failure("refused the redirect from " + address);
    if (response.status != 200)
        return failure(address + " answered " + std::to_string(response.status));
    return std::move(response.body);
}

Fetched<OfferedUpdates> UpdateFramework::fetchFeed(std::stop_token stop) const
{
    // Every signature would fail under it: the key, not the feed, is named.
    if (!UpdateFeed::readableKey(settings_.publicKey))
        return failure("the public key in " + std::string(UpdateSettings::kPublicKeyKey)
            + " is malformed (not base64 of 32 bytes)");
    auto feed = get(settings_.feedURL, stop);
    if (!feed)
        return failure(feed.error());
    if (stop.stop_requested())
        return failure(std::string(kCalledOff));
    auto signature = get(settings_.feedURL + ".sig", stop);
    if (!signature)
        return failure(signature.error());
    if (!UpdateFeed::verify(*feed, *signature, settings_.publicKey))
        return failure<std::string>("the update feed's signature does not match");
    auto items = UpdateFeed::parse(*feed);
    if (!items)
        return failure<std::string>("the update feed cannot be read");
    return items.value();
}

Fetched<fs::path> UpdateFramework::fetchArchive(const UpdateItem& item, const fs::path& staging, std::stop_token stop) const
{
    if (!item.fileURL)
        return failure<std::string>("the update has no archive");
    // An archive may rightly take longer to come than the feed: only its stalls end it early.
    auto archive = get(*item.fileURL, stop, kArchiveReplyTimeout);
    if (!archive)
        return failure(archive.error());
    if (archive->size() != item.length)
        return failure<std::string>("the update archive is " + std::to_string(archive->size())
            + " bytes long, not the " + std::to_string(item.length) + " its feed names");
    if (!UpdateFeed::verify(*archive, item.signature, settings_.publicKey))
        return failure<std::string>("the update archive's signature does not match");
    // The uninstaller may have begun removing the program's files while the archive came.
    auto calledOff = [&stop] { return stop.stop_requested() || StateWrites::stopped.load(); };
    if (calledOff())
        return failure(std::string(kCalledOff));
    std::lock_guard hold(stagingMutex());
    auto mark = unfinishedMark(staging);
    std::error_code error;
    fs::create_directories(staging.parent_path(), error);
    try {
        PrivateFile::write(std::string_view(), mark);
    } catch (const std::exception&) {
        // Without it an unpack cut short waits for the next download to be emptied.
    }
    // Ends with the mark gone, unless a stop leaves the rest to the next start; once the
    // program's files are being removed, nothing of the update stays.
    auto end = [&](std::optional<std::string> why) -> Fetched<fs::path> {
        if (why == kCalledOff && StateWrites::stopped.load())
            (void)removeWhole(staging);
        else if (why == kCalledOff)
            return failure(*why);
        fs::remove(mark, error);
        if (why)
            return failure(*why);
        return staging;
    };
    // An earlier download left in staging (an update never installed) goes first; a staging
    // folder that cannot be emptied is reported, not unpacked over.
    if (auto left = UpdateArchive::empty(staging, stop))
        return end(*left);
    fs::create_directories(staging, error);
    if (error)
        return end("could not make " + staging.string() + ": " + error.message());
    // The installer takes the bundle of the running one's name from staging.
    auto bundle = platform_->bundle.bundlePath();
    auto folder = bundle.extension() == ".app" ? bundle.filename().string() : std::string();
    if (auto refused = UpdateArchive::unpack(*archive, staging, { .stop = stop, .folder = folder }))
        return end(*refused);
    if (calledOff())
        return end(std::string(kCalledOff));
    if (auto wrong = wrongBuildIn(staging, item.build, runningBuild(platform_->bundle))) {
        if (auto left = UpdateArchive::empty(staging))
            *wrong += "; " + *left;
        return end(*wrong);
    }
    return end(std::nullopt);
}

namespace {

// The running framework: scheduled checks, the user's check with its prompt, the download, and the
// hand-over to the installer helper. Main sequence; workers fetch, replies come back here.
class Controller final : public UpdaterController {
public:
    Controller(const UpdateFramework& framework, Platform& platform, UpdaterDelegate& delegate)
        : framework_(framework)
        , platform_(platform)
        , delegate_(delegate)
    {
        // An unpack the last quit cut short left its files; they go now, on a worker.
        platform_.pool.post([staging = UpdateFramework::stagingFolder(Environment::home()), stop = stop_.get_token()] {
            UpdateFramework::emptyUnfinished(staging, stop);
        });
        // The application's end ends the fetches under way; what they bring afterwards is dropped.
        terminate_ = platform_.appCenter.observe(std::string(names::applicationWillTerminate), nullptr,
            [this](const Notification&) {
                stop_.request_stop();
                installAtQuit();
            });
        schedule();
    }
    ~Controller() override
    {
        stop_.request_stop();
        next_.cancel();
    }

    void checkForUpdates() override { check(true); }
    bool automaticChecks() const override { return flag(platform_.defaults, UpdateFramework::kAutomaticChecksKey); }
    void setAutomaticChecks(bool on) override
    {
        platform_.defaults.set(UpdateFramework::kAutomaticChecksKey, on);
        schedule();
    }
    bool automaticInstall() const override { return flag(platform_.defaults, UpdateFramework::kAutomaticInstallKey); }
    void setAutomaticInstall(bool on) override { platform_.defaults.set(UpdateFramework::kAutomaticInstallKey, on); }

private:
    struct Staged {
        UpdateItem item;
        fs::path folder;
    };

    std::weak_ptr<Controller*> weak() const { return self_; }

    double wallNow() const { return std::chrono::duration<double>(platform_.clock.wallNow().time_since_epoch()).count(); }

    void schedule()
    {
        next_.cancel();
        if (!automaticChecks())
            return;
        double wait = 0;
        // This run's own last check, whatever became of its write to the defaults: a store that
        // kept nothing must not bring the next check forward.
        auto stored = platform_.defaults.get(UpdateFramework::lastCheckDefaultsKey());
        const double* last = lastCheck_ ? &*lastCheck_ : stored.get<double>();
        if (last)
            wait = std::clamp(*last + framework_.settings().checkInterval - wallNow(), 0.0, framework_.settings().checkInterval);
        next_ = platform_.runLoop.postDelayed(Seconds(wait), ClockKind::continuous, [weak = weak()] {
            if (auto self = weak.lock())
                (*self)->check(false);
        });
    }

    void check(bool userInitiated)
    {
        // A check already on its way answers the person who asks meanwhile.
        if (checking_) {
            personWaits_ = personWaits_ || userInitiated;
            return;
        }
        checking_ = true;
        platform_.pool.postWithReply([framework = framework_, stop = stop_.get_token()] { return framework.fetchFeed(stop); },
            [weak = weak(), userInitiated](Fetched<OfferedUpdates> feed) {
                if (auto self = weak.lock())
                    (*self)->checked(feed, userInitiated);
            });
    }

    void checked(const Fetched<OfferedUpdates>& feed, bool userInitiated)
    {
        checking_ = false;
        userInitiated = std::exchange(personWaits_, false) || userInitiated;
        if (stop_.stop_requested())
            return;
        lastCheck_ = wallNow();
        platform_.defaults.set(UpdateFramework::lastCheckDefaultsKey(), *lastCheck_);
        schedule();
        if (!feed) {
            velmot::logStamped("update: " + feed.error());
            if (userInitiated)
                platform_.application.runModalAlert({ "Velmot could not check for updates.", capitalized(feed.error()), { "OK" } });
            return;
        }
        for (const auto& line : feed->passedBy)
            velmot::logStamped("update: " + line);
        auto running = runningBuild(platform_.bundle);
        auto item = UpdateFeed::newest(feed->items, running);
        if (!item) {
            velmot::logStamped("update: up to date: the feed offers no build newer than " + UpdateFeed::shown(running));
            if (userInitiated)
                platform_.application.runModalAlert({ "Velmot is up to date.", "", { "OK" } });
            return;
        }
        auto skippedBuild = platform_.defaults.get(UpdateFramework::kSkippedBuildKey);
        auto* skipped = skippedBuild.get<std::string>();
        if (!userInitiated && skipped && *skipped == item->build)
            return;
        if (delegate_.implements("validUpdateFound"))
            delegate_.validUpdateFound(*item);
        if (userInitiated)
            return ask(*item);
        if (automaticInstall() && item->fileURL)
            download(*item, false);
    }

    void ask(const UpdateItem& item)
    {
        int answer = platform_.application.runModalAlert({ "A new version of Velmot is available.",
            "Velmot " + item.displayVersion + " is ready to install.",
            { "Install Update", "Skip This Version", "Remind Me Later" } });
        auto choice = answer == 0 ? UpdateChoice::install : answer == 1 ? UpdateChoice::skip : UpdateChoice::dismiss;
        if (choice == UpdateChoice::skip)
            platform_.defaults.set(UpdateFramework::kSkippedBuildKey, item.build);
        if (delegate_.implements("userMadeChoice"))
            delegate_.userMadeChoice(choice, item);
        if (choice == UpdateChoice::install && item.fileURL)
            download(item, true);
    }

    void download(const UpdateItem& item, bool now)
    {
        auto folder = UpdateFramework::stagingFolder(Environment::home());
        platform_.pool.postWithReply(
            [framework = framework_, item, folder, stop = stop_.get_token()] { return framework.fetchArchive(item, folder, stop); },
            [weak = weak(), item, now](Fetched<fs::path> staged) {
                if (auto self = weak.lock())
                    (*self)->downloaded(item, staged, now);
            });
    }

    void downloaded(const UpdateItem& item, const Fetched<fs::path>& staged, bool now)
    {
        if (stop_.stop_requested())
            return;
        if (!staged) {
            velmot::logStamped("update: " + staged.error());
            return;
        }
        staged_ = Staged { item, *staged };
        velmot::logStamped("update: " + item.displayVersion + " (" + item.build + ") is downloaded and verified");
        if (now)
            return installNow();
        if (delegate_.implements("willInstallOnQuit"))
            delegate_.willInstallOnQuit(item, [weak = weak()] {
                if (auto self = weak.lock())
                    (*self)->installNow();
            });
    }

    void installNow()
    {
        if (!staged_ || installing_)
            return;
        installing_ = true;
        auto item = staged_->item;
        if (delegate_.implements("willInstallNow"))
            delegate_.willInstallNow(item);
        auto proceed = [weak = weak(), once = std::make_shared<bool>(false)] {
            if (std::exchange(*once, true))
                return;
            if (auto self = weak.lock())
                (*self)->relaunch();
        };
        if (delegate_.implements("shouldPostponeRelaunch") && delegate_.shouldPostponeRelaunch(item, proceed))
            return;
        proceed();
    }

    void relaunch()
    {
        if (delegate_.implements("willRelaunch"))
            delegate_.willRelaunch();
        launchInstaller(true);
        platform_.application.terminate();
    }

    void installAtQuit()
    {
        if (installing_ || !staged_ || StateWrites::stopped.load())
            return;
        launchInstaller(false);
    }

    // The helper waits for this process to end, swaps the staged bundle in and, when asked,
    // opens it again.
    void launchInstaller(bool reopen)
    {
        auto helper = installerPath();
        auto bundle = platform_.bundle.bundlePath();
        auto staged = staged_->folder / bundle.filename();
        staged_.reset();
        if (!helper || !platform_.tools.isExecutable(*helper)) {
            velmot::logStamped("update: the installer is missing");
            return;
        }
        auto child = platform_.tools.spawn(*helper,
            { std::to_string(platform_.process.pid()), staged.string(), bundle.string(), reopen ? "reopen" : "stay" },
            Stdio::null, Stdio::null);
        if (!child)
            velmot::logStamped("update: the installer did not start: " + child.error());
    }

    std::optional<fs::path> installerPath() const
    {
        auto name = std::string(UpdateFramework::installerProcessName());
        auto bundle = platform_.bundle.bundlePath();
        if (bundle.extension() == ".app")
            return bundle / "Contents/Frameworks/VelmotUpdate.framework/Versions/B" / name;
        if (auto executable = platform_.bundle.executablePath())
            return executable->parent_path() / name;
        return std::nullopt;
    }

    UpdateFramework framework_;
    Platform& platform_;
    UpdaterDelegate& delegate_;
    std::optional<Staged> staged_;
    bool checking_ = false;
    bool personWaits_ = false;
    bool installing_ = false;
    // When this run last checked (seconds since the epoch); before that the defaults say.
    std::optional<double> lastCheck_;
    Cancelable next_;
    std::stop_source stop_;
    Subscription terminate_;
    // Last: replies from workers hold it weakly.
    std::shared_ptr<Controller*> self_ = std::make_shared<Controller*>(this);
};

} // namespace

std::unique_ptr<UpdaterController> UpdateFramework::start(UpdaterDelegate& delegate) const
{
    return std::make_unique<Controller>(*this, *platform_, delegate);
}

} // namespace velmot::platform
