#pragma once

#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/Keyboard.hpp"
#include "velmot/platform/Pasteboard.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/Workspace.hpp"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// Puts a take's text into another application: decides between typing and pasting, makes text
// safe to type, cuts it into keystroke-sized chunks, and pastes with the clipboard borrowed and
// put back, or replaced. The take session runs the typing loop with typeChunk. Main sequence only.
class TextInjector {
public:
    // Synthetic keystrokes; the clipboard and Command-V, borrowed and put back unless a copy is
    // kept; the clipboard and Command-V, leaving the text there without reading what was before.
    enum class Insertion { type, paste, replace };

    static constexpr int kChunkLimit = 20; // UTF-16 units per typed event
    static constexpr platform::Seconds kPutBackDelay { 1.0 };
    static constexpr uint16_t kFallbackV = 9; // "v" on the US layout

    // Bundle identifiers, lower case, of browsers that drop synthetic typing.
    static const std::set<std::string, std::less<>>& chromiumBrowsers();

    // What the injector needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform)
            : Facilities(platform.pasteboards, platform.workspace, platform.keyboardLayout, platform.keyboard)
        {
        }
        Facilities(platform::Pasteboards& pasteboards, platform::Workspace& workspace,
            platform::KeyboardLayout& keyboardLayout, platform::Keyboard& keyboard)
            : pasteboards(pasteboards)
            , workspace(workspace)
            , keyboardLayout(keyboardLayout)
            , keyboard(keyboard)
        {
        }
        platform::Pasteboards& pasteboards;
        platform::Workspace& workspace;
        platform::KeyboardLayout& keyboardLayout;
        platform::Keyboard& keyboard;
    };

    TextInjector(Facilities system, TranscriptRecall& recall);

    // How to deliver to the application `pid`, given whether the person keeps a copy of each
    // transcript on the clipboard and whether the text's line breaks must survive.
    Insertion insertion(platform::Pid pid, bool keepCopy, bool lines);
    // Electron, or a listed Chromium browser (no such application: false).
    bool dropsTyping(platform::Pid pid);

    // The text without what typing would turn into keystrokes of their own: control and format
    // characters dropped (joiners kept), tabs as spaces, line breaks as LF with `lines` or as a
    // space without.
    static std::string typeable(std::string_view text, bool lines);
    // The text to repeat in a sentence shown to the person: every character that typeable() would
    // not type as it stands (a control or format character, a line break, a broken byte) is written
    // as a backslash, "u" and its code point in hex in braces (U+202E as u{202E} after the
    // backslash), so it can neither hide nor turn the sentence around.
    static std::string escaped(std::string_view text);
    // The text cut into pieces of at most `limit` UTF-16 units (at least 2) that never split a
    // user-perceived character, unless one is longer than `limit`, which is then cut between
    // scalars. Joined, the pieces give the text back; empty text gives none.
    static std::vector<std::u16string> chunks(std::string_view text, int limit = kChunkLimit);
    // Hands `chunk` the chunks of typeable(lead + text, false) in order, as chunks() cuts them,
    // while they are cut: neither the typeable text nor the list of its chunks is ever held, so a
    // long take costs no more than a few of its characters. `lead` (a space that parts the take
    // from the text before it, or nothing) and `text` are each made typeable on their own.
    static void eachTypedChunk(std::string_view lead, std::string_view text, int limit,
        const std::function<void(std::u16string_view)>& chunk);

    // Pastes the typeable text with Command-V of the current layout: kept as the person's copy,
    // replacing the clipboard, or with the clipboard borrowed and put back kPutBackDelay later.
    // True when the shortcut was posted or there was nothing to paste; false when the clipboard
    // write failed (nothing is posted then) or the key events could not be made.
    bool paste(std::string_view text, bool keepCopy, bool lines, bool replaces);
    // Types one chunk: a key-down and a key-up with key code 0 carrying the chunk as their text.
    bool typeChunk(std::u16string_view chunk);

    // Key-downs this program has posted (one per typed chunk, one per paste); wraps around.
    uint32_t posted() const { return posted_; }

private:
    // The key that types `character` on the current layout with no modifier; kFallbackV without
    // layout data or without such a key.
    uint16_t keyCode(std::u16string_view character);
    TranscriptRecall::Ledger::Restore snapshot(platform::Pasteboard& board, bool ours);
    bool isElectron(const platform::RunningApp& app);
    bool postPasteShortcut();

    Facilities system_;
    TranscriptRecall& recall_;
    uint32_t posted_ = 0;
};

} // namespace velmot
