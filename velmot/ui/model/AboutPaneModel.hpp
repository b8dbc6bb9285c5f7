#pragma once

#include "velmot/platform/Watched.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {
class Updater;
}

namespace velmot::platform {
class Bundle;
class UpdaterController;
class Workspace;
} // namespace velmot::platform

namespace velmot::ui {

// The About pane: the version, the update framework's two switches and its check, the
// acknowledgements and what leaves the Mac. The switches live in the framework; the pane reads
// them when built and writes every flip straight through. Main sequence only.
class AboutPaneModel : public platform::Observable {
public:
    struct Facilities {
        platform::Bundle& bundle;
        platform::Workspace& workspace;
        // None, or one without a controller: the updater did not start.
        std::shared_ptr<Updater> updater;
        // Where the acknowledgements file is written; throws when it cannot be had.
        std::function<std::filesystem::path()> temporaryFolder;
    };

    static constexpr std::string_view kInstallNote = "An update installs once the Mac is idle and no Velmot window is "
                                                     "open, or when Velmot quits. Off, Velmot asks first.";
    static constexpr std::string_view kAcknowledgementsFile = "ACKNOWLEDGEMENTS.txt";

    explicit AboutPaneModel(Facilities facilities);

    platform::Watched<bool> checks;
    platform::Watched<bool> installs;

    // The "Updates" section, and the second switch, can be used.
    bool hasController() const { return controller() != nullptr; }
    bool installsEnabled() const { return hasController() && checks; }

    // "1.2.26 (37)": the short version, the build in brackets; "—" without a short version.
    static std::string version(const platform::Bundle& bundle);
    std::string version() const { return version(facilities_.bundle); }
    // "Once a day, from <the update feed's host>."
    std::string feedNote() const;
    // The paragraph on what leaves the Mac, for the oMLX server saved in the settings.
    static std::string privacy();

    void checkForUpdates();
    // Writes the acknowledgements anew and opens them; a file that cannot be written opens nothing
    // and logs one line with the reason.
    void openAcknowledgements();

private:
    platform::UpdaterController* controller() const;

    Facilities facilities_;
};

// The acknowledgements document: the recording notice, the libraries, fonts and model families
// this build uses with their licences, lines no longer than 70 characters.
namespace Notices {
    extern const std::string_view text;
}

} // namespace velmot::ui
