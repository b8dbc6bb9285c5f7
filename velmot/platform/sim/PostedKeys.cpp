/*
 * Installs three callbacks on the keyboard: one reports input to the session, one asks it about
 * secure input, and the receiver turns key-downs into text for the apps. The callbacks hold
 * references, so the objects must outlive their use by the keyboard.
 */
#include "velmot/platform/sim/PostedKeys.hpp"

#include "velmot/platform/sim/SimApps.hpp"
#include "velmot/platform/sim/SimKeyboard.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"
#include "velmot/platform/sim/SimSession.hpp"

#include <unicode/unistr.h>

namespace velmot::platform::sim {

void deliverPostedKeys(SimKeyboard& keyboard, SimApps& apps, SimPasteboards& pasteboards, SimSession& session)
{
    keyboard.setOnInput([&session] { session.noteInput(); });
    keyboard.setSecureInputHeld([&session] { return session.secureInputHeld(); });
    keyboard.setReceiver([&keyboard, &apps, &pasteboards](const KeyEvent& event) {
        // A key-up counts as received, so one press delivers its text once.
        if (event.type != EventType::keyDown)
            return true;
        if (event.flags & kCommandFlag) {
            // Without layout data the key keeps its US meaning.
            auto character = keyboard.hasUnicodeLayout() ? keyboard.translate(event.keyCode)
                : event.keyCode == 9                     ? std::optional<std::u16string>(u"v")
                                                         : std::nullopt;
            if (character == u"v")
                if (auto text = pasteboards.generalBoard().peek(kPlainTextType)) {
                    // The board's text is UTF-8 and the apps take UTF-16; units lives until
                    // receive returns, which the view needs.
                    auto units = icu::UnicodeString::fromUTF8(*text);
                    return apps.receive(std::u16string_view(units.getBuffer(), static_cast<size_t>(units.length())), false);
                }
            return true;
        }
        return apps.receive(event.text, true);
    });
}

} // namespace velmot::platform::sim
