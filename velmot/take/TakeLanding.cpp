// A take's landing, in the order it runs: the transcribed text, the text pipeline, the rewrite,
// the wait for the keys, delivery with its spacing and tips, the landed take's pill and the log.
// Part of TakeSession; the take up to the hand-over is TakeSession.cpp.

#include "velmot/take/TakeSession.hpp"
#include "velmot/take/RephrasingText.hpp"

#include "velmot/input/SecureInput.hpp"
#include "velmot/input/TranscriptLog.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/take/TakeInternal.hpp"
#include "velmot/text/RephraseTrigger.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmot {

namespace {

// The health entry for blocked typing. A blocked delivery reports it, and the next delivery that
// finds no holder clears it.
constexpr std::string_view kSecureInput = "take.secureInput";

std::string_view rephraseLabel(RephraseStyle style)
{
    switch (style) {
    case RephraseStyle::email:
        return "As email…";
    case RephraseStyle::shorter:
        return "Shortening…";
    case RephraseStyle::rephrase:
        break;
    }
    return "Rephrasing…";
}

// The first user-perceived character of a text ("" for none).
std::string_view firstCharacter(std::string_view text)
{
    std::string_view first;
    // Returning false ends the walk after the first character, so a long text is not read through.
    unicode::eachCharacter(text, [&](size_t start, size_t end) {
        first = text.substr(start, end - start);
        return false;
    });
    return first;
}

// The last `count` user-perceived characters of a text (all of them when it holds fewer), in
// order, found in one walk that keeps no more than them.
std::vector<std::string_view> lastCharacters(std::string_view text, size_t count)
{
    // Used as a ring: character number n goes into slot n modulo count, overwriting the oldest.
    // The count must not be zero. The views point into the text, which has to outlive them.
    std::vector<std::string_view> last(count);
    size_t seen = 0;
    unicode::eachCharacter(text, [&](size_t start, size_t end) {
        last[seen++ % count] = text.substr(start, end - start);
        return true;
    });
    // Brings the oldest slot to the front, then drops the slots that were not filled. For “abc”
    // and a count of 2 the slots hold c, b; turning by 3 % 2 = 1 gives b, c. For “a” they hold a
    // and an empty view; turning by 1 and erasing one leaves just a.
    std::rotate(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(seen % count), last.end());
    last.erase(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(count - std::min(seen, count)));
    return last;
}

// A user-perceived character is judged by its first code point alone, so an e followed by a
// combining accent counts as the letter e. An empty one gives the sentinel, which is no code
// point.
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

bool blank(std::string_view text) { return unicode::trimmed(text, unicode::Spaces::whiteSpace).empty(); }

// Its heap given back: a long text is not held past its last use.
void release(std::string& text) { std::string().swap(text); }

// A window unknown on either side does not count as the same. shouldType is more lenient and lets
// an unknown window pass.
bool sameWindow(const FocusTarget& a, const FocusTarget& b) { return a.window && b.window && *a.window == *b.window; }

} // namespace

// --- The transcribed text ---------------------------------------------------------------------

