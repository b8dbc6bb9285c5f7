#include "velmot/input/TextInjector.hpp"

#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace velmot {

namespace fs = std::filesystem;
using platform::EventType;
using platform::KeyEvent;

namespace {

constexpr UChar32 kLineSeparator = 0x2028;
constexpr UChar32 kParagraphSeparator = 0x2029;
constexpr UChar32 kNextLine = 0x85;
constexpr UChar32 kZeroWidthNonJoiner = 0x200C;
constexpr UChar32 kZeroWidthJoiner = 0x200D;

void appendScalar(std::string& out, UChar32 c)
{
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c); // `c` is always a scalar value here
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

} // namespace

const std::set<std::string, std::less<>>& TextInjector::chromiumBrowsers()
{
    static const std::set<std::string, std::less<>> browsers = {
        "com.google.chrome",
        "com.google.chrome.beta",
        "com.google.chrome.dev",
        "com.google.chrome.canary",
        "org.chromium.chromium",
        "com.microsoft.edgemac",
        "com.microsoft.edgemac.beta",
        "com.microsoft.edgemac.dev",
        "com.microsoft.edgemac.canary",
        "com.brave.browser",
        "com.brave.browser.beta",
        "com.brave.browser.nightly",
        "company.thebrowser.browser",
        "company.thebrowser.dia",
        "com.vivaldi.vivaldi",
        "com.operasoftware.opera",
        "com.operasoftware.operagx",
    };
    return browsers;
}

TextInjector::TextInjector(Facilities system, TranscriptRecall& recall)
    : system_(system)
    , recall_(recall)
{
}

namespace {

bool isChromium(const std::optional<std::string>& bundleId)
{
    if (!bundleId)
        return false;
    auto lower = unicode::toUtf8(unicode::lowercased(unicode::fromUtf8(*bundleId)));
    return TextInjector::chromiumBrowsers().contains(lower);
}

} // namespace

bool TextInjector::isElectron(const platform::RunningApp& app)
{
    if (!app.bundlePath)
        return false;
    std::error_code ignored;
    return fs::exists(fs::path(*app.bundlePath) / "Contents/Frameworks/Electron Framework.framework", ignored);
}

TextInjector::Insertion TextInjector::insertion(platform::Pid pid, bool keepCopy, bool lines)
{
    // Reading the clipboard without always-allow would show the system's paste alert.
    bool allowed = keepCopy || system_.pasteboards.general().accessBehavior() == platform::AccessBehavior::alwaysAllow;
    auto app = system_.workspace.app(pid);
    if (allowed) {
        if (app && isElectron(*app))
            return Insertion::paste;
        if (app && app->bundleId) {
            if (lines || isChromium(app->bundleId))
                return Insertion::paste;
        } else if (lines) {
            return Insertion::paste;
        }
    }
    return lines ? Insertion::replace : Insertion::type;
}

bool TextInjector::dropsTyping(platform::Pid pid)
{
    auto app = system_.workspace.app(pid);
    return app && (isElectron(*app) || isChromium(app->bundleId));
}

namespace {

// Makes the scalar of `text` at `i` typeable onto `out` and steps past it (a CR LF with `lines`
// in one step).
void typeableStep(std::string_view text, int32_t& i, bool lines, std::string& out)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (lines && c == '\r' && i < length && bytes[i] == '\n')
        return; // CR LF is one line break
    if (c < 0) {
        appendScalar(out, 0xFFFD); // a broken byte sequence
        return;
    }
    auto type = u_charType(c);
    if (c == kLineSeparator || c == kParagraphSeparator) {
        out += lines ? '\n' : ' ';
    } else if (type == U_CONTROL_CHAR) {
        if (c == '\n' || c == '\r' || c == kNextLine)
            out += lines ? '\n' : ' ';
        else if (c == '\t' || c == '\v' || c == '\f')
            out += ' ';
        // every other control character is dropped
    } else if (type == U_FORMAT_CHAR) {
        if (c == kZeroWidthNonJoiner || c == kZeroWidthJoiner)
            appendScalar(out, c);
    } else {
        appendScalar(out, c);
    }
}

// Cuts text, one user-perceived character after another, into chunks of at most `maximum` UTF-16
// units, and hands each on as soon as it is full.
class ChunkCutter {
public:
    ChunkCutter(size_t maximum, const std::function<void(std::u16string_view)>& chunk)
        : maximum_(maximum)
        , chunk_(chunk)
    {
    }

    // One character of well-formed UTF-8.
    void add(std::string_view character)
    {
        cluster_.clear();
        const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
        auto length = static_cast<int32_t>(character.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT_OR_FFFD(bytes, i, length, c);
            if (U16_LENGTH(c) == 2) {
                cluster_ += U16_LEAD(c);
                cluster_ += U16_TRAIL(c);
            } else {
                cluster_ += static_cast<char16_t>(c);
            }
        }
        std::u16string_view cluster = cluster_;
        if (current_.size() + cluster.size() > maximum_)
            close();
        if (cluster.size() <= maximum_) {
            current_ += cluster;
            return;
        }
        // A cluster longer than a chunk: scalar by scalar, never splitting a surrogate pair.
        for (size_t i = 0; i < cluster.size();) {
            size_t scalar = (U16_IS_LEAD(cluster[i]) && i + 1 < cluster.size() && U16_IS_TRAIL(cluster[i + 1])) ? 2 : 1;
            if (current_.size() + scalar > maximum_)
                close();
            current_ += cluster.substr(i, scalar);
            i += scalar;
        }
    }

    void close()
    {
        if (current_.empty())
            return;
        chunk_(current_);
        current_.clear();
    }

private:
    size_t maximum_;
    const std::function<void(std::u16string_view)>& chunk_;
    std::u16string current_;
    std::u16string cluster_;
};

