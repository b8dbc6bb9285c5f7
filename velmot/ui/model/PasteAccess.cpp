/*
 * Picks the wording of the clipboard row from two inputs, the system's access behaviour and the
 * clipboard toggle, and keeps those inputs current. The choice of text is a pure function; the
 * model stores the inputs and works the row out afresh whenever it is asked. The access value is
 * read again after events that may have changed it, while the toggle is pushed in from outside.
 */
#include "velmot/ui/model/PasteAccess.hpp"

#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/Platform.hpp"

namespace velmot {

namespace PasteAccess {

namespace {

constexpr std::string_view kPastesTitle = "Pastes instead of typing in Chrome, Slack, VS Code and Notion";
constexpr std::string_view kPasteTitle = "Paste instead of typing in Chrome, Slack, VS Code and Notion";
constexpr std::string_view kClipboardDetail = "Each transcript is on the clipboard anyway, so in those apps Velmot pastes "
                                              "it, which they take more reliably than fast typing.";
constexpr std::string_view kAllowedDetail = "Velmot may read the clipboard without asking, so in those apps it pastes "
                                            "each take (more reliable than fast typing) and then puts back what you had "
                                            "copied.";
constexpr std::string_view kTypesDetail = "Velmot types there now, and those apps can drop letters typed this fast. "
                                          "Pasting is more reliable, but then Velmot has to put back what you had "
                                          "copied, and macOS lets it read the clipboard only if you allow it.";
constexpr std::string_view kAllow = "To allow it: System Settings \u203A Privacy & Security \u203A Paste from Other "
                                    "Apps, turn on Velmot, then restart Velmot.";
// Starts with a space because it is appended straight onto kAllow; kOrCopy has none and is joined
// with one.
constexpr std::string_view kListed = " Velmot is listed there once macOS has asked you about it.";
constexpr std::string_view kOrCopy = "Or turn on \u201C" "Also copy each transcript to the clipboard\u201D above: "
                                     "Velmot then pastes there and leaves the transcript on the clipboard.";

} // namespace

Row row(platform::AccessBehavior behavior, bool clipboard)
{
    using platform::AccessBehavior;
    // The toggle is tested before the access value: with it on, the transcript stays on the
    // clipboard, so nothing has to be read and put back.
    if (clipboard)
        return { std::string(kPastesTitle), std::string(kClipboardDetail), std::nullopt, true, false };
    if (behavior == AccessBehavior::alwaysAllow)
        return { std::string(kPastesTitle), std::string(kAllowedDetail), std::nullopt, true, false };
    // Only this value adds kListed and sets notListed; the final return gives the remaining values
    // the same steps without that sentence.
    if (behavior == AccessBehavior::defaultBehavior)
        return { std::string(kPasteTitle), std::string(kTypesDetail),
            std::string(kAllow) + std::string(kListed) + " " + std::string(kOrCopy), false, true };
    return { std::string(kPasteTitle), std::string(kTypesDetail), std::string(kAllow) + " " + std::string(kOrCopy),
        false, false };
}

} // namespace PasteAccess

namespace ui {

// Binds references to three members of platform, so platform must outlive the model that holds
// them.
PasteAccessRowModel::Facilities::Facilities(platform::Platform& platform)
    : Facilities(platform.appCenter, platform.pasteboards, platform.workspace)
{
}

PasteAccessRowModel::PasteAccessRowModel(Facilities platform, bool clipboard)
    : platform_(platform)
    , clipboard_(clipboard)
    , behavior_(platform.pasteboards.general().accessBehavior())
{
    // A change made in System Settings shows when the person comes back.
    activation_ = platform.appCenter.observe(
        std::string(platform::names::applicationDidBecomeActive), nullptr, [this](const platform::Notification&) { reread(); });
}

void PasteAccessRowModel::openSettings() { platform_.workspace.open(PasteAccess::settingsURL); }

void PasteAccessRowModel::askNow()
{
    (void)platform_.pasteboards.general().string(platform::kPlainTextType);
    // Read again at once, since the person's answer may have changed the access value.
    reread();
}

void PasteAccessRowModel::reread() { update(behavior_, platform_.pasteboards.general().accessBehavior()); }

} // namespace ui

} // namespace velmot