void TakeSession::land(Heard heard, std::shared_ptr<Land> context, std::function<void()> finished)
{
    // Quitting abandoned the take: nothing to tell about it.
    if (quitting_.stop_requested()) {
        // The early exits of land call this themselves; the other paths hand it on to afterRewrite
        // or to the rewrite's callback. A new exit has to do one or the other, or the caller is
        // not told that the landing ended.
        finished();
        return;
    }
    if (heard.error) {
        say("transcription failed: " + *heard.error);
        if (context->reportable) {
            // Counts failed landings in a row, until one lands words. A transcription error raises
            // a problem at once, whatever the count.
            ++failureStreak_;
            landFailure(TakeFailure::transcriptionFailed(*heard.error), *context, true);
        } else {
            landQuietly(*context);
        }
        finished();
        return;
    }

    const Live& live = context->live;
    // Judged on the raw transcript, before it is moved away below. A take of nothing but fillers
    // is therefore not “nothing recognised”: it goes on with an empty text, which afterRewrite
    // handles.
    bool nothing = blank(heard.text);
    auto prepared = prepare(std::move(heard.text), live.stopPhrase, context->rephrase,
        [this, &live](std::string text) { return polish(std::move(text), live); });
    logLanded(prepared.spoken, heard.took);
    if (nothing) {
        if (context->reportable) {
            // The first empty take makes the streak 1 and shows only its pill; the second makes it
            // 2 and raises a problem as well. An empty take right after a transcription error also
            // reaches 2.
            ++failureStreak_;
            landFailure(TakeFailure::nothingRecognised(context->seconds), *context, failureStreak_ > 1);
        } else {
            landQuietly(*context);
        }
        finished();
        return;
    }

    // Saved before any rewrite or delivery is tried, and as spoken, so the words can be had again
    // whatever happens further on.
    if (context->live.recall)
        TranscriptRecall::save(prepared.spoken);
    release(prepared.spoken);
    failureStreak_ = 0;
    // A take whose microphone failed keeps its problem until a later take lands words.
    if (context->take != micFailedTake_)
        health_.clear(std::string(kTakeFailed));
    health_.clear(std::string(kTakeStandIn));

    // Kept so that afterRewrite can tell whether the rewrite changed anything.
    context->text = prepared.text;
    context->style = prepared.style;
    // An interruption covers the takes up to a number: with 7 stored, takes 5 to 7 are interrupted
    // and 8 is not. Such a take is going to the clipboard, so no time is spent on rewriting it.
    bool interrupted = interruptedThrough_ >= context->take;
    if (!prepared.style || !context->rephrase || prepared.text.empty() || interrupted) {
        afterRewrite(context, std::move(prepared.text), std::nullopt, std::move(finished));
        return;
    }
    // Only the newest take may use the pill. An older one is rewritten without showing it.
    if (generation_.isCurrent(context->take)) {
        bool escape = false;
        if (overlay_ && context->live.overlay) {
            escape = escape_.watch([weak = Weak(self_)] {
                auto self = weak.lock();
                if (!self)
                    return;
                // Pressing Escape does not drop the take. It ends the race with a fallback, and
                // the landing goes on from there. The race is looked up at the time of the key
                // press, since it does not exist yet when the watch is set.
                if (const auto& running = (*self)->rephraser_.running())
                    running->race->finish(RephraseFallback::cancelled());
            });
        }
        present(State::rephrasing(std::string(rephraseLabel(*prepared.style)), escape));
    }
    // The request is moved out here, so nothing after this may read context->rephrase. The text is
    // still held in the context.
    rephraser_.rewrite(prepared.text, *prepared.style, std::move(*context->rephrase),
        [weak = Weak(self_), context, finished = std::move(finished)](
            std::string final, std::optional<RephraseFallback> fallback) mutable {
            // The rewrite can outlast the session. Then nothing is delivered, but the caller still
            // learns that the landing is over.
            auto self = weak.lock();
            if (!self) {
                finished();
                return;
            }
            (*self)->escape_.stop();
            (*self)->afterRewrite(context, std::move(final), std::move(fallback), std::move(finished));
        });
}

void TakeSession::landFailure(const TakeFailure& failure, const Land& context, bool raiseProblem)
{
    // A newer take may already own the pill and the menu bar. A failure of an older one waits
    // until the overlay is free and is marked “Earlier take”.
    bool current = generation_.isCurrent(context.take);
    auto text = message(failure, context.device, micGranted(), std::nullopt);
    stamp("  ✗ " + failure.described() + " — " + text.title + ": " + text.body);
    auto line = pillLine(failure, context.device, micGranted());
    if (current)
        present(State::failed(line));
    else if (overlay_)
        overlay_->showWhenFree([line] { return std::optional(State::failed("Earlier take: " + line)); });
    if (raiseProblem)
        health_.report(std::string(kTakeFailed), text.title, text.title, text.body);
    if (current)
        resetMenuBar();
}

void TakeSession::landQuietly(const Land& context)
{
    // With a newer take under way, the overlay and the menu bar show that one's state, and hiding
    // or resetting them would disturb it.
    if (!generation_.isCurrent(context.take))
        return;
    hideOverlay();
    if (posted_)
        post(TakeStage::failed);
    resetMenuBar();
}

// --- Text pipeline ----------------------------------------------------------------------------

