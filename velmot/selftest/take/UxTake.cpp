// The UX-take section: its heading and order, and the checks of the overlay's pill and timing.

#include "velmot/selftest/take/UxTake.hpp"

#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/models/StreamingPreview.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/selftest/kit/QtForChecks.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/take/PillLines.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/view/OverlayPill.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

#include <fmt/format.h>

namespace velmot {

void SelfTest::uxTake(Checks& checks) { uxtake::section(checks); }

namespace uxtake {

namespace {

using ui::OverlayModel;
using ui::RecordingOverlay;
using Rect = platform::Rect;

// Takes an origin and a size, not two corners: rect(700, 40, 2, 18) covers x 700 to 702 and y 40
// to 58.
Rect rect(double x, double y, double width, double height) { return { { x, y }, { width, height } }; }

// Strict overlap with area, as rectangles in the screen space intersect.
bool overlaps(const Rect& a, const Rect& b)
{
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Edges may coincide, so a pill flush with the screen's side, such as x 840 to 1440 on the laptop,
// still counts as inside.
bool inside(const Rect& inner, const Rect& outer)
{
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX()
        && inner.maxY() <= outer.maxY();
}

std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> out;
    std::istringstream in { std::string(text) };
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// Puts origin, side and lead into one string, so a single expect compares them together and a
// mismatch shows all three. An absent lead prints as nil, which keeps it apart from a lead of 0.
std::string placed(const RecordingOverlay::Placement& p)
{
    return fmt::format("Placement(origin: ({}, {}), hangsFromTop: {}, lead: {})", figure(p.origin.x),
        figure(p.origin.y), p.hangsFromTop, p.lead ? "Optional(" + figure(*p.lead) + ")" : "nil");
}

std::string described(const TakeOutcome& outcome)
{
    // std::visit needs an overload for each alternative of kind, so a new outcome will not compile
    // until it is named here.
    struct Name {
        std::string operator()(const TakeOutcome::CopiedBlocked& blocked) const
        {
            return "copiedBlocked(app: \"" + blocked.app + "\")";
        }
        std::string operator()(const TakeOutcome::Typed&) const { return "typed"; }
        std::string operator()(const TakeOutcome::CopiedFocusMoved&) const { return "copiedFocusMoved"; }
        std::string operator()(const TakeOutcome::CopiedFailed&) const { return "copiedFailed"; }
        std::string operator()(const TakeOutcome::CopiedNotEditable&) const { return "copiedNotEditable"; }
    };
    return std::visit(Name {}, outcome.kind);
}

std::optional<std::string> stageName(std::optional<TakeStage> stage)
{
    if (!stage)
        return std::nullopt;
    return std::string(rawValue(*stage));
}

// Unwraps the duration to a plain double and keeps an absent one absent: for lingers() that means
// the pill has no time limit of its own.
std::optional<double> seconds(std::optional<platform::Seconds> value)
{
    if (!value)
        return std::nullopt;
    return value->count();
}

} // namespace

void holds(Checks& checks, bool held, std::string_view label) { checks.expect(held, true, label); }

std::string figure(double value) { return printed::floating(value); }

// Joins the pill's two lines, for example “Hi | Waiting for the speech model…”. The separator is
// added only when the main line has text, so a missing or empty main leaves the helper alone, and
// two missing lines give an empty string.
std::string joinedLines(const State& state, std::string_view preview, const std::optional<std::string>& hint,
    std::optional<double> downloaded, const std::optional<std::string>& connecting)
{
    auto lines = state.lines(preview, hint, downloaded, connecting);
    std::string out = lines.main.value_or("");
    if (lines.helper)
        out += (out.empty() ? "" : " | ") + *lines.helper;
    return out;
}

void section(Checks& checks, const Rules& rules)
{
    // A machine of the section's own, on the caller's HOME: its pasteboards, apps, defaults and
    // keyboard live in memory and go with it.
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    platform::sim::SimEnvironment env(options);
    // One simulated machine serves all the calls below, so what one changes on it the next one
    // meets. timedTake therefore measures from the uptime at its own start and puts the built-in
    // devices back when it ends.
    Context context { checks, rules, env };

    checks.out() << "\nUX · take\n";
    previewTrimming(context);
    shortHolds(context);
    focusLock(context);
    clipboardPlan(context);
    pillPlacement(context);
    vocabularyReload(context);
    liveSettings(context);
    takeCopy(context);
    failureStreak(context);
    pillTiming(context);
    pillWrap(context);
    takeStages(context);
    handsFreeHint(context);
    editableTarget(context);
    pasteInsertion(context);
    caretSpacing(context);
    fillersInTwoLanguages(context);
    channelMix(context);
    deliveryChecks(context);
    landingOrder(context);
    graphemeChunks(context);
    focusTitles(context);
    noticeRouting(context);
    pasteTipOnce(context);
    pillDelay(context);
    previewWindow(context);
    nothingIntoTheMic(context);
    mixedFillers(context);
    spacingWithoutAccessibility(context);
    headsetConnecting(context);
    startCue(context);
    levelGate(context);
    abandonedMic(context);
    modelFirst(context);
    wavBytes(context);
}

void previewTrimming(Context& c)
{
    auto& checks = c.checks;
    checks.heading("RecordingOverlay.trimPreview");
    const std::string hypothesis = "one two three four five six seven eight nine ten";
    // At ten points a character, a line of 100 points holds ten. Characters are counted, not
    // bytes, since the ellipsis and the curly apostrophe take three bytes each in UTF-8.
    auto tenPerCharacter
        = [](std::string_view text) { return static_cast<double>(unicode::characterCount(text)) * 10; };
    auto trim = [&](std::string_view text) { return RecordingOverlay::trimPreview(text, 100, 2, tenPerCharacter); };

    // “… eight” is 70 points and “nine ten” 80, so two lines hold them. With “seven” kept as well,
    // the lines would be “… seven”, “eight nine” and “ten”, one too many.
    auto t = trim(hypothesis);
    checks.expect(t, "… eight nine ten", "a long hypothesis keeps its newest words, behind an ellipsis");
    checks.expect(t.ends_with("ten"), true, "the newest word is always visible");
    auto shown = words(t);
    auto spoken = words(hypothesis);
    // The first word is skipped because it is the ellipsis, which is not in the hypothesis.
    // std::min keeps the start within range when the trimmed text has no words.
    bool whole = std::all_of(shown.begin() + std::min<size_t>(1, shown.size()), shown.end(),
        [&](const std::string& word) { return std::find(spoken.begin(), spoken.end(), word) != spoken.end(); });
    checks.expect(whole, true, "and never cut mid-word");
    checks.expect(pill::lines(t, 100, tenPerCharacter), 2, "it fills the two lines it has");
    // Eleven characters are 110 points, over one line but within two, so fitting is judged on the
    // wrapped text.
    checks.expect(trim("hello world"), "hello world", "what fits is left whole, with no ellipsis");
    checks.expect(trim(""), "", "nothing is nothing");
    checks.expect(trim("Let’s"), "Let’s", "one word is one word");

    OverlayModel first(c.env.textMeasure());
    first.setPreview("Let’s");
    double w = first.previewTextWidth.get();
    checks.expect(w < 80, true, "the first word is set at its own width, not the full pill (" + figure(w) + " pt)");

    OverlayModel longOne(c.env.textMeasure());
    std::string many;
    for (int i = 0; i < 30; ++i)
        many += "dictation goes on ";
    longOne.setPreview(many);
    checks.expect(longOne.previewTextWidth.get(), 420.0, "a long one stops at the pill's measure");
    auto inFont = [&](std::string_view text) { return longOne.measure(text, OverlayModel::previewFont); };
    checks.expect(longOne.preview.get(), RecordingOverlay::trimPreview(many, pill::kPreviewWidth, pill::kPreviewLines, inFont),
        "and keeps the newest words that fill its two lines of 416 points");
}

// Screen y grows upwards, so a pill that hangs under the caret has the smaller y. The second
// screen starts below the first one's origin, which brings negative y into the checks.
void pillPlacement(Context& c)
{
    auto& checks = c.checks;
    checks.heading("RecordingOverlay.placement");
    const Rect laptop = rect(0, 0, 1440, 875);
    const Rect ultrawide = rect(1440, -300, 5120, 2135);
    const std::vector<Rect> screens { laptop, ultrawide };
    auto at = [&](std::optional<Rect> caret, std::optional<Rect> window = std::nullopt) {
        return RecordingOverlay::placement(FocusTarget::Anchors { caret, window }, screens, laptop);
    };
    // The visible body sits 26 points above the placement's origin and is 80 high, what remains of
    // a 132-point stage after 26 points at top and bottom. The full 600 width is kept, so the
    // sideways checks are on the strict side.
    auto pill = [](const RecordingOverlay::Placement& p) { return rect(p.origin.x, p.origin.y + 26, 600, 80); };

    // The body covers y 388 + 26 = 414 to 494, which leaves 6 points below the caret's lower edge
    // at 500. The origin lies 42 points left of the caret, 700 − 42 = 658, so that the bars rather
    // than the pill's edge stand under it.
    checks.expect(placed(at(rect(700, 500, 2, 18))), placed({ { 658, 388 }, true, 26 }),
        "mid-screen: the bars under the caret, its top 6 pt under the line");
    // Hanging below would put the body from 34 down to −46, under the screen's bottom at 0, so it
    // has to go above.
    const Rect low = rect(700, 40, 2, 18);
    checks.expect(at(low).hangsFromTop, false, "near the bottom it flips above the line");
    checks.expect(!overlaps(pill(at(low)), low), true, "and still clears the caret line");
    checks.expect(at(rect(700, 850, 2, 18)).hangsFromTop, true, "near the top it stays below");

    for (const Rect& caret : { rect(700, 500, 2, 18), low, rect(700, 850, 2, 18) }) {
        auto y = std::to_string(static_cast<int>(caret.minY()));
        checks.expect(!overlaps(pill(at(caret)), caret), true, "never over the caret line at y " + y);
        checks.expect(inside(pill(at(caret)), laptop), true, "and on the caret's screen at y " + y);
    }

    // 10 − 42 would be −32, so the origin is held at the screen's left edge.
    checks.expect(at(rect(10, 500, 2, 18)).origin.x, 0.0, "at the left edge it slides on");
    // 1430 − 42 is 1388, and 600 more would run past 1440; the origin is pulled back to 1440 − 600
    // = 840.
    checks.expect(at(rect(1430, 500, 2, 18)).origin.x, 840.0, "at the right edge too");
    const Rect far = rect(4000, 1000, 2, 20);
    checks.expect(inside(pill(at(far)), ultrawide), true, "a caret on the ultrawide puts the pill there");
    checks.expect(at(far).origin.x, 3958.0, "its bars under that caret");
    // The ultrawide's bottom is at −300. A body hung below this line would reach from −286 to
    // −366, so it has to go above.
    const Rect below = rect(4000, -280, 2, 20);
    checks.expect(at(below).hangsFromTop, false, "its bottom flips too, below the laptop's origin");
    checks.expect(!overlaps(pill(at(below)), below), true, "clear of the line there as well");
    // The ultrawide's middle is 1440 + 2560 = 4000, so the origin is at x 3700 and, 6 above the
    // bottom, y −294. Without a caret the bars have nothing to line up with, and lead is absent.
    checks.expect(placed(at(std::nullopt, rect(3000, 200, 1200, 800))),
        placed({ { ultrawide.midX() - 300, ultrawide.minY() + 6 }, false, std::nullopt }),
        "no caret: bottom centre of the screen holding the focused window, not the main one");
    checks.expect(placed(at(std::nullopt)), placed({ { laptop.midX() - 300, 6 }, false, std::nullopt }),
        "nothing known: bottom centre of the main screen");
    checks.expect(at(rect(-9000, -9000, 2, 18)).origin.x, laptop.midX() - 300, "a caret on no screen is not believed");
}

void pillTiming(Context& c)
{
    auto& checks = c.checks;
    checks.heading("RecordingOverlay.State.lingers");
    checks.expect(seconds(State::ready("Focus moved · copied, ⌘V").lingers()), std::optional(4.0),
        "“Focus moved · copied, ⌘V” stays four seconds");
    checks.expect(
        seconds(State::ready("Copied 42 characters · ⌘V").lingers()), std::optional(4.0), "as does every copy");
    checks.expect(
        seconds(State::failed("Couldn’t type · nothing typed").lingers()), std::optional(3.0), "a failure three");
    checks.expect(seconds(State::notice("Copied 42 characters").lingers()), std::optional(2.5),
        "a notice outside a take two and a half");
    // These four belong to a take still under way, so lingers gives no time and the next state has
    // to replace them.
    for (const auto& state : { State::recording("Fn"), State::handsFree("Fn", std::nullopt), State::transcribing(),
             State::waitingForModel() })
        checks.expect(
            seconds(state.lingers()), std::optional<double>(), state.description() + " lasts until the take moves on");

    checks.heading("RecordingOverlay.State.spoken");
    checks.expect(State::recording("Fn").label(std::nullopt), std::optional<std::string>("Listening"),
        "the pill's label is only “Listening” while the mic is open");
    // This state carries a stop phrase, so its label is tested for leaving the phrase out.
    // value_or turns a missing label into a failed check instead of a bad access.
    auto s = State::handsFree("Right Option", "over and out").label(std::nullopt).value_or("");
    checks.expect(s, "Hands-free", "and only “Hands-free” once it locks");
    checks.expect(
        s.find("over and out") != std::string::npos, false, "never the stop phrase, which the mic would hear");
    checks.expect(State::waitingForModel().label(std::nullopt),
        std::optional<std::string>("Waiting for the speech model…"), "waiting for the model says so");
    checks.expect(State::failed("Only silence from Jabra · nothing typed").label(std::nullopt),
        std::optional<std::string>("Only silence from Jabra. nothing typed"),
        "a failure is read out once the mic is closed");
}

void pillWrap(Context& c)
{
    auto& checks = c.checks;
    checks.heading("OverlayModel.wrapWidth");
    const std::string longFailure = "Couldn’t open External Microphone (USB Audio CODEC Device) · nothing typed";
    // The deterministic measure sets 7 points a character in the preview font.
    OverlayModel model(c.env.textMeasure());
    checks.expect(model.wrapWidth("Listening"), 65.0, "a short line is set at its own width");
    checks.expect(model.wrapWidth(longFailure), 420.0, "a long failure stops at the preview’s measure");

    double w = model.wrapWidth(longFailure);
    // The text gets 4 points less than the width, 416 of the 420. At 74 characters the failure
    // needs 518 points, more than one line holds and less than two.
    int n = pill::lines(
        longFailure, w - 4, [&](std::string_view text) { return model.measure(text, OverlayModel::previewFont); });
    checks.expect(w <= 420, true, "set in the pill’s font it fits the panel (" + figure(w) + " pt)");
    checks.expect(n, 2, "and wraps to two lines rather than running off both ends");

    // The widest pill: hands-free (meter glyph, rule and lock) with a full line, as the pill lays it out.
    QtForChecks qt;
    ui::ViewEnvironment environment(c.env.platform().workspace);
    OverlayModel widest(c.env.textMeasure());
    widest.state.set(State::handsFree("Fn", std::nullopt));
    // Eighty characters at 7 points are 560, past the 416 of the measure, so the text takes all
    // the width it can get.
    widest.connecting.set(std::string(80, 'M'));
    ui::OverlayPill pill(widest, environment, c.env.runLoop());
    auto capsule = pill.layout().capsule;
    // The panel is 600 × 132 points, and the capsule keeps 26 points of it for its shadow.
    constexpr double room = 26;
    constexpr double stageWidth = 600;
    constexpr double stageHeight = 132;
    // With these figures the capsule has to lie within x 26 to 574 and y 26 to 106, a room of 548
    // by 80 points.
    holds(checks,
        capsule.left() >= room && capsule.right() <= stageWidth - room && capsule.top() >= room
            && capsule.bottom() <= stageHeight - room,
        "the widest pill — glyph, rule, lock and a full line — fits inside the stage, its shadow's room kept");
}

void takeStages(Context& c)
{
    auto& checks = c.checks;
    using Delivery = TakeSession::Delivery;
    checks.heading("TakeStage sequence");
    // Gives the stage a delivery ends in. Typed is the answer both when the delivery shows no pill
    // and when its pill's state stands for no stage, so copied and failed can come only from the
    // pill.
    auto ending = [](const Delivery& delivery) -> std::optional<std::string> {
        auto pill = delivery.pill();
        if (!pill)
            return std::string(rawValue(TakeStage::typed));
        return stageName(TakeSession::stage(*pill)).value_or(std::string(rawValue(TakeStage::typed)));
    };
    using Stages = std::vector<std::optional<std::string>>;
    auto name = [](TakeStage stage) { return std::optional(std::string(rawValue(stage))); };
    checks.expect(Stages { name(TakeStage::listening), name(TakeStage::transcribing), ending(Delivery::typed()) },
        Stages { name(TakeStage::listening), name(TakeStage::transcribing), name(TakeStage::typed) },
        "a typed take: listening, transcribing, typed");
    // The flag handed to a Delivery says whether the transcript was copied: focusMoved(true) ends
    // as copied, failed(false) as failed.
    checks.expect(
        Stages { name(TakeStage::listening), name(TakeStage::waitingForModel), ending(Delivery::focusMoved(true)) },
        Stages { name(TakeStage::listening), name(TakeStage::waitingForModel), name(TakeStage::copied) },
        "a first-run take waits for the model, then lands");
    checks.expect(stageName(TakeSession::stage(State::handsFree("Fn", std::nullopt))), name(TakeStage::listening),
        "hands-free is still listening");
    checks.expect(
        ending(Delivery::blocked("Terminal", true)), name(TakeStage::copied), "secure input with a copy: copied");
    checks.expect(ending(Delivery::failed(false)), name(TakeStage::failed), "nothing copied either: failed");
    checks.expect(ending(Delivery::notEditable(true)), name(TakeStage::copied), "no text field: copied");
    checks.expect(stageName(TakeSession::stage(State::failed("Couldn’t type · nothing typed"))),
        name(TakeStage::failed), "a failed take ends failed");
    checks.expect(stageName(TakeSession::stage(State::notice("Copied 42 characters"))), std::optional<std::string>(),
        "a notice is not a take");
    checks.expect(stageName(TakeSession::stage(State::hidden())), std::optional<std::string>(), "nor is hiding");

    checks.heading("TakeSession.Delivery");
    auto outcome = [](const Delivery& delivery) {
        auto left = delivery.outcome();
        return left ? described(*left) : std::string("no outcome");
    };
    checks.expect(outcome(Delivery::typed()), described(TakeOutcome::typed()), "the menu’s last take: typed");
    checks.expect(outcome(Delivery::blocked("1Password", true)), described(TakeOutcome::copiedBlocked("1Password")),
        "blocked, by whom");
    checks.expect(outcome(Delivery::focusMoved(true)), described(TakeOutcome::copiedFocusMoved()), "focus moved");
    checks.expect(outcome(Delivery::failed(true)), described(TakeOutcome::copiedFailed()), "typing failed");
    checks.expect(
        outcome(Delivery::notEditable(true)), described(TakeOutcome::copiedNotEditable()), "no text field had focus");
    auto pill = [](const Delivery& delivery) {
        auto state = delivery.pill();
        return state ? std::optional(state->description()) : std::nullopt;
    };
    checks.expect(pill(Delivery::notEditable(true)),
        std::optional(State::ready("No text field · copied, ⌘V").description()),
        "a target that takes no text gets the transcript on the clipboard instead, and says why");
    checks.expect(pill(Delivery::notEditable(false)),
        std::optional(State::failed("No text field · nothing typed").description()), "and no ⌘V without a copy");

    checks.heading("RecordingOverlay.State.lines, round 2");
    auto lines = [](const State& state, std::string_view preview) { return joinedLines(state, preview); };
    checks.expect(
        lines(State::waitingForModel(), ""), "Waiting for the speech model…", "the model still loading is named");
    checks.expect(lines(State::waitingForModel(), "Hi"), "Hi | Waiting for the speech model…", "under the words too");
    checks.expect(lines(State::notice("Copied 42 characters"), ""), "Copied 42 characters", "a notice is its one line");
}

void handsFreeHint(Context& c)
{
    auto& checks = c.checks;
    checks.heading("TakeSession.handsFreeHint");
    auto shift = LatchKey::named("shift");
    auto control = LatchKey::named("control");
    // The arguments after the key are whether the take is already locked and whether the hint has
    // been shown in this run; either one, or no key, silences it.
    checks.expect(TakeSession::handsFreeHint(shift, false, false),
        std::optional<std::string>("tap Shift to go hands-free"), "a long hold learns the latch key");
    checks.expect(TakeSession::handsFreeHint(std::nullopt, false, false), std::optional<std::string>(),
        "not without one: free, or sticky hold off");
    checks.expect(
        TakeSession::handsFreeHint(shift, true, false), std::optional<std::string>(), "not once it is locked");
    checks.expect(TakeSession::handsFreeHint(shift, false, true), std::optional<std::string>(), "and once a run");
    // A take held past the hint, and when it showed.
    auto held = timedTake(c.env, { platform::sim::SimAudio::Tone {}, shift, 6.5 });
    checks.expect(held.hint, std::optional<double>(6.0), "after six seconds of holding");

    auto h = TakeSession::handsFreeHint(control, false, false);
    auto present = [](const State::Lines& lines) {
        std::vector<std::string> out;
        if (lines.main)
            out.push_back(*lines.main);
        if (lines.helper)
            out.push_back(*lines.helper);
        return out;
    };
    // On a line of its own the hint starts with a capital; after “Listening · ” below it keeps the
    // small letter handsFreeHint gave it.
    checks.expect(present(State::recording("Fn").lines("", h, std::nullopt, std::nullopt)),
        std::vector<std::string> { "Listening", "Tap Control to go hands-free" }, "in place of how to finish");
    checks.expect(State::recording("Fn").lines("Hi", h, std::nullopt, std::nullopt).helper,
        std::optional<std::string>("Listening · tap Control to go hands-free"), "and under the words");
    checks.expect(State::handsFree("Fn", std::nullopt).lines("", h, std::nullopt, std::nullopt).helper,
        std::optional<std::string>("Tap Fn to finish"), "a locked take is past the lesson");
}

void pillDelay(Context& c)
{
    auto& checks = c.checks;
    checks.heading("TakeSession.pillDelay");
    checks.expect(TakeSession::pillDelay(), 0.12, "the pill waits 120 ms of hold");
    // The key monitor's own figure: a hold this long may lock.
    const double latchDwell = std::chrono::duration<double>(HotkeyMonitor::kLatchAfter).count();
    holds(checks, TakeSession::pillDelay() < latchDwell,
        "less than the latch dwell, so hands-free never finds it missing");
    // A microphone that delivers nothing: the first look at it asks for a rebuild, which marks when
    // it came. The hold ends before the last look, at 1.5 s.
    auto dead = timedTake(c.env, { platform::sim::SimAudio::NoBuffers {}, std::nullopt, 1.4 });
    // The second time is taken from the capture's “no buffers” line. Had the pill never shown, the
    // first entry would be absent and the lists would differ.
    checks.expect(std::vector<std::optional<double>> { dead.pillShown, dead.firstLook },
        std::vector<std::optional<double>> { 0.12, 0.6 }, "and before the first look at the microphone");

    checks.heading("RecordingOverlay.State.lines, the model downloading");
    // The fraction is cut, not rounded: 0.426 gives 42, where rounding would give 43.
    checks.expect(State::waitingForModel().lines("", std::nullopt, 0.426, std::nullopt).main,
        std::optional<std::string>("Downloading the speech model · 42%"),
        "a known download shows its percentage, as the menu writes it");
    // A finished download of 1.0 is held at 99, because the model still has to load while this
    // state is up.
    checks.expect(State::waitingForModel().lines("Hi", std::nullopt, 1.0, std::nullopt).helper,
        std::optional<std::string>("Downloading the speech model · 99%"),
        "under the words too, and never 100 before it loads");
    checks.expect(State::waitingForModel().lines("", std::nullopt, std::nullopt, std::nullopt).main,
        std::optional<std::string>("Waiting for the speech model…"), "none without one");
}

void previewWindow(Context& c)
{
    auto& checks = c.checks;
    checks.heading("StreamingPreview.previewed");
    {
        // 300 seconds at 16,000 samples a second are 4,800,000, and twelve seconds of them
        // 192,000. Each sample holds its own index, which a float keeps exactly up to 16,777,216,
        // so the last value can belong to the newest sample only.
        std::vector<float> take(4'800'000);
        for (size_t n = 0; n < take.size(); ++n)
            take[n] = static_cast<float>(n);
        auto p = StreamingPreview::previewed(take);
        checks.expect(p.size(), size_t { 192000 }, "a five-minute take is previewed from its last twelve seconds");
        checks.expect(
            p.empty() ? std::nullopt : std::optional(p.back()), std::optional(take.back()), "up to the newest sample");
    }
    const std::vector<float> shortTake(128'000, 0.1f);
    // 128,000 samples are 8 seconds, under the twelve. Equal data pointers show that the preview
    // looks into the take's own buffer without copying, so the take must outlive it.
    auto whole = StreamingPreview::previewed(shortTake);
    holds(checks, whole.size() == shortTake.size() && whole.data() == shortTake.data(), "a short take whole");
}

void levelGate(Context& c)
{
    auto& checks = c.checks;
    checks.heading("RecordingOverlay.LevelGate");
    // offer takes a level and a time in seconds, and returns the level to pass on or nothing. A
    // gate starts closed and holds nothing it is offered while closed: the 0.4 here does not come
    // back after open().
    RecordingOverlay::LevelGate gate;
    checks.expect(
        gate.offer(0.4f, 1.0), std::optional<float>(), "no pill showing its bars: no level reaches the main thread");
    gate.open();
    checks.expect(gate.offer(0.2f, 1.0), std::optional(0.2f), "the pill shows them: the first level at once");
    checks.expect(gate.offer(0.6f, 1.02), std::optional<float>(), "the next ones within 1/16 s are held");
    checks.expect(gate.offer(0.3f, 1.05), std::optional<float>(), "all of them");
    // 0.063 seconds have passed since the first level, just over 1/16 = 0.0625. The value returned
    // is the largest of 0.6, 0.3 and 0.1, not the one just offered.
    checks.expect(gate.offer(0.1f, 1.063), std::optional(0.6f), "then the loudest of them, so a peak still shows");

    int passed = 0;
    // Buffers of 512 frames at 48,000 a second come 10.67 ms apart. The sixth after a passed one
    // is the first beyond 62.5 ms, at 64 ms, so about 16 of the 94 should pass; the check leaves
    // room either way.
    for (int j = 0; j < 94; ++j)
        if (gate.offer(0.2f, 2 + j * 512.0 / 48000))
            ++passed;
    checks.expect(passed >= 12 && passed <= 20, true,
        "94 buffers a second reach the bars 12 to 20 times, as designed (" + std::to_string(passed) + ")");
    gate.close();
    checks.expect(gate.offer(0.5f, 4.0), std::optional<float>(), "the pill gone: nothing");
    gate.open();
    // The 0.5 offered while the gate was closed is louder than 0.05, so getting 0.05 back shows it
    // was not kept.
    checks.expect(gate.offer(0.05f, 4.01), std::optional(0.05f),
        "back for the next take: at once, with nothing held from the last");

    OverlayModel model(c.env.textMeasure());
    int emissions = 0;
    {
        // Listening starts before the push, so a change to the model would be counted.
        auto counting = model.onChange([&] { ++emissions; });
        model.pushLevel(0.3f);
    }
    const auto& levels = model.meter.levels();
    checks.expect(emissions, 0, "a level leaves the pill's model alone: only the bars redraw");
    checks.expect(
        std::all_of(levels.begin(), levels.end(), [](float level) { return level > 0; }), true, "and the bars move");
}

} // namespace uxtake

} // namespace velmot
