// The landed take's text: the pipeline, the live preview, the wait for the model, the wait for
// the keys, delivery, spacing and the typing tips. Part of TakeSession.

#include "velmot/take/TakeSession.hpp"

#include "velmot/audio/WAVWriter.hpp"
#include "velmot/input/SecureInput.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/text/RephraseTrigger.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace velmot {

namespace {

constexpr std::string_view kSecureInput = "take.secureInput";
constexpr uint32_t kDumpRate = 16000;

// The user-perceived characters of a text, each as UTF-8.
std::vector<std::string> characters(std::string_view text)
{
    auto bounds = unicode::characterBounds(text);
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        out.emplace_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return out;
}

UChar32 firstScalar(std::string_view character)
{
    auto units = unicode::fromUtf8(character);
    return units.isEmpty() ? U_SENTINEL : units.char32At(0);
}

bool isWhitespace(std::string_view character) { return u_isUWhiteSpace(firstScalar(character)); }

bool isLetterOrNumber(std::string_view character)
{
    auto mask = U_GET_GC_MASK(firstScalar(character));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool blank(std::string_view text) { return unicode::trimmed(unicode::fromUtf8(text)).isEmpty(); }

bool sameWindow(const FocusTarget& a, const FocusTarget& b) { return a.window && b.window && *a.window == *b.window; }

} // namespace

// --- Text pipeline ---------------------------------------------------------------------------------

TakeSession::Prepared TakeSession::prepare(std::string_view transcript, const std::optional<std::string>& stopPhrase,
    const std::optional<RephraseRequest>& rephrase, const std::function<std::string(std::string_view)>& polish)
{
    std::string working(transcript);
    if (stopPhrase) {
        if (auto phrase = StopPhrase::from(*stopPhrase))
            working = phrase->strip(working);
    }
    std::string spoken = polish(working);
    if (!rephrase)
        return { spoken, std::nullopt, spoken };
    // The trigger is looked for before the vocabulary can respell its words.
    if (auto match = RephraseTrigger::match(working, rephrase->settings.words)) {
        auto before = polish(match->text);
        if (!blank(before))
            return { before, match->style, spoken };
    }
    return { spoken, rephrase->modifierHeld ? std::optional(RephraseStyle::rephrase) : std::nullopt, spoken };
}

std::string TakeSession::polish(std::string_view text, const Live& live) const
{
    std::string out(text);
    if (!live.keepFillers)
        out = TextCleaner::removeFillers(out);
    if (vocabulary_.corrector)
        out = vocabulary_.corrector->correct(out);
    return out;
}

// --- Live preview ----------------------------------------------------------------------------------

void TakeSession::startPreview()
{
    if (previewRunning_)
        return;
    previewRunning_ = true;
    int take = generation_.current;
    std::optional<StopPhrase> phrase;
    if (live_.stopPhrase)
        phrase = StopPhrase::from(*live_.stopPhrase);
    auto transcriber = transcribers_.current();
    if (!transcriber)
        return;
    const AudioCapture& capture = capture_;
    preview_.start([&capture] { return capture.samples(); }, std::move(transcriber),
        [weak = Weak(self_), take, phrase](const std::string& text) {
            if (auto self = weak.lock())
                (*self)->previewText(text, take, phrase);
        });
}

void TakeSession::previewText(const std::string& text, int take, const std::optional<StopPhrase>& phrase)
{
    if (take != generation_.current)
        return;
    if (const auto& settings = rephraser_.settings()) {
        if (auto match = RephraseTrigger::match(text, settings->words))
            rephraser_.prewarm(match->style);
    }
    if (live_.preview && overlay_)
        overlay_->pushLiveText(polish(text, live_));
    if (!phrase || !phrase->heardAtEnd(text))
        return;
    platform_.runLoop.post([weak = Weak(self_), take] {
        auto self = weak.lock();
        if (!self)
            return;
        TakeSession& session = **self;
        if (take != session.generation_.current || !session.capture_.recording() || !session.handsFree_)
            return;
        session.say("stop phrase heard — finishing take");
        // Back to idle, so the next press starts a new take rather than ending this latch.
        if (!session.monitorAlive_.expired() && session.monitor_->mode() == HotkeyMonitor::Mode::locked)
            session.monitor_->reset();
        session.finish();
    });
}

// --- Waiting for the model -----------------------------------------------------------------------

void TakeSession::presentTranscribing()
{
    auto transcriber = transcribers_.current();
    if (transcriber && transcriber->isReady()) {
        present(State::transcribing());
    } else {
        present(State::waitingForModel());
        followDownload(generation_.current);
    }
    menuBar_.isTranscribing = true;
    menuBar_.refreshStateLabel();
    menuBar_.refreshGlyph();
}

void TakeSession::followDownload(int take)
{
    if (!live_.overlay || !overlay_)
        return;
    auto model = ModelRegistry::find(transcribers_.modelID());
    if (!model)
        return;
    auto poll = std::make_shared<std::function<void(TakeSession&)>>();
    *poll = [take, model = *model, weakPoll = std::weak_ptr(poll)](TakeSession& session) {
        auto transcriber = session.transcribers_.current();
        auto& shown = session.overlay_->model();
        if (take != session.generation_.current || session.landing_ == 0 || (transcriber && transcriber->isReady())
            || shown.state.get().kind != State::Kind::waitingForModel)
            return;
        auto fraction = model.downloadedFraction(session.platform_.fileSystem);
        if (fraction != shown.downloaded.get())
            shown.downloaded.set(fraction);
        session.later(kDownloadPoll, platform::ClockKind::continuous,
            [poll = weakPoll.lock()](TakeSession& session) { (*poll)(session); });
    };
    (*poll)(*this);
}

std::filesystem::path TakeSession::dumpURL()
{
    return platform::Environment::home() / "Library/Caches/velmot/last-capture.wav";
}

void TakeSession::dumpIfRequested(const std::vector<float>& samples)
{
    if (!options_.dumpWav || samples.empty())
        return;
    auto data = WAVWriter::data(samples, kDumpRate);
    auto url = dumpURL();
    try {
        PrivateFile::write(std::as_bytes(std::span(data)), url);
        say("  wrote " + url.string());
    } catch (const std::exception& error) {
        say(std::string("  wav write failed: ") + error.what());
    }
}

// --- Waiting for the keys ------------------------------------------------------------------------

bool TakeSession::KeyWait::keepWaiting(const Check& check)
{
    if (wasRecording)
        reference = previousUptime;
    wasRecording = check.recording;
    previousUptime = check.uptime;
    bool down = (check.flags & check.keyFlag) == check.keyFlag;
    return down && !check.sticky && (check.recording || check.uptime - reference < kLimit);
}

void TakeSession::keyReleased(std::function<void()> done)
{
    auto wait = std::make_shared<KeyWait>(uptime());
    auto check = std::make_shared<std::function<void(TakeSession&)>>();
    *check = [wait, done = std::move(done), weakCheck = std::weak_ptr(check)](TakeSession& session) {
        if (session.monitorAlive_.expired()) {
            done();
            return;
        }
        KeyWait::Check now { session.platform_.keyboard.modifierFlags(platform::FlagsState::hidSystem),
            session.monitor_->hotkey().flag, session.monitor_->sticky(), session.capture_.recording(), session.uptime() };
        if (!wait->keepWaiting(now)) {
            done();
            return;
        }
        session.later(KeyWait::kPoll, platform::ClockKind::continuous,
            [check = weakCheck.lock()](TakeSession& session) { (*check)(session); });
    };
    (*check)(*this);
}

std::optional<FocusTarget> TakeSession::baseline(const std::optional<FocusTarget>& focus, int take) const
{
    if (!landedIn_ || !focus)
        return focus;
    const auto& landed = *landedIn_;
    if (landed.through >= take && focus->pid == landed.target.pid && sameWindow(*focus, landed.target))
        return FocusTarget { focus->pid, focus->window, landed.target.title };
    return focus;
}

// --- Delivering ------------------------------------------------------------------------------------

std::string TakeSession::Obstacle::log() const
{
    switch (kind) {
    case Kind::noAccess:
        return "Accessibility is off for Velmot, so no key event can be posted";
    case Kind::focusMoved:
        return "focus moved since the key went down";
    case Kind::notEditable:
        return "no text field has focus";
    case Kind::secureInput:
        break;
    }
    return "secure input is on (" + holder + ")";
}

std::optional<TakeSession::Obstacle> TakeSession::obstacle(const Hurdles& hurdles)
{
    if (!hurdles.canPost)
        return Obstacle::noAccess();
    if (hurdles.secureHolder)
        return Obstacle::secureInput(*hurdles.secureHolder);
    if (!hurdles.sameFocus)
        return Obstacle::focusMoved();
    if (hurdles.checksEditability && hurdles.editability == FocusTarget::Editability::notEditable)
        return Obstacle::notEditable();
    return std::nullopt;
}

std::string_view TakeSession::styleName(RephraseStyle style)
{
    switch (style) {
    case RephraseStyle::email:
        return "As email";
    case RephraseStyle::shorter:
        return "Shorter";
    case RephraseStyle::rephrase:
        break;
    }
    return "Rephrase";
}

TakeSession::Delivery TakeSession::deliver(const std::string& text, const std::optional<FocusTarget>& focus,
    bool keepCopy, std::optional<RephraseStyle> rewrite)
{
    auto holder = SecureInput::holderName(platform_.session, platform_.workspace);
    if (!holder)
        health_.clear(std::string(kSecureInput));

    auto now = FocusTarget::current(platform_);
    bool code = false;
    bool lines = false;
    auto insertion = TextInjector::Insertion::type;
    bool checksEditability = true;
    if (!now) {
        lines = keepsLines(text, rewrite.has_value(), false);
    } else {
        auto app = platform_.workspace.app(now->pid);
        code = writesCode(app ? app->bundleId : std::nullopt);
        lines = keepsLines(text, rewrite.has_value(), code);
        insertion = injector_.insertion(now->pid, keepCopy, lines);
        // Electron and Chromium report no text role for their fields; a paste goes in regardless.
        if (insertion != TextInjector::Insertion::type && injector_.dropsTyping(now->pid))
            checksEditability = false;
    }

    Hurdles hurdles { platform_.permissions.canPostEvents(), holder, shouldType(focus, now), checksEditability };
    if (hurdles.canPost && !hurdles.secureHolder && hurdles.sameFocus && checksEditability)
        hurdles.editability = FocusTarget::focusedEditability(platform_);
    if (auto blocked = obstacle(hurdles)) {
        bool copied = recall_.copy(text, TranscriptRecall::Copy::recovery);
        stamp("  " + blocked->log() + " — nothing typed; "
            + (copied ? "the transcript is on the clipboard" : "copying it failed too"));
        switch (blocked->kind) {
        case Obstacle::Kind::secureInput:
            health_.report(std::string(kSecureInput), blocked->holder + " is blocking typing",
                blocked->holder + " is blocking Velmot’s typing",
                copied ? "Nothing was typed. The transcript is on the clipboard: press ⌘V."
                       : "Nothing was typed. Copy the last transcript from the Velmot menu.");
            return Delivery::blocked(blocked->holder, copied);
        case Obstacle::Kind::noAccess:
            return Delivery::noAccess(copied);
        case Obstacle::Kind::focusMoved:
            return Delivery::focusMoved(copied);
        case Obstacle::Kind::notEditable:
            break;
        }
        return Delivery::notEditable(copied);
    }

    uint32_t inputs = othersInputs();
    std::string out = text;
    if (!code) {
        std::optional<std::string> before = FocusTarget::textBeforeCaret(platform_);
        if (!before)
            before = typedBefore(lastTyped_, now, uptime(), inputs);
        out = spaced(text, before);
    }
    auto remember = [&] {
        if (!now) {
            lastTyped_.reset();
            return;
        }
        auto all = characters(out);
        std::string tail;
        for (size_t i = all.size() > 2 ? all.size() - 2 : 0; i < all.size(); ++i)
            tail += all[i];
        lastTyped_ = Typed { *now, tail, uptime(), inputs };
    };

    if (!now || insertion == TextInjector::Insertion::type) {
        bool typed = typeOut(TextInjector::typeable(out, false));
        // Secure input that came on while typing swallowed some of it.
        if (!typed || SecureInput::holderPID(platform_.session))
            return recover(text, "typing");
        remember();
        if (now)
            offerPasteTip(now->pid);
        if (keepCopy)
            recall_.copy(text, TranscriptRecall::Copy::plain);
        return Delivery::typed();
    }

    bool replaces = insertion == TextInjector::Insertion::replace;
    if (out.size() != text.size() && !typeOut(" "))
        return recover(text, "pasting");
    if (!injector_.paste(text, keepCopy, lines, replaces))
        return recover(text, "pasting");
    if (replaces && rewrite) {
        stamp("  pasted with its line breaks; the clipboard could not be put back, and holds it now");
        if (overlay_) {
            auto tip = std::string(styleName(*rewrite)) + " · pasted, clipboard replaced";
            overlay_->showWhenFree([tip] { return std::optional(State::tip(tip)); });
        }
    }
    remember();
    return Delivery::typed();
}

bool TakeSession::typeOut(std::string_view text)
{
    bool ok = true;
    // A chunk whose event cannot be made is skipped; the rest still goes out.
    for (const auto& chunk : TextInjector::chunks(text, TextInjector::kChunkLimit))
        if (!chunk.empty() && !injector_.typeChunk(chunk))
            ok = false;
    return ok;
}

TakeSession::Delivery TakeSession::recover(const std::string& text, std::string_view what)
{
    bool copied = recall_.copy(text, TranscriptRecall::Copy::recovery);
    stamp("  " + std::string(what) + " failed — "
        + (copied ? "the transcript is on the clipboard" : "copying it failed too"));
    return Delivery::failed(copied);
}

std::optional<std::string> TakeSession::asSpoken(const std::optional<RephraseFallback>& fallback, const Delivery& delivery)
{
    if (!fallback)
        return std::nullopt;
    if (delivery.kind == Delivery::Kind::typed)
        return "Typed as spoken · " + fallback->reason();
    if (delivery.copied)
        return "Copied as spoken · " + fallback->reason();
    return std::nullopt;
}

void TakeSession::sayAsSpoken(const std::optional<RephraseFallback>& fallback, const Delivery& delivery)
{
    auto line = asSpoken(fallback, delivery);
    if (line && overlay_)
        overlay_->showWhenFree([line = *line] { return std::optional(State::tip(line)); });
}

// --- Spacing, line breaks and tips -------------------------------------------------------------------

const std::set<std::string, std::less<>>& TakeSession::opening()
{
    static const std::set<std::string, std::less<>> marks = { "(", "[", "{", "<", "“", "‘", "«", "‹", "„", "‚", "¿", "¡" };
    return marks;
}

const std::set<std::string, std::less<>>& TakeSession::joining()
{
    static const std::set<std::string, std::less<>> marks
        = { "/", "-", "@", "_", "#", "~", "。", "、", "，", "！", "？", "：", "；" };
    return marks;
}

const std::set<std::string, std::less<>>& TakeSession::codeApps()
{
    static const std::set<std::string, std::less<>> apps = {
        "com.apple.terminal",
        "com.googlecode.iterm2",
        "com.mitchellh.ghostty",
        "dev.warp.warp-stable",
        "net.kovidgoyal.kitty",
        "org.alacritty",
        "com.github.wez.wezterm",
        "com.microsoft.vscode",
        "com.microsoft.vscodeinsiders",
        "com.todesktop.230313mzl4w4u92",
        "dev.zed.zed",
        "dev.zed.zed-preview",
        "com.apple.dt.xcode",
        "com.google.android.studio",
    };
    return apps;
}

bool TakeSession::writesCode(const std::optional<std::string>& bundleId)
{
    if (!bundleId)
        return false;
    auto lower = unicode::toUtf8(unicode::lowercased(unicode::fromUtf8(*bundleId)));
    return codeApps().contains(lower) || lower.starts_with("com.jetbrains.");
}

std::string TakeSession::spaced(std::string_view text, const std::optional<std::string>& before)
{
    std::string same(text);
    if (text.empty() || !before)
        return same;
    auto first = characters(text);
    if (first.empty() || !isLetterOrNumber(first.front()))
        return same;
    auto previous = characters(*before);
    if (previous.empty())
        return same;
    const std::string& last = previous.back();
    if (isWhitespace(last) || opening().contains(last) || joining().contains(last))
        return same;
    if (last == "\"" || last == "'") {
        if (previous.size() < 2)
            return same;
        const std::string& prior = previous[previous.size() - 2];
        if (isWhitespace(prior) || opening().contains(prior))
            return same;
    }
    return " " + same;
}

bool TakeSession::keepsLines(std::string_view text, bool rewritten, bool code)
{
    if (!rewritten || code)
        return false;
    auto units = unicode::fromUtf8(text);
    for (int32_t i = 0; i < units.length();) {
        UChar32 c = units.char32At(i);
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            return true;
        i += U16_LENGTH(c);
    }
    return false;
}

bool TakeSession::shouldType(const std::optional<FocusTarget>& from, const std::optional<FocusTarget>& to)
{
    if (!from || !to)
        return true;
    if (from->pid != to->pid)
        return false;
    if (from->window && to->window && *from->window != *to->window)
        return false;
    if (!from->title || !to->title)
        return true;
    return FocusTarget::settled(*from->title) == FocusTarget::settled(*to->title);
}

std::optional<std::string> TakeSession::typedBefore(const std::optional<Typed>& last,
    const std::optional<FocusTarget>& now, double uptime, uint32_t inputs)
{
    if (!last || !now)
        return std::nullopt;
    const auto& then = last->target;
    if (!(uptime - last->at < kTypedMemory) || inputs != last->inputs || now->pid != then.pid || !sameWindow(*now, then))
        return std::nullopt;
    if (now->title && then.title && FocusTarget::settled(*now->title) != FocusTarget::settled(*then.title))
        return std::nullopt;
    return last->tail;
}

uint32_t TakeSession::othersInputs() const
{
    using platform::Counted;
    const auto& keyboard = platform_.keyboard;
    uint32_t all = keyboard.eventCount(Counted::keyDown) + keyboard.eventCount(Counted::leftMouseDown)
        + keyboard.eventCount(Counted::rightMouseDown) + keyboard.eventCount(Counted::otherMouseDown);
    return all - injector_.posted();
}

bool TakeSession::showsPasteTip(bool dropsTyping, bool shownBefore) { return dropsTyping && !shownBefore; }

namespace {

bool pasteTipShown(platform::UserDefaults& defaults)
{
    auto value = defaults.get(TakeSession::kPasteShown);
    const bool* shown = value.get<bool>();
    return shown && *shown;
}

} // namespace

void TakeSession::offerPasteTip(platform::Pid pid)
{
    if (!showsPasteTip(injector_.dropsTyping(pid), pasteTipShown(platform_.defaults)))
        return;
    auto app = platform_.workspace.app(pid);
    bool named = app && app->localizedName && !app->localizedName->empty();
    owedTip_ = named ? *app->localizedName : "This app";
}

void TakeSession::showOwedTip()
{
    if (!owedTip_)
        return;
    std::string name = *std::exchange(owedTip_, std::nullopt);
    if (!overlay_)
        return;
    overlay_->showWhenFree([weak = Weak(self_), name]() -> std::optional<State> {
        auto self = weak.lock();
        if (!self)
            return std::nullopt;
        TakeSession& session = **self;
        if (pasteTipShown(session.platform_.defaults))
            return std::nullopt;
        session.platform_.defaults.set(kPasteShown, true);
        session.stamp("  typed into " + name + " key by key: showing the paste tip, once");
        return State::tip(name + " may drop typed letters · to paste instead, see Settings › Dictation");
    });
}

} // namespace velmot