TakeSession::Prepared TakeSession::prepare(std::string transcript, const std::optional<std::string>& stopPhrase,
    const std::optional<RephraseRequest>& rephrase, const std::function<std::string(std::string)>& polish)
{
    std::string working = std::move(transcript);
    if (stopPhrase) {
        // The phrase is cut from the raw words, before cleaning or the vocabulary can change how
        // it is spelt. A setting that yields no usable phrase leaves the text as it is.
        if (auto phrase = StopPhrase::from(*stopPhrase))
            phrase->stripIn(working);
    }
    if (!rephrase) {
        std::string spoken = polish(std::move(working));
        // The elements of a braced list are evaluated from left to right, so the copy is made
        // before the move. Swapping the two fields would leave the text empty.
        return { spoken, std::nullopt, std::move(spoken) };
    }
    // Polishes a copy, because the trigger search below needs the unpolished words.
    std::string spoken = polish(working);
    // The trigger is looked for before the vocabulary can respell its words.
    if (auto match = RephraseTrigger::match(working, rephrase->settings.words)) {
        auto before = polish(match->text);
        // When nothing but the trigger was said, there is nothing to rewrite. The words then count
        // as ordinary speech and fall through to the last line, where the held modifier can still
        // ask for a rephrase.
        if (!blank(before))
            return { before, match->style, spoken };
    }
    return { spoken, rephrase->modifierHeld ? std::optional(RephraseStyle::rephrase) : std::nullopt, std::move(spoken) };
}

std::string TakeSession::polish(std::string text, const Live& live) const
{
    std::string out = std::move(text);
    // Fillers go first, so the corrector sees the words next to each other as they will be typed.
    if (!live.keepFillers)
        out = TextCleaner::removeFillers(std::move(out));
    if (vocabulary_.corrector)
        out = vocabulary_.corrector->correct(out);
    return out;
}

// --- The rewrite ------------------------------------------------------------------------------

void TakeSession::afterRewrite(std::shared_ptr<Land> context, std::string final,
    std::optional<RephraseFallback> fallback, std::function<void()> finished)
{
    // A text that came back unchanged, as after a fallback to the spoken words, does not count as
    // rewritten, and deliver then does not keep line breaks for it. The comparison has to come
    // before the release on the next line.
    context->rewritten = final != context->text ? context->style : std::nullopt;
    release(context->text);
    context->final = std::move(final);
    context->fallback = std::move(fallback);

    // Nothing is left to type. Marking it typed gives the take no obstacle to report, and
    // presentLanded looks at the empty text itself and posts the failed stage.
    if (context->final.empty()) {
        context->delivery = Delivery::typed();
        presentLanded(context, std::move(finished));
        return;
    }
    // Asked again because the interruption may have come during the rewrite. deliverNow asks a
    // third time, after the wait for the keys.
    if (interruptedThrough_ >= context->take) {
        copyInstead(*context);
        presentLanded(context, std::move(finished));
        return;
    }
    keyReleased([weak = Weak(self_), context, finished = std::move(finished)]() mutable {
        auto self = weak.lock();
        if (!self) {
            finished();
            return;
        }
        (*self)->deliverNow(context, std::move(finished));
    });
}

// --- Waiting for the keys ---------------------------------------------------------------------

bool TakeSession::KeyWait::keepWaiting(const Check& check)
{
    // Moves the start of the time limit along while recording goes on. If the poll at 10.0 saw a
    // recording and the one at 10.1 does not, the limit counts from 10.0, not from when the wait
    // began.
    if (wasRecording)
        reference = previousUptime;
    wasRecording = check.recording;
    previousUptime = check.uptime;
    // The flag may have several bits, and all of them must be down. A sticky key is not waited
    // for, and the time limit does not apply during a recording.
    bool down = (check.flags & check.keyFlag) == check.keyFlag;
    return down && !check.sticky && (check.recording || check.uptime - reference < kLimit);
}

