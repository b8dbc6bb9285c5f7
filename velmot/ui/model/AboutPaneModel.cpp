/*
 * Backs a pane that shows the running version and passes two update switches through to the update
 * framework. The framework holds the real values: the constructor copies them in, and each later
 * flip is written out through a controller looked up afresh. Flipping the first switch also makes
 * the second read its value again. The texts are put together on request from the bundle and the
 * saved settings, so nothing here caches them.
 */
#include "velmot/ui/model/AboutPaneModel.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/Url.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/ui/model/HubNavigation.hpp"

namespace velmot::ui {

AboutPaneModel::AboutPaneModel(Facilities facilities)
    : checks(*this, false)
    , installs(*this, false)
    , facilities_(std::move(facilities))
{
    // The framework's values go in before the handlers are attached below, so loading them cannot
    // write them back.
    if (auto* framework = controller()) {
        checks.revert(framework->automaticChecks());
        installs.revert(framework->automaticInstall());
    }
    checks.onChange([this](bool, bool now) {
        auto* framework = controller();
        // Without a controller nothing is written, and the second switch is set to off.
        if (framework)
            framework->setAutomaticChecks(now);
        // The second switch shows whatever the framework holds now.
        installs.revert(framework && framework->automaticInstall());
    });
    installs.onChange([this](bool, bool now) {
        if (auto* framework = controller())
            framework->setAutomaticInstall(now);
    });
}

platform::UpdaterController* AboutPaneModel::controller() const
{
    // Null covers both a missing updater and one that has no controller, so callers need a single
    // test.
    return facilities_.updater ? facilities_.updater->controller() : nullptr;
}

std::string AboutPaneModel::version(const platform::Bundle& bundle)
{
    auto shortVersion = bundle.info("CFBundleShortVersionString");
    auto build = bundle.info("CFBundleVersion");
    const auto* text = shortVersion.get<std::string>();
    // The two parts are independent: a bundle with only build 37 gives "— (37)", and one with only
    // a short version gets no brackets.
    std::string line = text ? *text : std::string("—");
    if (const auto* number = build.get<std::string>())
        line += " (" + *number + ")";
    return line;
}

std::string AboutPaneModel::feedNote() const
{
    auto feed = platform::UpdateSettings::from(facilities_.bundle).feedURL;
    auto url = platform::Url::parse(feed);
    // A feed that does not parse, or parses without a host, is shown whole.
    std::string host = url && url->host ? *url->host : feed;
    return "Once a day, from " + host + ".";
}

std::string AboutPaneModel::privacy()
{
    auto saved = Config::stringValue(SettingsKey::omlxHost.key);
    // With no saved host, PrivacyLine gets no server at all.
    auto server = saved ? OMLX::address(*saved) : std::nullopt;
    return PrivacyLine::text(server)
        + " Transcribing there sends it your recording; rephrasing there sends it the take's text."
        + " Velmot uses the network for: checking for updates; and downloading speech models."
        + " It keeps the last transcript for 24 hours so a lost take can be recovered — no history, and you "
          "can turn it off under Dictation.";
}

void AboutPaneModel::checkForUpdates()
{
    if (facilities_.updater)
        facilities_.updater->checkForUpdates();
}

void AboutPaneModel::openAcknowledgements()
{
    std::filesystem::path file;
    bool written = false;
    quietly("write the acknowledgements", [&] {
        file = facilities_.temporaryFolder() / kAcknowledgementsFile;
        PrivateFile::write(Notices::text, file);
        // Reached only when both the folder lookup and the write came through without throwing, so
        // the open below never points at a file that was not written.
        written = true;
    });
    if (written)
        facilities_.workspace.open("file://" + file.string());
}

} // namespace velmot::ui
