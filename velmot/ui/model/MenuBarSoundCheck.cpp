// The menu's sound check: the level meter in its submenu and the stand-alone Mic Check menu.
#include "velmot/ui/model/MenuBarController.hpp"

#include "velmot/health/DoctorReport.hpp"

namespace velmot {

using platform::MenuItem;

// --- Sound check -----------------------------------------------------------------------------

void MenuBarController::startSoundCheck()
{
    // Starts from an empty meter, then either leaves a message on it or starts the timer.
    // soundCheckTimer_ is set only once the microphone has opened, and stopSoundCheck() relies on
    // that.
    meter_.reset();
    auto access = platform_.permissions.microphone();
    // Only a refusal stops here; an undecided permission goes on to onSoundCheckStart.
    if (access == platform::MicAuth::restricted || access == platform::MicAuth::denied) {
        auto wording = DoctorReport::appWording("microphone");
        meter_.setLabel(wording ? wording->title : "microphone");
        return;
    }
    std::string name = "microphone";
    if (actions_.onSoundCheckStart) {
        try {
            name = actions_.onSoundCheckStart();
        } catch (const std::exception&) {
            meter_.setLabel("Could not open the microphone");
            return;
        }
    }
    meter_.setLabel("Listening on " + name);
    // Reads the level about twenty times a second. Without a soundCheckLevel callback the meter
    // gets no value rather than zero.
    soundCheckTimer_ = platform_.runLoop.repeating(platform::Seconds(0.05), platform::Seconds(0.005),
        weakly([](MenuBarController& self) {
            self.meter_.setLevel(self.actions_.soundCheckLevel ? std::optional<float>(self.actions_.soundCheckLevel()) : std::nullopt);
        }));
}

void MenuBarController::stopSoundCheck()
{
    // No timer means the check never got going or was already stopped, so onSoundCheckStop is not
    // called for it.
    if (!soundCheckTimer_)
        return;
    soundCheckTimer_->invalidate();
    soundCheckTimer_.reset();
    if (actions_.onSoundCheckStop)
        actions_.onSoundCheckStop();
}

void MenuBarController::openMicCheck()
{
    // Runs on a later turn of the run loop, after the click that asked for it has been handled.
    platform_.runLoop.post(weakly([](MenuBarController& self) {
        // The meter is the first row of the sound check submenu, so item(0) needs that menu to be
        // filled.
        if (!self.statusItem_ || self.soundCheckMenu_->size() == 0)
            return;
        auto popup = std::make_shared<platform::Menu>();
        popup->setAutoenablesItems(false);
        popup->add(self.soundCheckMenu_->item(0));
        popup->add(MenuItem::separator());
        // Fresh device rows are built for the popup, which also brings deviceMissing_ up to date.
        for (auto& row : self.deviceItems())
            popup->add(std::move(row));
        // The meter goes back to its submenu and the status item to its menu once it closed.
        popup->setDelegate({
            [&self](platform::Menu& menu) { self.menuWillOpen(menu); },
            [&self](platform::Menu& menu) {
                self.menuDidClose(menu);
                if (auto meter = menu.item(0))
                    self.soundCheckMenu_->insert(meter, 0);
                self.statusItem_->setMenu(self.menu_);
                // The popup is still closing: it goes on the next turn.
                self.platform_.runLoop.post([gone = std::move(self.micCheckPopup_)] { });
            },
        });
        // Both assignments come before the click: the click has to find the popup on the status
        // item, and the close handler moves micCheckPopup_ out to release it.
        self.micCheckPopup_ = popup;
        self.statusItem_->setMenu(popup);
        self.statusItem_->performClick();
    }));
}

} // namespace velmot
