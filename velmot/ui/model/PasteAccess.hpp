#pragma once

#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/Observable.hpp"
#include "velmot/platform/Pasteboard.hpp"
#include "velmot/platform/Workspace.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmot {

namespace platform {
struct Platform;
}

// Whether text delivery pastes into the apps that drop fast typing, and how to make it: the
// texts of the clipboard-access row.
namespace PasteAccess {

struct Row {
    std::string title;
    std::string detail;
    std::optional<std::string> steps; // how to allow pasting; none when Velmot pastes already
    bool pastes = false;
    bool notListed = false; // never asked, so Velmot is not yet listed in the privacy setting
    bool operator==(const Row&) const = default;
};

inline constexpr std::string_view settingsURL = "x-apple.systempreferences:com.apple.preference.security?Privacy_Pasteboard";

// Pure. Any access value other than never-asked and always-allow reads as ask.
Row row(platform::AccessBehavior behavior, bool clipboard);

} // namespace PasteAccess

namespace ui {

// The row's state: the general clipboard's access behaviour, read when made, on every activation
// of the application and after "Ask macOS Now". Main sequence only.
class PasteAccessRowModel : public platform::Observable {
public:
    // What the row needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform);
        Facilities(platform::NotificationCenter& appCenter, platform::Pasteboards& pasteboards,
            platform::Workspace& workspace)
            : appCenter(appCenter)
            , pasteboards(pasteboards)
            , workspace(workspace)
        {
        }
        platform::NotificationCenter& appCenter;
        platform::Pasteboards& pasteboards;
        platform::Workspace& workspace;
    };

    PasteAccessRowModel(Facilities platform, bool clipboard);

    PasteAccess::Row row() const { return PasteAccess::row(behavior_, clipboard_); }
    platform::AccessBehavior behavior() const { return behavior_; }
    // The Dictation pane's clipboard toggle: the row follows at once, without reading again.
    void setClipboard(bool clipboard) { update(clipboard_, clipboard); }

    // "Open Paste from Other Apps".
    void openSettings();
    // "Ask macOS Now": reads the clipboard's text once, discarding it, so the system asks and lists
    // Velmot; then the access behaviour is read again.
    void askNow();

private:
    void reread();

    Facilities platform_;
    bool clipboard_;
    platform::AccessBehavior behavior_;
    platform::Subscription activation_;
};

} // namespace ui

} // namespace velmot
