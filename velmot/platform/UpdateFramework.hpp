#pragma once

#include "velmot/platform/Http.hpp"
#include "velmot/platform/Types.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform {

class Bundle;
struct Platform;

// One update the feed offers. The archive's address, length and Ed25519 signature come together
// or not at all: an item without an archive is announced but cannot be installed.
struct UpdateItem {
    std::string displayVersion;
    std::string build;
    std::optional<std::string> fileURL;
    uint64_t length = 0;
    std::string signature; // base64, over the archive's exact bytes
    bool operator==(const UpdateItem&) const = default;
};

// A verified feed, read: the items it offers, and for each item it names but cannot offer, a
// line of the log saying which and why.
struct OfferedUpdates {
    std::vector<UpdateItem> items;
    std::vector<std::string> passedBy;
};

enum class UpdateChoice { install, skip, dismiss };

// What the framework tells the application, all on the main sequence. The framework only calls a
// callback the delegate says it implements.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual void validUpdateFound(const UpdateItem& item) = 0;
    // The update is downloaded and verified and will install when the application quits. True when
    // the delegate keeps `installNow` and calls it itself later.
    virtual bool willInstallOnQuit(const UpdateItem& item, Task installNow) = 0;
    virtual void willInstallNow(const UpdateItem& item) = 0;
    virtual void userMadeChoice(UpdateChoice choice, const UpdateItem& item) = 0;
    // True when the relaunch waits until the delegate calls `continueRelaunch` (exactly once).
    virtual bool shouldPostponeRelaunch(const UpdateItem& item, Task continueRelaunch) = 0;
    virtual void willRelaunch() = 0;
    virtual bool implements(std::string_view callbackName) const = 0;
};

// The settings the framework reads from the bundle's information list.
struct UpdateSettings {
    static constexpr std::string_view kFeedURLKey = "VelmotUpdateFeedURL";
    static constexpr std::string_view kPublicKeyKey = "VelmotUpdatePublicKey";
    static constexpr std::string_view kRequireSignedFeedKey = "VelmotUpdateRequireSignedFeed";
    static constexpr std::string_view kCheckIntervalKey = "VelmotUpdateCheckInterval";
    static constexpr std::string_view kVerifyBeforeExtractionKey = "VelmotUpdateVerifyBeforeExtraction";

    std::string feedURL;
    std::string publicKey; // base64 of the 32-byte Ed25519 public key
    bool requireSignedFeed = true;
    double checkInterval = 86400;
    bool verifyBeforeExtraction = true;

    // Missing or mistyped keys keep the defaults above; a signed feed and verification before
    // extraction cannot be switched off, whatever the list says.
    static UpdateSettings from(const Bundle& bundle);
};

// The outcome of a fetch: the value, or the sentence saying why nothing came.
template <class T> using Fetched = Result<T, std::string>;

// The switches and the user-initiated check of a started framework. Main sequence.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual void checkForUpdates() = 0;
    virtual bool automaticChecks() const = 0;
    virtual void setAutomaticChecks(bool on) = 0;
    virtual bool automaticInstall() const = 0;
    virtual void setAutomaticInstall(bool on) = 0;
};

// The software-update framework: a signed feed over HTTPS (plain HTTP only to a loopback host), no
// redirects, the feed's Ed25519 signature checked over its exact bytes before it is parsed, the
// archive's before it is unpacked, and an installer helper that swaps the bundle after the
// application quit.
class UpdateFramework {
public:
    // Reads the settings from the platform's bundle. `requestTimeout` bounds every wait for the
    // servers' next byte.
    explicit UpdateFramework(Platform& platform, Seconds requestTimeout = Seconds(60));

    // Starts the scheduled checks (when switched on) and the install at quit of a downloaded
    // update, and answers the controller, which ends them when it goes. Main sequence.
    std::unique_ptr<UpdaterController> start(UpdaterDelegate& delegate) const;

    // Blocking steps, on a worker; `stop` ends them, with nothing more fetched or written. The
    // feed and its signature (the feed's address with ".sig" appended), verified, then parsed.
    // Nothing is fetched while the bundle's public key does not read.
    Fetched<OfferedUpdates> fetchFeed(std::stop_token stop = {}) const;
    // The item's archive, its length and signature checked, unpacked into `staging` (made empty).
    // Once the program's files are being removed nothing is unpacked, and what was is removed.
    Fetched<std::filesystem::path> fetchArchive(
        const UpdateItem& item, const std::filesystem::path& staging, std::stop_token stop = {}) const;

    const UpdateSettings& settings() const { return settings_; }

    // Negative, zero or positive as `a` is older than, the same as, or newer than `b`: dotted
    // numbers part by part (a missing part counts 0), a part that is not a number by its text.
    static int compareVersions(std::string_view a, std::string_view b);
    // The helper's process name, at most 15 characters so that `pgrep -x` finds it.
    static constexpr std::string_view installerProcessName() { return "VelmotInstaller"; }
    // The standard user-defaults key under which the framework keeps the time of its last check.
    static constexpr std::string_view lastCheckDefaultsKey() { return "velmot.update.lastCheckTime"; }
    // Whether `url` may be fetched: https, or http to a loopback host.
    static bool allowedAddress(const Url& url);
    // Where a downloaded update is unpacked.
    static std::filesystem::path stagingFolder(const std::filesystem::path& home);
    // Empties `staging` when an unpack was cut short (a quit or a crash left its mark); what a
    // download verified meanwhile stays. `marked` runs once the mark is seen, before the wait for
    // any unpack under way. A stop leaves the rest for the start after. On a worker.
    static void emptyUnfinished(
        const std::filesystem::path& staging, std::stop_token stop = {}, const std::function<void()>& marked = {});

    // The user-defaults keys of the About pane's switches and of a skipped build.
    static constexpr std::string_view kAutomaticChecksKey = "velmot.update.automaticChecks";
    static constexpr std::string_view kAutomaticInstallKey = "velmot.update.automaticInstall";
    static constexpr std::string_view kSkippedBuildKey = "velmot.update.skippedBuild";

private:
    // `replyTimeout`: the longest the reply may take, as HttpRequest has it.
    Fetched<std::string> get(const std::string& address, std::stop_token stop, std::optional<Seconds> replyTimeout = {}) const;

    Platform* platform_;
    UpdateSettings settings_;
    Seconds requestTimeout_;
};

} // namespace velmot::platform
