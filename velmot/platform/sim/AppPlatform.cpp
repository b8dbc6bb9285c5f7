/*
 * Gathers the simulated facilities of a process into one platform_ and connects the keyboard to
 * the apps. Some facilities are members and others come from functions such as appSpeech();
 * keyboard_ fills several places in platform_. A posted key event goes from keyboard_ to the
 * receiver set in the constructor, which hands typed text, or the general pasteboard's text for
 * command-V, to apps_.
 */
#include "velmot/platform/sim/AppPlatform.hpp"

#include "velmot/platform/posix/AppServices.hpp"
#include "velmot/platform/sim/AppAudio.hpp"
#include "velmot/platform/sim/AppSpeech.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <unicode/unistr.h>

namespace velmot::platform::sim {

namespace {

std::filesystem::path sharedBoardFolder()
{
    try {
        return ensureSimStateFolder();
    } catch (const std::exception&) {
        // A folder that cannot be made does not stop construction here; the boards get its path
        // all the same.
        return simStateFolder();
    }
}

} // namespace

AppPlatform::AppPlatform(RunLoop& loop, const Clock& clock)
    : loop_(loop)
    , appCenter_(loop)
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
    , application_(loop, appCenter_)
    , platform_ { loop, clock, pool_, appCenter_, workspaceCenter_, distributedCenter_, keyboard_, keyboard_,
          permissions_, preferences_, process_, screens_, workspace_, textMeasure_, appFileSystem(), network_,
          appSpeech(), keyboard_, accessibility_, pasteboards_, session_, appHttp(), appKeychain(), appAudio(), sounds_,
          languageModel_, appSpeech(), bundle_, defaults_, hotKeys_, notifications_, tools_, statusBar_, application_ }
{
    // A posted key event reaches the front app's focused element, as on the test machine.
    keyboard_.setSecureInputHeld([this] { return session_.secureInputHeld(); });
    keyboard_.setReceiver([this](const KeyEvent& event) {
        if (event.type != EventType::keyDown)
            return;
        if (event.flags & kCommandFlag) {
            // With a Unicode layout the key that yields v pastes, wherever it sits; without one,
            // key code 9 stands in for it. An empty result never equals v, and a command key never
            // types its own text.
            auto character = keyboard_.hasUnicodeLayout() ? keyboard_.translate(event.keyCode)
                : event.keyCode == 9                      ? std::optional<std::u16string>(u"v")
                                                          : std::nullopt;
            if (character == u"v")
                if (auto text = pasteboards_.generalBoard().peek(kPlainTextType)) {
                    // The board's text is UTF-8 and apps_ takes UTF-16. The view points into
                    // units, which must therefore outlive the call.
                    auto units = icu::UnicodeString::fromUTF8(*text);
                    apps_.receive(std::u16string_view(units.getBuffer(), static_cast<size_t>(units.length())), false);
                }
            return;
        }
        apps_.receive(event.text, true);
    });
}

AppPlatform::~AppPlatform() = default;

// These come from the same functions that filled platform_, so a change made through them reaches
// the code using platform_.
SimFileSystem& AppPlatform::files() { return appFileSystem(); }
SimSpeech& AppPlatform::speech() { return appSpeech(); }
SimAudio& AppPlatform::audio() { return appAudio(); }

} // namespace velmot::platform::sim