void TakeSession::keyReleased(std::function<void()> done)
{
    auto wait = std::make_shared<KeyWait>(uptime());
    // The function refers to itself only weakly, since a strong reference would form a cycle and
    // never be freed. Between polls the pending timer holds the strong one. The first check runs
    // at once, so with the key already up the delivery starts within this call.
    auto check = std::make_shared<std::function<void(TakeSession&)>>();
    *check = [wait, done = std::move(done), weakCheck = std::weak_ptr(check)](TakeSession& session) {
        // Comes before the monitor is read below, as it may have gone while the timer ran. There
        // is no key left to wait for then, so the take goes on.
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

// Corrects the focus a take began with when an older take has since landed in the same window and
// may have changed its title. If take 4 settled while 6 was the newest, takes up to 6 are
// corrected; take 7 began later and keeps the focus it read itself.
std::optional<FocusTarget> TakeSession::baseline(const std::optional<FocusTarget>& focus, int take) const
{
    if (!landedIn_ || !focus)
        return focus;
    if (landedIn_->through < take)
        return focus;
    return rebased(*focus, landedIn_->target);
}

FocusTarget TakeSession::rebased(const FocusTarget& target, const FocusTarget& landed)
{
    // Only the title is replaced. For another process or window, or an unknown one, the target
    // stays as it was, so a real change of focus is still noticed.
    if (target.pid == landed.pid && sameWindow(target, landed))
        return FocusTarget { target.pid, target.window, landed.title };
    return target;
}

// --- Delivering -------------------------------------------------------------------------------

void TakeSession::deliverNow(std::shared_ptr<Land> context, std::function<void()> finished)
{
    if (interruptedThrough_ >= context->take) {
        copyInstead(*context);
        presentLanded(context, std::move(finished));
        return;
    }
    auto focus = baseline(context->focus, context->take);
    context->delivery = deliver(context->final, focus, context->live.clipboard, context->rewritten);
    LastTake::outcome() = context->delivery.outcome();
    // Typing by an older take may change a window title that newer takes compare against. The
    // title needs a moment to follow, so settleStale reads it after a delay, and finishing waits
    // for that too.
    bool stale = !generation_.isCurrent(context->take);
    if (stale && context->delivery.kind == Delivery::Kind::typed && context->focus) {
        later(kStaleSettle, platform::ClockKind::continuous,
            [context, finished = std::move(finished)](TakeSession& session) mutable {
                session.settleStale(context, std::move(finished));
            });
        return;
    }
    presentLanded(context, std::move(finished));
}

// The way out for an interrupted take: nothing is typed, and the message to the person depends on
// whether the copy succeeded.
void TakeSession::copyInstead(Land& context)
{
    bool copied = recall_.copy(context.final, TranscriptRecall::Copy::recovery);
    tellInterrupted(copied, context.live.recall);
    context.delivery = Delivery::interrupted(copied);
    LastTake::outcome() = context.delivery.outcome();
}

void TakeSession::tellInterrupted(bool copied, bool recall)
{
    auto text = interruptedMessage(copied, recall);
    BannerHold::Banner banner { text.title, text.body, std::nullopt, std::nullopt };
    // A held banner belongs to the holder from here on; posting it as well would show it twice.
    if (banners_ && banners_->wait(banner)) {
        stamp("notification held until the take's microphone closes: " + text.title);
        return;
    }
    if (postBanner_)
        postBanner_(banner);
}

TakeSession::Message TakeSession::interruptedMessage(bool copied, bool recall)
{
    constexpr std::string_view kOnClipboard
        = "It is on the clipboard for two minutes once you are back: press ⌘V where it belongs.";
    std::string body = "The Mac locked, went to sleep or Velmot restarted to update while you were dictating. ";
    if (copied && recall)
        body += std::string(kOnClipboard) + " After that, Copy Last Transcript in the Velmot menu has it.";
    else if (copied)
        body += kOnClipboard;
    else if (recall)
        body += "Copy Last Transcript in the Velmot menu has it.";
    else
        body += "It could not be kept.";
    return { "Velmot didn’t type your last take", body };
}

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

// The first hurdle in this order is the one reported. Missing permission leads, since no other
// state matters without it, and editability comes last because deliver asks for it only once the
// rest are clear.
std::optional<TakeSession::Obstacle> TakeSession::obstacle(const Hurdles& hurdles)
{
    if (!hurdles.canPost)
        return Obstacle::noAccess();
    if (hurdles.secureHolder)
        return Obstacle::secureInput(*hurdles.secureHolder);
    if (!hurdles.sameFocus)
        return Obstacle::focusMoved();
    // Only a definite “not editable” stops the take. An unknown answer lets it through.
    if (hurdles.checksEditability && hurdles.editability == FocusTarget::Editability::notEditable)
        return Obstacle::notEditable();
    return std::nullopt;
}

std::string_view rephrasingText(RephraseStyle style) { return rephraseLabel(style); }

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

    platform_.application.checkKeyboard();
    auto now = FocusTarget::current(platform_.focus());
    bool code = false;
    bool lines = false;
    auto insertion = TextInjector::Insertion::type;
    bool checksEditability = true;
    // With no known focus there is no app to ask about, so the text is typed key by key.
    // shouldType does not object to an unknown focus either.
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
    // Asked only when the answer can still decide something. Otherwise the field keeps its
    // default, and obstacle returns before reading it or ignores it.
    if (hurdles.canPost && !hurdles.secureHolder && hurdles.sameFocus && checksEditability)
        hurdles.editability = FocusTarget::focusedEditability(platform_.focus());
    if (auto blocked = obstacle(hurdles)) {
        // The copy is made for every kind of obstacle before the cases part, and each outcome
        // carries whether it worked.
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

    // Read before anything is typed and stored with the remembered tail. A key or click by the
    // person while the take goes out then makes the next count differ, and typedBefore does not
    // rely on the tail.
    uint32_t inputs = othersInputs();
    // The take goes out with a space in front where the text before it asks for one.
    std::string_view space;
    if (!code) {
        std::optional<std::string> before = FocusTarget::textBeforeCaret(platform_.focus());
        // Where the field does not tell its text, the end of the previous take stands in, provided
        // it went to the same place and nothing was entered since.
        if (!before)
            before = typedBefore(lastTyped_, now, uptime(), inputs);
        if (spacedAfter(text, before))
            space = " ";
    }
    auto remember = [&] {
        // Without a known target there is no telling later whether the next take lands in the same
        // place, so the old memory is dropped too.
        if (!now) {
            lastTyped_.reset();
            return;
        }
        // The last two characters of what went out, the space included.
        auto last = lastCharacters(text, 2);
        // Two characters are kept because spacedAfter looks at two to judge a quote. “I” typed
        // with a space in front leaves “ I”, while “Hi.” leaves “i.” and needs no space.
        std::string tail = last.size() < 2 ? std::string(space) : std::string();
        for (auto character : last)
            tail += character;
        lastTyped_ = Typed { *now, tail, uptime(), inputs };
    };

    if (!now || insertion == TextInjector::Insertion::type) {
        bool typed = typeOut(space, text);
        // Secure input that came on while typing swallowed some of it.
        if (!typed || SecureInput::holderPID(platform_.session))
            return recover(text, "typing");
        remember();
        // Only typing can earn the tip about dropped letters, so the paste path below does not
        // offer it.
        if (now)
            offerPasteTip(now->pid, insertion);
        if (TranscriptRecall::use(true, keepCopy) == TranscriptRecall::ClipboardUse::keep)
            recall_.copy(text, TranscriptRecall::Copy::plain);
        return Delivery::typed();
    }

    bool replaces = insertion == TextInjector::Insertion::replace;
    // The space is typed as a key, so the clipboard gets the text alone. If that fails, the paste
    // is not tried.
    if (!space.empty() && !typeOut(space, {}))
        return recover(text, "pasting");
    if (!injector_.paste(text, keepCopy, lines, replaces))
        return recover(text, "pasting");
    // The tip is for rewrites only, since it names the style. It waits for a free overlay so that
    // it does not replace the pill now showing.
    if (replaces && rewrite) {
        stamp("  pasted with its line breaks; the clipboard could not be put back, and holds it now");
        if (overlay_) {
            auto tip = replacedTip(*rewrite);
            overlay_->showWhenFree([tip] { return std::optional(State::tip(tip)); });
        }
    }
    remember();
    return Delivery::typed();
}

// One failed chunk makes the answer false although the others are already in the field. Callers
// then copy the whole text, not just the missing part.
bool TakeSession::typeOut(std::string_view lead, std::string_view text)
{
    bool ok = true;
    // A chunk whose event cannot be made is skipped; the rest still goes out.
    TextInjector::eachTypedChunk(lead, text, TextInjector::kChunkLimit, [&](std::u16string_view chunk) {
        if (!chunk.empty() && !injector_.typeChunk(chunk))
            ok = false;
    });
    return ok;
}

TakeSession::Delivery TakeSession::recover(const std::string& text, std::string_view what)
{
    bool copied = recall_.copy(text, TranscriptRecall::Copy::recovery);
    stamp("  " + std::string(what) + " failed — "
        + (copied ? "the transcript is on the clipboard" : "copying it failed too"));
    return Delivery::failed(copied);
}

// --- Spacing, line breaks and tips ------------------------------------------------------------

const std::set<std::string, std::less<>>& TakeSession::opening()
{
    // After these a word follows without a space: “(” and “word” give “(word”.
    static const std::set<std::string, std::less<>> marks = { "(", "[", "{", "<", "“", "‘", "«", "‹", "„", "‚", "¿", "¡" };
    return marks;
}

const std::set<std::string, std::less<>>& TakeSession::joining()
{
    // These join what stands around them: “src/” and “main” stay “src/main”. The full-width marks
    // bring their own spacing.
    static const std::set<std::string, std::less<>> marks
        = { "/", "-", "@", "_", "#", "~", "。", "、", "，", "！", "？", "：", "；" };
    return marks;
}

const std::set<std::string, std::less<>>& TakeSession::codeApps()
{
    // Entries must be lowercase, because writesCode lowers the bundle id before looking it up. One
    // with a capital would never match.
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
    // The closing dot of the prefix matters: it takes in that maker's apps and not an id that
    // merely starts with the same letters.
    return codeApps().contains(lower) || lower.starts_with("com.jetbrains.");
}

std::string TakeSession::spaced(std::string_view text, const std::optional<std::string>& before)
{
    return spacedAfter(text, before) ? " " + std::string(text) : std::string(text);
}

// Decides on the space in front of a take. “Next” after “done.” gets one, since a full stop
// neither opens nor joins. A take that starts with punctuation gets none, and neither does one at
// the very start of a field or after text that cannot be read.
bool TakeSession::spacedAfter(std::string_view text, const std::optional<std::string>& before)
{
    if (text.empty() || !before)
        return false;
    auto first = firstCharacter(text);
    if (first.empty() || !isLetterOrNumber(first))
        return false;
    auto previous = lastCharacters(*before, 2);
    if (previous.empty())
        return false;
    auto last = previous.back();
    if (isWhitespace(last) || opening().contains(last) || joining().contains(last))
        return false;
    // A straight quote looks the same opening and closing, so the character before it decides. In
    // say "hi" the i makes it a closing quote, and a space follows. In say " the blank makes it an
    // opening one, and none does. A quote with nothing before it counts as opening.
    if (last == "\"" || last == "'") {
        if (previous.size() < 2)
            return false;
        auto prior = previous.front();
        if (isWhitespace(prior) || opening().contains(prior))
            return false;
    }
    return true;
}

bool TakeSession::keepsLines(std::string_view text, bool rewritten, bool code)
{
    if (!rewritten || code)
        return false;
    auto units = unicode::fromUtf8(text);
    for (int32_t i = 0; i < units.length();) {
        UChar32 c = units.char32At(i);
        // Covers line feed, vertical tab, form feed and carriage return, then next line and the
        // Unicode line and paragraph separators.
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            return true;
        // A character outside the basic plane takes two UTF-16 units, and stepping by one would
        // land inside it.
        i += U16_LENGTH(c);
    }
    return false;
}

// Only a known difference stops the typing: another process, another window, or another title in
// the same window, as when a browser tab changes. Whatever is unknown on either side passes, apart
// from the process, which a known focus always has.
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
    // Stricter than shouldType, because a wrong guess puts a stray space in the text. The memory
    // must be recent, the input count must be unchanged, and both windows must be known and equal.
    if (!(uptime - last->at < kTypedMemory) || inputs != last->inputs || now->pid != then.pid || !sameWindow(*now, then))
        return std::nullopt;
    if (now->title && then.title && FocusTarget::settled(*now->title) != FocusTarget::settled(*then.title))
        return std::nullopt;
    return last->tail;
}

uint32_t TakeSession::othersInputs() const { return othersInputs(platform_.keyboard, injector_.posted()); }

uint32_t TakeSession::othersInputs(const platform::Keyboard& session, uint32_t posted)
{
    using platform::Counted;
    // Counts presses only, not releases or movement. The total serves for comparison with an
    // earlier one, so the unsigned sum may wrap round.
    uint32_t all = session.eventCount(Counted::keyDown) + session.eventCount(Counted::leftMouseDown)
        + session.eventCount(Counted::rightMouseDown) + session.eventCount(Counted::otherMouseDown);
    return othersInputs(all, posted);
}

bool TakeSession::showsPasteTip(bool dropsTyping, bool shownBefore) { return dropsTyping && !shownBefore; }

std::string TakeSession::pasteTip(std::string_view app)
{
    return std::string(app) + " may drop typed letters · to paste instead, see Settings › Dictation";
}

std::string TakeSession::replacedTip(RephraseStyle style)
{
    return std::string(styleName(style)) + " · pasted, clipboard replaced";
}

namespace {

bool pasteTipShown(platform::UserDefaults& defaults)
{
    // A value that is missing or not a boolean counts as not shown, so the tip appears at most
    // once more.
    auto value = defaults.get(TakeSession::kPasteShown);
    const bool* shown = value.get<bool>();
    return shown && *shown;
}

} // namespace

std::optional<TakeSession::State> TakeSession::pasteTipState(platform::UserDefaults& defaults, std::string_view app)
{
    if (pasteTipShown(defaults))
        return std::nullopt;
    // Marked as shown at the moment the tip is made, so call this only when it is about to appear.
    // A second call returns nothing.
    defaults.set(kPasteShown, true);
    return State::tip(pasteTip(app));
}

bool TakeSession::owesPasteTip(const Delivery& delivery, TextInjector::Insertion insertion, bool dropsTyping, bool shownBefore)
{
    return delivery.kind == Delivery::Kind::typed && insertion == TextInjector::Insertion::type
        && showsPasteTip(dropsTyping, shownBefore);
}

void TakeSession::offerPasteTip(platform::Pid pid, TextInjector::Insertion insertion)
{
    // The tip is only noted here. It is shown by showOwedTip once the take's own pill has had its
    // turn, and is marked as shown no earlier than that.
    if (!owesPasteTip(Delivery::typed(), insertion, injector_.dropsTyping(pid), pasteTipShown(platform_.defaults)))
        return;
    auto app = platform_.workspace.app(pid);
    bool named = app && app->localizedName && !app->localizedName->empty();
    owedTip_ = named ? *app->localizedName : "This app";
}

// --- Presenting the landed take ---------------------------------------------------------------

// An older take typed after a newer one began may have changed the window's title (an unsaved
// mark): newer takes compare against where it landed.
void TakeSession::settleStale(std::shared_ptr<Land> context, std::function<void()> finished)
{
    auto now = FocusTarget::current(platform_.focus());
    // The caller makes sure that the take has a focus, so it can be read without a check.
    const auto& began = *context->focus;
    // The new title is kept only if the person is still in the window where the take began.
    // Storing the newest take's number limits the correction to takes begun by now.
    if (now && now->pid == began.pid && now->window && began.window && *now->window == *began.window)
        landedIn_ = LandedIn { *now, generation_.current };
    presentLanded(context, std::move(finished));
}

void TakeSession::presentLanded(std::shared_ptr<Land> context, std::function<void()> finished)
{
    if (generation_.isCurrent(context->take)) {
        resetMenuBar();
        // A typed delivery has no pill of its own. Its overlay is just hidden, and the stage tells
        // an empty take from one that put words in.
        if (auto pill = context->delivery.pill()) {
            present(*pill);
        } else {
            if (!context->final.empty())
                announce("Typed");
            hideOverlay();
            post(context->final.empty() ? TakeStage::failed : TakeStage::typed);
        }
    } else if (overlay_ && context->delivery.reason()) {
        // The line may wait behind a newer take's pill. An unchanged count at that time means that
        // nothing has replaced the clipboard since, so the hint to press ⌘V still holds.
        auto noted = platform_.pasteboards.general().changeCount();
        auto delivery = context->delivery;
        overlay_->showWhenFree([this, weak = Weak(self_), noted, delivery]() -> std::optional<State> {
            if (weak.expired())
                return std::nullopt;
            return earlierLine(delivery, platform_.pasteboards.general().changeCount() == noted);
        });
    }
    sayAsSpoken(context->fallback, context->delivery);
    showOwedTip();
    finished();
}

std::optional<std::string> TakeSession::Delivery::reason() const
{
    switch (kind) {
    case Kind::blocked:
        return holder + " is blocking typing";
    case Kind::focusMoved:
        return "Focus moved";
    case Kind::failed:
        return "Couldn’t type";
    case Kind::notEditable:
        return "No text field";
    case Kind::noAccess:
        return "Accessibility is off for Velmot";
    case Kind::interrupted:
        return "Take interrupted";
    case Kind::typed:
        break;
    }
    return std::nullopt;
}

std::optional<TakeSession::State> TakeSession::Delivery::pill() const
{
    auto why = reason();
    if (!why)
        return std::nullopt;
    // The same obstacle reads as ready or as failed depending on the copy: “Focus moved · copied,
    // ⌘V” with one, “Focus moved · nothing typed” without.
    if (copied)
        return State::ready(*why + " · copied, ⌘V");
    return State::failed(*why + " · nothing typed");
}

// A copy is named only when it was made; otherwise the row reads "Last transcript".
std::optional<TakeOutcome> TakeSession::Delivery::outcome() const
{
    if (kind == Kind::typed)
        return TakeOutcome::typed();
    if (!copied)
        return std::nullopt;
    switch (kind) {
    case Kind::blocked:
        return TakeOutcome::copiedBlocked(holder);
    case Kind::focusMoved:
        return TakeOutcome::copiedFocusMoved();
    case Kind::notEditable:
        return TakeOutcome::copiedNotEditable();
    case Kind::typed:
    case Kind::failed:
    case Kind::noAccess:
    case Kind::interrupted:
        // These have no wording of their own for the menu. An interrupted take that was copied,
        // for example, is listed as copiedFailed.
        break;
    }
    return TakeOutcome::copiedFailed();
}

std::optional<TakeSession::State> TakeSession::earlierLine(const Delivery& delivery, bool stillOnClipboard)
{
    auto why = delivery.reason();
    if (!why)
        return std::nullopt;
    // A copy that has since been overwritten no longer helps, so the line then falls back to
    // “nothing typed”.
    if (delivery.copied && stillOnClipboard)
        return State::ready("Earlier take: " + *why + " · copied, ⌘V");
    return State::failed("Earlier take: " + *why + " · nothing typed");
}

std::optional<std::string> TakeSession::asSpoken(const std::optional<RephraseFallback>& fallback, const Delivery& delivery)
{
    if (!fallback)
        return std::nullopt;
    if (delivery.kind == Delivery::Kind::typed)
        return "Typed as spoken · " + fallback->reason();
    // With neither typing nor a copy there is no result to describe as spoken, and the pill
    // already names the obstacle.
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

void TakeSession::showOwedTip()
{
    if (!owedTip_)
        return;
    // Taken out before the overlay is checked, so an old name does not linger for a later take.
    // Without an overlay the tip is dropped but not marked as shown, and a later take can still
    // earn it.
    std::string name = *std::exchange(owedTip_, std::nullopt);
    if (!overlay_)
        return;
    overlay_->showWhenFree([weak = Weak(self_), name]() -> std::optional<State> {
        auto self = weak.lock();
        if (!self)
            return std::nullopt;
        TakeSession& session = **self;
        // Made inside the callback, since this is what marks the tip as shown. Made earlier, it
        // would be used up even if the overlay never came free.
        auto tip = pasteTipState(session.platform_.defaults, name);
        if (tip)
            session.stamp("  typed into " + name + " key by key: showing the paste tip, once");
        return tip;
    });
}

// --- The log ----------------------------------------------------------------------------------

void TakeSession::logLanded(std::string_view text, double took)
{
    // The ordinary log gets the time and the number of characters, not the words. The words are
    // written only when the option for it is on, and to a log of their own.
    say(fmt::format("→ {:.2f}s · {} chars", took, unicode::characterCount(text)));
    if (options_.logTranscripts)
        TranscriptLog::append(text, took, platform_.clock.wallNow(), TranscriptLog::url());
}

} // namespace velmot