size_t chunkMaximum(int limit) { return static_cast<size_t>(std::max(limit, 2)); }

} // namespace

std::string TextInjector::typeable(std::string_view text, bool lines)
{
    // One pass into one output: a long transcript is never copied first.
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());)
        typeableStep(text, i, lines, out);
    return out;
}

std::string TextInjector::escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
        int32_t start = i;
        std::string typed;
        typeableStep(text, i, false, typed);
        std::string_view written = text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
        if (typed == written) {
            out += written;
            continue;
        }
        int32_t at = start;
        UChar32 c;
        U8_NEXT(bytes, at, static_cast<int32_t>(text.size()), c);
        out += fmt::format("\\u{{{:X}}}", c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::vector<std::u16string> TextInjector::chunks(std::string_view text, int limit)
{
    std::vector<std::u16string> chunks;
    const std::function<void(std::u16string_view)> keep = [&chunks](std::u16string_view chunk) {
        chunks.emplace_back(chunk);
    };
    ChunkCutter cutter(chunkMaximum(limit), keep);
    std::string fixed;
    if (!unicode::isValidUtf8(text)) {
        fixed = unicode::wellFormed(std::string(text));
        text = fixed;
    }
    unicode::eachCharacter(text, [&](size_t start, size_t end) {
        cutter.add(text.substr(start, end - start));
        return true;
    });
    cutter.close();
    return chunks;
}

void TextInjector::eachTypedChunk(std::string_view lead, std::string_view text, int limit,
    const std::function<void(std::u16string_view)>& chunk)
{
    // The typeable text is made a block at a time. A block's last character may go on in the
    // next, so it waits there; every character before it is cut at once.
    constexpr size_t kBlock = 64 << 10;
    ChunkCutter cutter(chunkMaximum(limit), chunk);
    std::string pending;
    size_t cutAt = kBlock;
    auto cut = [&](bool last) {
        std::string_view made = pending;
        size_t done = 0;
        unicode::eachCharacter(made, [&](size_t start, size_t end) {
            if (end == made.size() && !last)
                return false;
            cutter.add(made.substr(start, end - start));
            done = end;
            return true;
        });
        pending.erase(0, done);
        // One character longer than a block grows it: it is looked at again only when doubled.
        cutAt = std::max(kBlock, 2 * pending.size());
    };
    for (std::string_view piece : { lead, text }) {
        for (int32_t i = 0; i < static_cast<int32_t>(piece.size());) {
            typeableStep(piece, i, false, pending);
            if (pending.size() >= cutAt)
                cut(false);
        }
    }
    cut(true);
    cutter.close();
}

TranscriptRecall::Ledger::Restore TextInjector::snapshot(platform::Pasteboard& board, bool ours)
{
    TranscriptRecall::Ledger::Restore restore;
    restore.items = board.items();
    auto types = board.types();
    bool concealed = std::find(types.begin(), types.end(), TranscriptRecall::concealedType) != types.end();
    // A password manager's concealed copy is never written back.
    restore.writesBack = !concealed || ours;
    restore.ours = ours;
    return restore;
}

bool TextInjector::paste(std::string_view text, bool keepCopy, bool lines, bool replaces)
{
    std::string content = typeable(text, lines);
    if (content.empty())
        return true;
    if (keepCopy || replaces) {
        // Without the text on the board, Command-V would paste whatever was there.
        if (!recall_.copy(content, keepCopy ? TranscriptRecall::Copy::plain : TranscriptRecall::Copy::transient))
            return false;
        return postPasteShortcut();
    }

    auto& board = recall_.board();
    auto& ledger = recall_.ledger();
    TranscriptRecall::Ledger::Restore saved;
    if (ledger.restore && board.changeCount() == ledger.restore->written)
        saved = *ledger.restore; // the board still holds the previous paste: keep what was before it
    else
        saved = snapshot(board, ledger.ours == board.changeCount());
    bool copied = recall_.copy(content, TranscriptRecall::Copy::transient);
    int64_t written = board.changeCount();
    saved.written = written;
    if (!copied) {
        // The board may have been emptied before the write failed: what was there goes back.
        ledger.restore = std::move(saved);
        recall_.putBack(written);
        return false;
    }
    // Recorded before posting, so the person's clipboard comes back whatever the post does.
    ledger.restore = std::move(saved);
    ledger.ours = written;
    recall_.settlesOnQuit();
    if (!postPasteShortcut()) {
        recall_.putBack(written); // nothing was pasted: no reason to wait
        return false;
    }
    recall_.putBackLater(written, kPutBackDelay);
    return true;
}

uint16_t TextInjector::keyCode(std::u16string_view character)
{
    auto& layout = system_.keyboardLayout;
    if (!layout.hasUnicodeLayout())
        return kFallbackV;
    for (uint16_t code = 0; code < 128; ++code)
        if (layout.translate(code) == character)
            return code;
    return kFallbackV;
}

bool TextInjector::postPasteShortcut()
{
    uint16_t code = keyCode(u"v");
    if (!system_.keyboard.post({ EventType::keyDown, code, platform::kCommandFlag }))
        return false;
    ++posted_;
    return system_.keyboard.post({ EventType::keyUp, code, platform::kCommandFlag });
}

bool TextInjector::typeChunk(std::u16string_view chunk)
{
    if (!system_.keyboard.post({ EventType::keyDown, 0, 0, 0, std::u16string(chunk) }))
        return false;
    ++posted_;
    return system_.keyboard.post({ EventType::keyUp, 0, 0, 0, std::u16string(chunk) });
}

} // namespace velmot
