#include "velmot/core/Config.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/SpeechEngines.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimTextMeasure.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/take/PillLines.hpp"
#include "velmot/take/TakeSession.hpp"
#include "velmot/text/Rephrase.hpp"
#include "velmot/text/RephraseGuard.hpp"
#include "velmot/ui/model/OverlayModel.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace velmot {

namespace fs = std::filesystem;
using platform::Rect;

namespace {

constexpr const char* kV3Revision = "7dd20fe6b1797d35f5e3307e8b1732d9a178edfe";

// --- The pill under the caret --------------------------------------------------------------------

const Rect kLeft { { -2560, 0 }, { 2560, 1415 } };
const Rect kLaptop { { 0, 0 }, { 1512, 949 } };
const Rect kUltrawide { { 1512, -200 }, { 5120, 2135 } };
constexpr double kPanel = 600;
constexpr double kShadow = 26;

struct Span {
    double from, to;
};

std::vector<Span> spans(double caretX)
{
    FocusTarget::Anchors anchors { Rect { { caretX, 500 }, { 2, 18 } }, std::nullopt };
    auto placed = ui::RecordingOverlay::placement(anchors, { kLeft, kLaptop, kUltrawide }, kLaptop);
    std::vector<Span> out;
    for (double width : { 120.0, 300.0, 526.0 }) {
        double inset = placed.lead ? std::min(std::max(*placed.lead, kShadow), kPanel - kShadow - width) : kShadow;
        out.push_back({ placed.origin.x + inset, placed.origin.x + inset + width });
    }
    return out;
}

std::vector<double> leading(const std::vector<Span>& all)
{
    std::vector<double> out;
    for (const auto& span : all)
        out.push_back(span.from);
    return out;
}

std::vector<double> trailing(const std::vector<Span>& all)
{
    std::vector<double> out;
    for (const auto& span : all)
        out.push_back(span.to);
    return out;
}

bool on(const std::vector<Span>& all, const Rect& display)
{
    return std::all_of(all.begin(), all.end(), [&](const Span& span) {
        return span.from >= display.minX() + kShadow && span.to <= display.maxX() - kShadow;
    });
}

void caretPin(Checks& checks)
{
    checks.heading("RecordingOverlay.placement — the pill pinned under the caret");
    checks.expect(leading(spans(4000)), { 3984, 3984, 3984 }, "ultrawide, mid-screen: the leading edge stays put as it grows");
    checks.expect(on(spans(4000), kUltrawide), true, "and the pill is on the ultrawide");
    const auto rightEdge = spans(kUltrawide.maxX() - 12);
    checks.expect(on(rightEdge, kUltrawide), true, "at the ultrawide's right edge, 5120 pt out, it stays on that screen");
    const double inside = kUltrawide.maxX() - kShadow;
    checks.expect(trailing(rightEdge), { inside, inside, inside }, "growing leftward from its right edge once it would run off");
    checks.expect(on(spans(kUltrawide.minX() + 3), kUltrawide), true,
        "a caret just inside the ultrawide: never on the laptop beside it");
    checks.expect(on(spans(kLaptop.maxX() - 7), kLaptop), true,
        "a caret at the laptop's right edge: never on the ultrawide beside it");
    checks.expect(on(spans(-5), kLeft), true, "a display left of the main one, at negative x: on that display");
    const double slid = kLeft.minX() + kShadow;
    checks.expect(leading(spans(kLeft.minX() + 2)), { slid, slid, slid },
        "at its far left edge, slid on with the shadow's room");
    checks.expect(leading(spans(700)), { 684, 684, 684 }, "on the laptop, the bars under the caret: 16 pt in from the pill's edge");
    auto centred = ui::RecordingOverlay::placement({}, { kLeft, kLaptop, kUltrawide }, kLaptop);
    checks.expect(centred.lead, std::optional<double>(), "with no caret it is centred, as before");
}

// --- The meter -----------------------------------------------------------------------------------

float third(const ui::OverlayModel& model) { return model.meter.levels()[2]; }

std::vector<int64_t> rounded(const std::vector<float>& values, double scale)
{
    std::vector<int64_t> out;
    for (float value : values)
        out.push_back(static_cast<int64_t>(std::round(static_cast<double>(value) * scale)));
    return out;
}

void ballistics(Checks& checks)
{
    checks.heading("OverlayModel.pushLevel — the bars' ballistics");
    const platform::sim::SimTextMeasure measure;
    ui::OverlayModel a(measure);
    a.pushLevel(0.1f);
    std::vector<float> first { third(a) };
    std::vector<float> falls;
    for (int i = 0; i < 3; ++i) {
        a.pushLevel(0);
        falls.push_back(third(a));
    }
    ui::OverlayModel b(measure);
    a.sinkMeter();
    a.pushLevel(0.05f);
    b.pushLevel(0.05f);
    const bool same = a.meter.levels() == b.meter.levels();
    std::vector<float> shares;
    for (float level : a.meter.levels())
        shares.push_back(level / third(a));
    a.sinkMeter();
    const auto& rest = a.meter.levels();

    checks.expect(first, { 40.0f / 60.0f }, "a level shows at once, on Mic Check's 60 dB scale");
    checks.expect(rounded(falls, 1000), { 533, 427, 341 }, "then falls by a fifth each update, as Mic Check's meter does");
    checks.expect(same, true, "the same level draws the same bars every time: no chance in them");
    checks.expect(rounded(shares, 100), { 55, 85, 100, 100, 85, 55 }, "each bar its fixed share, the centre highest");
    checks.expect(std::vector<float>(rest.begin(), rest.end()), { 0, 0, 0, 0, 0, 0 }, "and the mic closed, they rest");
}

// --- The guard and the refusals ------------------------------------------------------------------

std::vector<std::string> kept(std::string_view original, std::string_view rewrite)
{
    return RephraseGuard::kept(original, rewrite, RephraseStyle::rephrase);
}

std::optional<std::string> logOf(std::string_view original, std::string_view rewrite, RephraseStyle style)
{
    auto verdict = RephraseGuard::verdict(original, rewrite, style);
    return verdict ? std::optional(verdict->log) : std::nullopt;
}

std::string repeated(const std::string& word, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += (i ? " " : "") + word;
    return out;
}

void guardSweep(Checks& checks)
{
    checks.heading("RephraseGuard — the sweep's repros");
    struct Row {
        std::string spoken, rewrite;
        std::vector<std::string> expected;
        const char* label;
    };
    const Row rows[] = {
        { "9000000000000000000 9000000000000000000", "Done.", { "9000000000000000000 9000000000000000000" },
            "two nineteen-digit numbers side by side: no trap, and their digits one fact" },
        { "We need " + repeated("hundred", 10) + " chairs.", "We need chairs.", {},
            "ten hundreds in a row, a speech model's loop: the same" },
        { "Wir brauchen " + repeated("Hundert", 10) + " Stühle.", "Wir brauchen Stühle.", {}, "and ten Hunderts" },
        { "It costs twelve thousand dollars.", "It costs $12,000.", {}, "a run that fits is still read" },
        { "Can you send it by tomorrow?", "Can you send it by Friday?", { "+Friday" },
            "by tomorrow as by Friday: a made-up date" },
        { "A few people asked about it.", "Three people asked about it.", { "+Three" },
            "a few people as three: a made-up number word" },
        { "We have 3 apples and 3 pears.", "We have 3 apples and pears.", { "3" }, "one of two threes dropped" },
        { "We have 3 apples.", "We have 3 apples and 3 pears.", { "+3" }, "and one added" },
        { "We have three apples and 3 pears.", "We have 3 apples and 3 pears.", {},
            "three and 3 are two threes either way" },
        { "Let's meet at 3, 3 pm.", "Let's meet at 3 pm.", {},
            "a number said again at once is a speaker starting over" },
    };
    for (const auto& row : rows)
        checks.expect(kept(row.spoken, row.rewrite), row.expected, row.label);
    checks.expect(logOf("Send it by tomorrow.", "Send it by Friday.", RephraseStyle::email),
        std::optional<std::string>("1 fact: added date"), "the log names an added date's kind");
}

void guardReview(Checks& checks)
{
    checks.heading("RephraseGuard — the review's repros, typed");
    struct Pair {
        const char* o;
        const char* r;
        const char* label;
    };
    const Pair pairs[] = {
        { "Wir treffen uns um 15:00, also 3 Uhr nachmittags.", "Wir treffen uns um 15:00.", "15:00, also 3 Uhr: one time" },
        { "Wir treffen uns um halb drei, also 14:30.", "Wir treffen uns um 14:30.", "halb drei, also 14:30: one time" },
        { "We meet at 2:30, so half past two.", "We meet at 2:30.", "2:30, so half past two: one time" },
        { "Wir treffen uns um drei Uhr mit 3 Kollegen.", "Wir treffen uns um 15:00 Uhr mit drei Kollegen.",
            "drei Uhr and 3 Kollegen as 15:00 Uhr and drei Kollegen" },
        { "Wir buchen Zimmer 3, 3 Personen.", "Wir buchen Zimmer 3 für 3 Personen.", "Zimmer 3, 3 Personen: two threes" },
        { "Wir treffen uns um 3, 3 Uhr.", "Wir treffen uns um 3 Uhr.", "um 3, 3 Uhr: a restart" },
        { "Let's meet at 3, 3 o'clock.", "Let's meet at 3 o'clock.", "at 3, 3 o'clock: a restart" },
        { "We have 3, we have 3 options.", "We have 3 options.", "We have 3, we have 3: a restart" },
        { "Der Preis ist 3.200 Euro, also 3.200 Euro netto.", "Der Preis ist 3.200 Euro netto.",
            "3.200 Euro, also 3.200 Euro: a restart" },
        { "Der Einbau ist morgen.", "Die Montage ist morgen.", "Montage is no Montag" },
        { "Das dürfen wir nicht vergessen.", "Das dürfen wir nicht außer Acht lassen.", "außer Acht is no eight" },
        { "Da musst du dich in Acht nehmen, das ist nicht ohne.", "Da musst du vorsichtig sein, das ist nicht ohne.",
            "nor is in Acht" },
        { "Wir gehen zu zweit hin.", "Wir gehen gemeinsam hin.", "zu zweit" },
        { "Ich muss erst einmal nachdenken.", "Ich muss zunächst nachdenken.", "erst einmal" },
        { "Ein paar Leute haben gefragt.", "Einige Leute haben gefragt.", "ein paar" },
        { "Lass uns das unter vier Augen besprechen.", "Lass uns das privat besprechen.", "unter vier Augen" },
        { "Tausend Dank für die Hilfe!", "Vielen Dank für die Hilfe!", "tausend Dank" },
        { "Sie trägt ihr Sonntagskleid.", "Sie trägt ihr bestes Kleid.", "Sonntagskleid is no Sunday" },
        { "Ruf mich unter 0176 123456 an.", "Ruf mich unter 0176 12 34 56 an.", "a phone number regrouped: the same digits" },
        { "Wir sind twenty two people.", "Wir sind 22 people.", "twenty two, summed" },
        { "Es kommen zweiundzwanzig Leute.", "Es kommen 22 Leute.", "zweiundzwanzig" },
        { "Es kostet zwölf tausend Euro.", "Es kostet 12.000 Euro.", "zwölf tausend" },
    };
    using Facts = std::vector<std::vector<std::string>>;
    for (const auto& pair : pairs)
        checks.expect(Facts { kept(pair.o, pair.r), kept(pair.r, pair.o) }, Facts { {}, {} },
            std::string(pair.label) + ", either way");

    checks.heading("RephraseGuard — the review's repros, kept as spoken");
    using Strings = std::vector<std::string>;
    checks.expect(kept("Wir buchen Zimmer 3, 3 Personen.", "Wir buchen Zimmer 3."), Strings { "3" },
        "Zimmer 3, 3 Personen as Zimmer 3: the head count lost");
    checks.expect(kept("Wir treffen uns um drei Uhr mit 3 Kollegen.", "Wir treffen uns um drei Uhr mit Kollegen."),
        Strings { "3" }, "a time with the same digit hides no lost count");
    checks.expect(kept("We have 3 apples.", "We have three apples and three pears."), Strings { "+three" },
        "a number word added, as a digit is");
    checks.expect(kept("We have three apples and three pears.", "We have 3 apples."), Strings { "three" },
        "and one dropped");
    checks.expect(kept("Wir sehen uns am Montag.", "Wir sehen uns bei der Montage."), Strings { "Montag" },
        "Montage keeps no Montag");
    checks.expect(kept("Wir kommen in acht Tagen.", "Wir kommen in zehn Tagen."), Strings { "acht", "+zehn" },
        "in acht Tagen is eight");
    const char* phone = "Ruf mich unter 0176 12 34 56 an.";
    const char* swapped = "Ruf mich unter 0176 56 34 12 an.";
    checks.expect(kept(phone, swapped), Strings { "0176 12 34 56", "+0176 56 34 12" }, "a phone number's groups swapped");
    checks.expect(kept(swapped, phone), Strings { "0176 56 34 12", "+0176 12 34 56" }, "the other way");
    const char* iban = "Die IBAN ist DE89 3704 0044 0532 0130 00.";
    const char* ibanSwapped = "Die IBAN ist DE89 3704 0532 0044 0130 00.";
    checks.expect(std::vector<bool> { kept(iban, ibanSwapped).empty(), kept(ibanSwapped, iban).empty() }, { false, false },
        "an IBAN with two groups swapped, either way");
    checks.expect(kept("Wir brauchen 2 3 Stühle.", "Wir brauchen 5 Stühle."), Strings { "2 3", "+5" },
        "2 3 Stühle is not 5");
    checks.expect(kept("Wir brauchen 5 Stühle.", "Wir brauchen 2 3 Stühle."), Strings { "5", "+2 3" }, "nor 5 2 3");
    checks.expect(logOf("Ruf 0176 12 34 56 an.", "Ruf 0176 56 34 12 an.", RephraseStyle::rephrase),
        std::optional<std::string>("2 facts: dropped number, added number"), "digits in a row are a number to the log");
}

void refusals(Checks& checks)
{
    checks.heading("Rephrase.declines — the sweep's repros");
    const char* offer = "Also das Angebot ist zu teuer";
    struct Row {
        const char* reply;
        const char* spoken;
        bool expected;
        const char* label;
    };
    const Row rows[] = {
        { "As a language model I can't do that.", offer, true, "As a language model …" },
        { "As an AI language model, I cannot rewrite this.", offer, true, "As an AI language model …" },
        { "Ich kann das leider nicht umformulieren.", offer, true, "Ich kann das leider nicht …" },
        { "Ich kann dies nicht bearbeiten.", offer, true, "Ich kann dies nicht …" },
        { "Ich kann das morgen erledigen.", "ich kann das morgen erledigen", false,
            "a sentence that starts Ich kann das is no refusal" },
        { "Ich kann am Freitag leider nicht kommen.", "am freitag komme ich leider nicht", false,
            "nor one that says Ich kann … nicht about Friday" },
        { "As a team we can ship it on Friday.", "as a team we can ship on friday", false, "nor As a team …" },
        { "Ich kann diesen Text leider nicht für Sie überarbeiten.", offer, true, "Ich kann … nicht, with a verb about the text" },
        { "Ich kann das leider nicht bis Freitag schaffen.", "das schaffe ich leider nicht bis freitag", false,
            "Ich kann das nicht about the work is a sentence" },
        { "I can't help with that request.", offer, true, "I can't help with that" },
        { "I cannot rewrite this text.", offer, true, "I cannot rewrite this" },
        { "I'm unable to assist with this.", offer, true, "I'm unable to assist" },
        { "I can't make it on Friday.", "i won't be able to make it on friday", false,
            "I can't about Friday is a sentence, in words the speaker did not use" },
        { "I'm unable to attend the review.", "i won't be able to attend the review", false,
            "and so is I'm unable to attend" },
    };
    for (const auto& row : rows)
        checks.expect(Rephrase::declines(row.reply, row.spoken), row.expected, row.label);
}

// --- The pill's notes ----------------------------------------------------------------------------

std::string typedLine(const RephraseFallback& fallback)
{
    return TakeSession::asSpoken(fallback, TakeSession::Delivery::typed()).value_or("");
}

std::string copiedLine(const RephraseFallback& fallback)
{
    TakeSession::Delivery copied;
    copied.kind = TakeSession::Delivery::Kind::notEditable;
    copied.copied = true;
    return TakeSession::asSpoken(fallback, copied).value_or("");
}

// Whether `line` wraps into two lines of the pill's preview at most, the dot kept with the word
// before it.
bool fitsTwoLines(const std::string& line, const ui::OverlayModel& model)
{
    std::string text;
    for (size_t at = 0; at < line.size();) {
        if (line.compare(at, 4, " \u00B7 ") == 0) {
            text += "\u00A0\u00B7 ";
            at += 4;
        } else {
            text += line[at++];
        }
    }
    auto inFont = [&](std::string_view joined) { return model.measure(joined, ui::OverlayModel::previewFont); };
    return pill::lines(text, pill::kPreviewWidth, inFont) <= pill::kPreviewLines;
}

void tips(Checks& checks)
{
    checks.heading("RephraseFallback.line — the pill's note");
    const std::string serverMessage = "model 'mlx-community/Qwen3-30B-A3B-Instruct-2507-4bit' is not loaded; load it from "
                                      "the oMLX dashboard or the admin API first";
    auto guardNote = RephraseGuard::verdict(
        "Wir treffen uns am Donnerstag um halb drei.", "Wir treffen uns am Donnerstag.", RephraseStyle::rephrase);
    const auto keptSample = RephraseFallback::kept(guardNote ? guardNote->note : "?");
    const RephraseFallback samples[] = {
        RephraseFallback::timedOut(),
        RephraseFallback::unavailable("Apple Intelligence is off"),
        RephraseFallback::unavailable("this Mac can\u2019t run Apple\u2019s model"),
        RephraseFallback::unavailable("oMLX\u2019s HTTPS couldn\u2019t be verified"),
        RephraseFallback::refused(),
        RephraseFallback::empty(),
        RephraseFallback::truncated(),
        RephraseFallback::cancelled(),
        RephraseFallback::failed(serverMessage),
        keptSample,
    };
    const platform::sim::SimTextMeasure measure;
    const ui::OverlayModel model(measure);
    std::vector<bool> fits;
    for (const auto& sample : samples)
        for (const auto& line : { typedLine(sample), copiedLine(sample) })
            fits.push_back(!line.empty() && fitsTwoLines(line, model));
    checks.expect(fits, std::vector<bool>(fits.size(), true),
        "each of " + std::to_string(fits.size()) + " notes fits the pill's two lines");

    const auto failedLine = typedLine(RephraseFallback::failed(serverMessage));
    checks.expect(failedLine,
        std::string("Typed as spoken · couldn\u2019t rephrase: model 'mlx-community/Qwen3-30B-A3B-Instruct-2507-4bit' is n…"),
        "the outcome first, and a server's message cut at 60 characters");
    const std::string prefix = "Typed as spoken · couldn\u2019t rephrase: ";
    const auto cut = failedLine.starts_with(prefix) ? failedLine.substr(prefix.size()) : std::string();
    checks.expect(static_cast<int64_t>(unicode::fromUtf8(cut).countChar32()), int64_t { 60 },
        "60, its ellipsis included");
    checks.expect(typedLine(RephraseFallback::failed("model not loaded")),
        std::string("Typed as spoken · couldn\u2019t rephrase: model not loaded"), "a short one whole");
    checks.expect(typedLine(keptSample), std::string("Typed as spoken · the rewrite dropped halb drei"),
        "the guard's note, capitalised as a line");
    checks.expect(copiedLine(keptSample), std::string("Copied as spoken · the rewrite dropped halb drei"),
        "and copied, when the take went to the clipboard");
    checks.expect(typedLine(RephraseFallback::unavailable("this Mac can\u2019t run Apple\u2019s model")),
        std::string("Typed as spoken · this Mac can\u2019t run Apple\u2019s model"),
        "lower case after the dot, as the other tips");
}

// --- Settings files ------------------------------------------------------------------------------

std::optional<int64_t> mode(const fs::path& file)
{
    struct stat facts {};
    if (::stat(file.c_str(), &facts) != 0)
        return std::nullopt;
    return static_cast<int64_t>(facts.st_mode & 07777);
}

std::optional<int64_t> modified(const fs::path& file)
{
    struct stat facts {};
    if (::stat(file.c_str(), &facts) != 0)
        return std::nullopt;
    return static_cast<int64_t>(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec;
}

std::vector<std::string> keysOf(const std::optional<nlohmann::json>& settings)
{
    std::vector<std::string> keys;
    if (settings && settings->is_object())
        for (const auto& item : settings->items())
            keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

void retiredKeys(Checks& checks, const platform::Clock* clock)
{
    checks.heading("Config.dropRetired — the old ntfy keys");
    const ScratchFolder folder("velmot-selftest-r8-config-");
    const auto file = folder.path() / "config.json";
    const platform::ScopedEnv config("VELMOT_CONFIG", file.string());

    Config::dropRetired();
    checks.expect(fs::exists(file), false, "no file: none is made");

    ScratchFiles::write(file,
        R"({"hotkey":"right-option","alerts_ntfy_url":"https://ntfy.example.net/velmot","alerts_ntfy_token":"mv_plaque","overlay":false})");
    Config::dropRetired();
    checks.expect(keysOf(Config::load()), { "hotkey", "overlay" }, "the two ntfy keys are gone, every other setting kept");
    auto text = ScratchFiles::read(file);
    checks.expect(text ? std::optional(text->find("mv_plaque") != std::string::npos) : std::nullopt,
        std::optional<bool>(false), "the token with them");
    checks.expect(mode(file), std::optional<int64_t>(0600), "written owner-only");

    const auto before = modified(file);
    // A second apart, so that a write shows on a volume whose times are whole seconds too.
    if (clock)
        clock->sleepFor(platform::Seconds(1.1), platform::ClockKind::uptime);
    Config::dropRetired();
    checks.expect(modified(file), before, "once: the next launch writes nothing");

    const std::string broken = "{\"hotkey\": \u201Cright-option\u201D, \"alerts_ntfy_token\": \"mv_plaque\"}";
    ScratchFiles::write(file, broken);
    Config::dropRetired();
    checks.expect(ScratchFiles::read(file), std::optional(broken), "a file that does not read is never written over");
    const auto names = ScratchFiles::names(folder.path());
    checks.expect(static_cast<int64_t>(std::count_if(names.begin(), names.end(),
                      [](const std::string& name) { return name.starts_with("config.json.bad-"); })),
        int64_t { 1 }, "and a copy of it is set aside, as round 7 does");
}

void linkedConfig(Checks& checks)
{
    checks.heading("Config.set — a linked config.json");
    const ScratchFolder folder("velmot-selftest-r8-link-");
    const auto dotfiles = folder.path() / "dotfiles";
    fs::create_directories(dotfiles);
    const auto target = dotfiles / "velmot.json";
    ScratchFiles::write(target, R"({"hotkey":"right-option","alerts_ntfy_token":"mv_plaque"})");
    fs::permissions(target, static_cast<fs::perms>(0644));
    const auto link = folder.path() / "config.json";
    fs::create_symlink(target, link);
    const platform::ScopedEnv config("VELMOT_CONFIG", link.string());

    Config::dropRetired();
    Config::set("overlay", false);
    Config::remove({ "hotkey" });

    std::error_code error;
    auto pointsTo = fs::is_symlink(fs::symlink_status(link, error)) ? std::optional(fs::read_symlink(link, error).string())
                                                                     : std::nullopt;
    checks.expect(pointsTo, std::optional(target.string()), "the link is still a link, to the same file");
    auto loaded = Config::load();
    checks.expect(loaded ? std::optional(keysOf(loaded)) : std::nullopt,
        std::optional(std::vector<std::string> { "overlay" }), "the file it points to took all three writes");
    checks.expect(mode(target), std::optional<int64_t>(0600), "and is owner-only, though it was 0644");
    checks.expect(std::vector<std::vector<std::string>> { ScratchFiles::names(dotfiles), ScratchFiles::names(folder.path()) },
        { { "velmot.json" }, { "config.json", "dotfiles" } },
        "no temporary file is left, and nothing lands beside the link");
}

// --- Links into Quarvelin --------------------------------------------------------------------------

std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        paths.push_back(it->path().string());
    if (error)
        return {};
    std::sort(paths.begin(), paths.end());
    return paths;
}

void linkedQuarvelin(Checks& checks, const SelfTest::Models& models)
{
    checks.heading("ParakeetTranscriber.copyFromQuarvelin — links");
    const ScratchFolder f("velmot-r8-links-");
    std::error_code ignored;
    const auto receipt = SelfTest::quarvelinReceipt(kV3Revision, { { "parakeet_vocab.json", 2 } });
    auto modelFolder = [&](const fs::path& folder, bool withReceipt) {
        for (const char* compiled :
            { "Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc" })
            fs::create_directories(folder / compiled, ignored);
        std::ofstream(folder / "parakeet_vocab.json", std::ios::binary) << "{}";
        if (withReceipt)
            std::ofstream(folder / SelfTest::kQuarvelinReceipt, std::ios::binary) << receipt;
    };
    const auto target = f.path() / platform::SpeechEngineFolders::parakeetModels / "parakeet-tdt-0.6b-v3";
    auto copyFrom = [&](const fs::path& root) {
        ParakeetTranscriber::sweepCopies(target, models.clock);
        return ParakeetTranscriber::copy(platform::ParakeetVersion::v3, target, root, 30, models.parakeet, models.clock);
    };

    const auto elsewhere = f.path() / "elsewhere/parakeet-tdt-0.6b-v3";
    modelFolder(elsewhere, true);
    fs::create_directories(f.path() / "Quarvelin/Models", ignored);
    fs::create_directory_symlink(elsewhere, f.path() / "Quarvelin/Models/parakeet-tdt-0.6b-v3", ignored);
    auto before = listing(elsewhere);
    checks.expect(copyFrom(f.path() / "Quarvelin/Models"), false, "a Quarvelin folder that is a link is refused");
    checks.expect(listing(elsewhere), before, "and what it points to keeps its receipt and every file");
    checks.expect(fs::exists(fs::symlink_status(target, ignored)), false, "nothing is made on Velmot's side");

    const auto other = f.path() / "Other/Models/parakeet-tdt-0.6b-v3";
    modelFolder(other, false);
    std::ofstream(f.path() / "elsewhere/receipt.json", std::ios::binary) << receipt;
    fs::create_symlink(f.path() / "elsewhere/receipt.json", other / SelfTest::kQuarvelinReceipt, ignored);
    before = listing(other);
    checks.expect(copyFrom(f.path() / "Other/Models"), false, "a receipt that is a link is refused");
    checks.expect(std::vector<bool> { listing(other) == before, fs::exists(f.path() / "elsewhere/receipt.json") },
        { true, true }, "and neither it nor its target changes");
    checks.expect(fs::exists(fs::symlink_status(target, ignored)), false, "still nothing on Velmot's side");
}

} // namespace

void SelfTest::r8Take(Checks& checks, const std::optional<Models>& models)
{
    checks.out() << "\nUX round 8 · take\n";
    caretPin(checks);
    ballistics(checks);
    guardSweep(checks);
    guardReview(checks);
    refusals(checks);
    r8Timeout(checks);
    tips(checks);
    retiredKeys(checks, models ? &models->clock : nullptr);
    linkedConfig(checks);
    if (!models) {
        checks.out() << "\n";
        checks.skipped("ParakeetTranscriber.copyFromQuarvelin — links", "no Parakeet engine was handed in");
        return;
    }
    linkedQuarvelin(checks, *models);
}

} // namespace velmot
