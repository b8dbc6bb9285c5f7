#include "velmot/platform/sim/SimEnvironment.hpp"

#include "velmot/platform/Error.hpp"
#include "velmot/platform/posix/NetworkTransport.hpp"
#include "velmot/platform/sim/PostedKeys.hpp"

#include <cerrno>
#include <cstdlib>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

TemporaryHome::TemporaryHome()
{
    std::string pattern = (fs::temp_directory_path() / "velmot-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw PosixError("mkdtemp " + pattern, errno);
    path_ = pattern;
    auto set = [this](const char* name, std::optional<std::string> value) {
        variables_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    };
    set("HOME", path_.string());
    set("XDG_CONFIG_HOME", (path_ / ".config").string());
    set("XDG_CACHE_HOME", (path_ / ".cache").string());
    set("XDG_STATE_HOME", (path_ / ".local/state").string());
    set("XDG_DATA_HOME", (path_ / ".local/share").string());
    for (const char* name : { "VELMOT_CONFIG", "VELMOT_LAST_TRANSCRIPT", "VELMOT_OMLX_SETTINGS", "VELMOT_OMLX_SERVICE",
             "VELMOT_SIM_DIR" })
        set(name, std::nullopt);
}

TemporaryHome::~TemporaryHome()
{
    // Variables go back first (last set, first restored), then the folder goes.
    while (!variables_.empty())
        variables_.pop_back();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

SimEnvironment::SimEnvironment(SimOptions options)
    : home_(options.temporaryHome ? std::make_optional<TemporaryHome>() : std::nullopt)
    , clock_(tracker_, options.zone, options.wallStart, options.uptimeStart)
    , loop_(clock_, tracker_)
    , appCenter_(loop_)
    , workspaceCenter_(loop_)
    , distributedCenter_(loop_)
    , pool_(loop_, &tracker_)
    , permissions_(&tracker_)
    , keyboard_(process_, permissions_)
    , apps_(process_, home_ ? home_->path() : fs::temp_directory_path())
    , workspace_(apps_, clock_, loop_)
    , network_(loop_)
    , speech_(clock_, [this] { return network_.online(); }, files_)
    , accessibility_(apps_, permissions_, clock_)
    , http_(makeNetworkTransport)
    , audio_(clock_, &tracker_)
    , hotKeys_(loop_)
    , notifications_(&tracker_)
    , application_(loop_, appCenter_, statusBar_, apps_)
    , platform_ { loop_, clock_, pool_, appCenter_, workspaceCenter_, distributedCenter_, keyboard_, keyboard_,
          permissions_, preferences_, process_, screens_, workspace_, textMeasure_, files_, network_, speech_,
          keyboard_, accessibility_, pasteboards_, session_, http_, keychain_, audio_, sounds_, languageModel_, speech_,
          bundle_, defaults_, hotKeys_, notifications_, tools_, statusBar_, application_ }
{
    // The default machine: a plain-text editor in front, its caret in an empty document.
    apps_.add(SimApp(kScribePid, "com.example.scribe", "Scribe"));
    apps_.addWindow(kScribePid, { .node = kScribeWindow, .title = "Notes.txt" });
    apps_.focusWindow(kScribePid, kScribeWindow);
    apps_.focusElement(kScribePid, SimElement {});
    apps_.frontmost(kScribePid);

    session_.setClock(&clock_);
    deliverPostedKeys(keyboard_, apps_, pasteboards_, session_);

    auto settle = [this] {
        if (!deliveryHeld_)
            loop_.runUntilIdle();
    };
    keyboard_.setSettle(settle);
    network_.setSettle(settle);
    audio_.setSettle(settle);
    hotKeys_.setSettle(settle);
}

SimEnvironment::~SimEnvironment()
{
    // Work still sleeping on virtual time would wait forever for a time nobody moves: it ends as
    // stopped, so the pool can finish before it goes.
    clock_.stopSleepers();
    // The pool is made before the facilities its tasks use, so it would go after them.
    pool_.finish();
}

} // namespace velmot::platform::sim
