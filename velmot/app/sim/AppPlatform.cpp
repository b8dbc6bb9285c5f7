#include "velmot/app/sim/AppPlatform.hpp"

#include "velmot/app/sim/AppAudio.hpp"
#include "velmot/app/sim/AppSpeech.hpp"
#include "velmot/platform/posix/AppServices.hpp"
#include "velmot/platform/sim/PostedKeys.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"
#include "velmot/ui/platform/QtNotificationService.hpp"

#include <thread>

namespace velmot::platform::sim {

namespace {

// How long the desktop's notification service may take to answer a call, on the banners' own
// thread.
constexpr std::chrono::seconds kNotificationServicePatience { 2 };

std::filesystem::path sharedBoardFolder()
{
    try {
        return ensureSimStateFolder();
    } catch (const std::exception&) {
        return simStateFolder();
    }
}

} // namespace

AppPlatform::AppPlatform(RunLoop& loop, const Clock& clock, StatusBar* desktopBar)
    : appCenter_(loop)
    , workspaceCenter_(loop)
    , distributedCenter_(loop)
    , pool_(loop)
    , keyboard_(process_, permissions_)
    , apps_(process_, simStateFolder())
    , workspace_(apps_, clock, loop)
    , network_(loop)
    , accessibility_(apps_, permissions_, clock)
    , pasteboards_(sharedBoardFolder())
    , hotKeys_(loop)
    , application_(loop, appCenter_, desktopBar ? *desktopBar : statusBar_, apps_)
    , distributedBus_(distributedCenter_, sharedBoardFolder() / "notify")
    , platform_ { loop, clock, pool_, appCenter_, workspaceCenter_, distributedCenter_, keyboard_, keyboard_,
          permissions_, preferences_, process_, screens_, workspace_, textMeasure_, appFileSystem(), network_,
          appSpeech(), keyboard_, accessibility_, pasteboards_, session_, appHttp(), appKeychain(), appAudio(), sounds_,
          languageModel_, appSpeech(), bundle_, defaults_, hotKeys_, notifications_, tools_,
          desktopBar ? *desktopBar : statusBar_, application_ }
{
    // Banners reach the desktop. Those the scripting tool shows outside an app bundle go through
    // the notification service's own tool, sent and forgotten; those the notification centre
    // delivers inside one go to the service itself, which replaces, takes back and answers clicks
    // as the centre does. The simulated tool and centre keep them either way.
    if (auto tool = Environment::onSearchPath("notify-send")) {
        desktopBanners_ = std::make_unique<posix::DesktopBanners>(*tool,
            [](std::stop_token stop) { return notificationServiceDrawsBodyMarkup(kNotificationServicePatience, stop); });
        tools_.setScriptBannerShown(
            [this](const SimToolRunner::ScriptBanner& banner) { desktopBanners_->show(banner.title, banner.body); });
    }
    desktopNotifications_ = std::make_unique<DesktopNotificationService>(
        [this](const std::string& id, const std::string& action) { notifications_.clickAction(id, action); },
        kNotificationServicePatience);
    notifications_.setBannerShown([this](const NotificationRequest& banner) {
        DesktopNotificationService::Banner shown { banner.id, banner.title, banner.body, {} };
        for (const auto& category : notifications_.categories())
            if (banner.category == category.id)
                for (const auto& action : category.actions)
                    shown.actions.emplace_back(action.id, action.title);
        desktopNotifications_->show(std::move(shown));
    });
    notifications_.setBannerRemoved([this](const std::string& id) { desktopNotifications_->close(id); });

    // On a desktop, a file, folder or web page the agent opens is opened by the desktop's own tool,
    // away from the main sequence: the tool may wait on the application it starts.
    if (auto tool = desktopBar ? Environment::onSearchPath("xdg-open") : std::nullopt)
        workspace_.setDesktopOpener([tool = *tool](const std::string& target) {
            std::thread([tool, target] { PosixToolRunner().run(tool, { target }, Stdio::null, Stdio::null); }).detach();
        });

    session_.setClock(&clock);
    // A posted key event reaches the front app's focused element, as on the test machine.
    deliverPostedKeys(keyboard_, apps_, pasteboards_, session_);
}

// The pool is made before the facilities its tasks use, so it would go after them.
AppPlatform::~AppPlatform() { pool_.finish(); }

SimFileSystem& AppPlatform::files() { return appFileSystem(); }
SimSpeech& AppPlatform::speech() { return appSpeech(); }
SimAudio& AppPlatform::audio() { return appAudio(); }

} // namespace velmot::platform::sim
