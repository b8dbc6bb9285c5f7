#pragma once

#include "velmot/platform/AlertSpec.hpp"
#include "velmot/platform/Geometry.hpp"
#include "velmot/platform/Types.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmot::platform {

enum class ActivationPolicy { regular, accessory };

// What the application knows of one of its windows; the window's owner keeps it current.
struct WindowFacts {
    bool titled = true; // has a title bar (a status item's window has none)
    // Shown: on screen and not minimised. Its owner says so through Application::setWindowShown.
    bool visible = false;
    // Ends the sheet attached to the window; nothing while none is attached.
    std::function<void()> endSheet {};
    // Closes the window as its close button does (⌘W, ⌘Q set to close); nothing: it cannot close.
    std::function<void()> performClose {};
    // The text of the window's text field that has the keyboard focus, as it is now; nothing
    // while none has it. Unset: the window holds no text fields.
    std::function<std::optional<std::string>()> focusedText {};
    // The accessibility role of the window's control that has the keyboard focus while no text
    // field has it ("AXCheckBox", "AXButton", …); nothing while no control has it. Unset: the
    // window holds no controls that take the keyboard.
    std::function<std::optional<std::string>()> focusedRole {};
    // That field's selection now, in UTF-16 units (the caret: a range of no length); nothing
    // while no field has the focus. Unset: the caret is at the end of the text.
    std::function<std::optional<Range>()> focusedSelection {};
    // Text the system typed or pasted into that field: the whole text it holds now, and the
    // selection after it. Answers whether the field holds it now (false: no field has the focus).
    std::function<bool(const std::string&, Range)> setFocusedText {};
    // Where a range of that field's text is on the screen, in accessibility space (the caret: a
    // range of no length); nothing where it cannot say. Unset: the system places it.
    std::function<std::optional<Rect>(Range)> focusedTextBounds {};
};

class Menu;

// The application object: how it shows itself, coming forward, its modal alerts, and the end of
// the process's run. One rule says whether it is in front: exactly while the display's keyboard
// focus is in one of its windows that is shown, or while its alert stands; otherwise the app in
// front before it is. Every call below that changes one of those goes through that rule. Main
// sequence only.
class Application {
public:
    virtual ~Application() = default;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // The app asks for the keyboard: it comes to the front once one of its windows is shown and
    // key (at once when one is), or an alert of it stands. An app that was not active posts
    // did-become-active as it comes.
    virtual void activate(bool ignoringOtherApps) = 0;
    // Leaves the front to the app before it, whatever its windows do from now on, posts
    // will-terminate (its observers run in registration order), then ends the main run loop.
    virtual void terminate() = 0;
    // Shows the alert and waits for the person, the app in front while it stands; answers the index
    // of the button chosen. Answered with none of the app's windows shown and key, the app is no
    // longer in front: the app in front before it is again.
    virtual int runModalAlert(const AlertSpec& alert) = 0;
    // Whether the system has a menu bar to put a status item in.
    virtual bool statusBarAvailable() = 0;
    // Whether any registered window is visible and has a title bar.
    virtual bool hasVisibleTitledWindow() = 0;
    // Ends every sheet attached to a registered window.
    virtual void endAttachedSheets() = 0;
    // Counts `window` among the application's windows until the subscription ends; when it ends
    // with none of them left on screen while the app is in front, the app in front before it is in
    // front again.
    virtual Subscription registerWindow(WindowFacts& window) = 0;
    // `window` is shown, or is not (hidden, closed or minimised): its `visible` says so from now
    // on, and who is in front follows.
    virtual void setWindowShown(WindowFacts& window, bool shown) = 0;
    // The menus shown at the top of the screen while the app is in front; none until one is set.
    virtual std::shared_ptr<Menu> mainMenu() = 0;
    virtual void setMainMenu(std::shared_ptr<Menu> menu) = 0;
    // The registered window that takes the keyboard: the last one made key that is still
    // registered and visible (once an alert over a window goes, that window is key again); none
    // otherwise.
    virtual WindowFacts* keyWindow() = 0;
    // `window`, a registered window, takes the keyboard; called again when the focus moves to
    // another of its fields. Shown, it brings the app forward: the person came back to it.
    virtual void makeKeyWindow(WindowFacts& window) = 0;
    // None of the app's windows has the keyboard any more, as the display tells: the person went
    // to another program's window, or minimised the app's. The app is no longer active, and the
    // app in front before it is in front again, until one of its windows is made key.
    virtual void keyboardLeft() = 0;
    // Asks the display again whether one of the app's windows has the keyboard, as a take begins
    // or lands: no event tells when the keyboard moves on while another program holds it (a
    // window switcher's grab). When none has it while the app is in front, as keyboardLeft. The
    // app's own menu holding the keyboard, or the focus passing between its windows, keep it.
    virtual void checkKeyboard() = 0;
    // The handler of the system's reopen-application event (the person opens the running app
    // again); it replaces the one set before.
    virtual void setReopenHandler(std::function<void()> handler) = 0;
};

} // namespace velmot::platform
