#include "velmot/ui/model/OverlayModel.hpp"

#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/TextEdits.hpp"
#include "velmot/platform/Unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace velmot::ui {

namespace {

using Kind = OverlayState::Kind;

// The first character upper-cased, the rest left alone.
std::string capitalized(const std::string& text)
{
    auto unicodeText = unicode::fromUtf8(text);
    auto bounds = unicode::characterBounds(unicodeText);
    if (bounds.size() < 2)
        return text;
    icu::UnicodeString first(unicodeText, bounds[0], bounds[1] - bounds[0]);
    icu::UnicodeString result = unicode::uppercased(first);
    result.append(unicodeText, bounds[1], unicodeText.length() - bounds[1]);
    return unicode::toUtf8(result);
}

// The white space that parts a preview's words.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string join(std::span<const std::string_view> parts, std::string_view head = {})
{
    std::string result(head);
    for (auto part : parts) {
        if (!result.empty())
            result += ' ';
        result += part;
    }
    return result;
}

// The largest n in low...high for which `holds` is true, where it is true up to some n and false
// past it (and taken as true at `low`, never asked). Looked for outward from `guess` in steps that
// double, then halved: a good guess costs two questions, a bad one a few more.
template <class Holds>
size_t largest(size_t low, size_t high, size_t guess, const Holds& holds)
{
    guess = std::clamp(guess, low, high);
    size_t yes = low, no = high + 1; // holds(yes); not holds(no) when no <= high
    if (guess == low || holds(guess)) {
        yes = guess;
        for (size_t step = 1; yes < high; step *= 2) {
            size_t next = std::min(yes + step, high);
            if (!holds(next)) {
                no = next;
                break;
            }
            yes = next;
        }
    } else {
        no = guess;
        for (size_t step = 1; no - 1 > low; step *= 2) {
            size_t next = no - std::min(step, no - 1 - low);
            if (holds(next)) {
                yes = next;
                break;
            }
            no = next;
        }
    }
    while (no <= high && no - yes > 1) {
        size_t middle = yes + (no - yes) / 2;
        (holds(middle) ? yes : no) = middle;
    }
    return yes;
}

// Words laid out by the wrap rule with few measures. Each line's end is guessed from the words' own
// widths and a space's (a line measures about their sum), then settled by measuring lines around
// the guess. Where a line never narrows as a word joins it this is the rule's own result; measured
// word by word, as the rule reads, a line costs the square of its words in widths of whole lines.
class LineSetter {
public:
    LineSetter(double width, const overlay::Measure& measure)
        : width_(width)
        , measure_(measure)
        , space_(measure(" "))
    {
    }

    double width(std::string_view word) const { return measure_(word); }

    // Lines the words take, counted no further than `limit` + 1; `widths` are the words' own.
    int lines(std::span<const std::string_view> words, std::span<const double> widths, int limit) const
    {
        int count = 1;
        for (size_t start = 0; start + 1 < words.size(); ++count) {
            if (count > limit)
                return count;
            size_t guess = start + 1;
            for (double sum = widths[start]; guess < words.size() && (sum += space_ + widths[guess]) <= width_;)
                ++guess;
            start = largest(start + 1, words.size(), guess,
                [&](size_t end) { return measure_(join(words.subspan(start, end - start))) <= width_; });
            if (start == words.size())
                break;
        }
        return count;
    }

    // The same, counted from the words' widths alone.
    int guessedLines(std::span<const double> widths, int limit) const
    {
        int count = 1;
        double line = widths.empty() ? 0 : widths[0];
        for (size_t i = 1; i < widths.size() && count <= limit; ++i) {
            if (line + space_ + widths[i] <= width_) {
                line += space_ + widths[i];
            } else {
                ++count;
                line = widths[i];
            }
        }
        return count;
    }

private:
    double width_;
    const overlay::Measure& measure_;
    double space_;
};

} // namespace

OverlayState::Lines OverlayState::lines(std::string_view preview, const std::optional<std::string>& hint,
    std::optional<double> downloaded, const std::optional<std::string>& connecting) const
{
    bool hasPreview = !preview.empty();
    std::optional<std::string> connectingLine;
    if (connecting)
        connectingLine = "Connecting " + *connecting + "…";
    switch (kind) {
    case Kind::recording: {
        std::string instruction = hint ? *hint : "release " + text + " to finish";
        if (hasPreview)
            return { std::string(preview), "Listening · " + instruction };
        return { connectingLine ? *connectingLine : "Listening", capitalized(instruction) };
    }
    case Kind::handsFree: {
        std::string instruction = "tap " + text + " to finish";
        if (stopPhrase)
            instruction += " or say “" + *stopPhrase + "”";
        if (hasPreview)
            return { std::string(preview), "Hands-free · " + instruction };
        return { connectingLine ? *connectingLine : "Hands-free", capitalized(instruction) };
    }
    case Kind::rephrasing:
        return { text, escape ? std::optional<std::string>("Esc types it as spoken") : std::nullopt };
    case Kind::failed:
    case Kind::ready:
    case Kind::notice:
    case Kind::tip:
        return { text, std::nullopt };
    case Kind::hidden:
        return {};
    case Kind::transcribing:
        if (hasPreview)
            return { std::string(preview), "Transcribing" };
        return { "Transcribing", std::nullopt };
    case Kind::waitingForModel: {
        std::string waiting = downloaded ? "Downloading the speech model · " + ModelStatus::percent(*downloaded)
                                         : "Waiting for the speech model…";
        if (hasPreview)
            return { std::string(preview), waiting };
        return { waiting, std::nullopt };
    }
    }
    return {};
}

std::optional<std::string> OverlayState::label(const std::optional<std::string>& connecting) const
{
    auto [main, helper] = lines("", std::nullopt, std::nullopt, connecting);
    if (!main)
        return std::nullopt;
    std::string result = *main;
    if (!listening() && helper)
        result += ". " + *helper;
    return unicode::replacedAll(unicode::replacedAll(result, " · ", ". "), "⌘V", "Command V");
}

std::optional<std::string> OverlayState::spoken() const
{
    if (listening())
        return std::nullopt;
    return label(std::nullopt);
}

std::optional<platform::Seconds> OverlayState::lingers() const
{
    switch (kind) {
    case Kind::failed:
        return platform::Seconds(3.0);
    case Kind::ready:
        return platform::Seconds(4.0);
    case Kind::notice:
        return platform::Seconds(2.5);
    case Kind::tip:
        return platform::Seconds(5.0);
    default:
        return std::nullopt;
    }
}

std::string OverlayState::description() const
{
    switch (kind) {
    case Kind::recording:
        return fmt::format("recording(key: \"{}\")", text);
    case Kind::handsFree:
        return fmt::format("handsFree(key: \"{}\", stopPhrase: {})", text, stopPhrase ? "\"" + *stopPhrase + "\"" : "nil");
    case Kind::rephrasing:
        return fmt::format("rephrasing(\"{}\", escape: {})", text, escape);
    case Kind::failed:
        return fmt::format("failed(\"{}\")", text);
    case Kind::ready:
        return fmt::format("ready(\"{}\")", text);
    case Kind::notice:
        return fmt::format("notice(\"{}\")", text);
    case Kind::tip:
        return fmt::format("tip(\"{}\")", text);
    case Kind::hidden:
        return "hidden";
    case Kind::transcribing:
        return "transcribing";
    case Kind::waitingForModel:
        return "waitingForModel";
    }
    return "hidden";
}

double LevelMapping::height(double level)
{
    if (!(level > 0))
        return 0;
    return std::clamp((20 * std::log10(level) + 60) / 60, 0.0, 1.0);
}

double LevelMapping::step(double shown, double level)
{
    double target = height(level);
    return target >= shown ? target : std::max(target, 0.8 * shown);
}

OverlayModel::OverlayModel(const platform::TextMeasure& measure)
    : measure_(measure)
{
}

void OverlayModel::pushLevel(float value)
{
    if (value > 0 && warning.get())
        warning.set(std::nullopt);
    level = LevelMapping::step(level, value);
    LevelMeter::Levels bars;
    for (size_t i = 0; i < bars.size(); ++i)
        bars[i] = kEnvelope[i] * static_cast<float>(level);
    meter.setLevels(bars);
}

overlay::Measure OverlayModel::inPreviewFont() const
{
    // A preview can be a whole reply, and the pill shows at most two lines of the line limit: a
    // text is never measured past that.
    return overlay::upTo(2 * kLineLimit, [this](std::string_view line) { return measure(line, previewFont); });
}

double OverlayModel::wrapWidth(std::string_view text) const
{
    return std::min(std::ceil(inPreviewFont()(text)) + 2, kLineLimit);
}

void OverlayModel::setPreview(std::string_view text)
{
    overlay::Measure inFont = inPreviewFont();
    std::string trimmed = overlay::trimPreview(text, kPreviewWrap, 2, inFont);
    double width = overlay::lineCount(trimmed, kPreviewWrap, inFont) > 1 ? kLineLimit : wrapWidth(trimmed);
    preview.set(std::move(trimmed));
    previewTextWidth.set(width);
}

void OverlayModel::sinkMeter()
{
    level = 0;
    meter.setLevels({});
}

void OverlayModel::reset()
{
    sinkMeter();
    preview.set("");
    previewTextWidth.set(0.0);
    warning.set(std::nullopt);
    hint.set(std::nullopt);
    connecting.set(std::nullopt);
    downloaded.set(std::nullopt);
}

namespace overlay {

Reached reach(std::string_view text, double reach, const Measure& measure)
{
    constexpr size_t kFirst = 256;
    for (size_t bytes = kFirst;; bytes = std::min(2 * bytes, kMostShown)) {
        std::string_view head = text;
        if (bytes < text.size()) {
            size_t end = bytes;
            // Back to the start of a character: a head never ends inside one.
            while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                --end;
            head = text.substr(0, end > 0 ? end : bytes);
        }
        double width = measure(head);
        if (head.size() == text.size() || width > reach || bytes >= kMostShown)
            return { head, width };
    }
}

Measure upTo(double limit, Measure measure)
{
    return [limit, measure = std::move(measure)](std::string_view text) { return reach(text, limit, measure).width; };
}

int lineCount(std::string_view text, double width, const Measure& measure)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t space = text.find(' ', start);
        size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    if (parts.size() < 2)
        return 1;
    LineSetter setter(width, measure);
    std::vector<double> widths;
    for (auto part : parts)
        widths.push_back(setter.width(part));
    return setter.lines(parts, widths, std::numeric_limits<int>::max());
}

std::string trimPreview(std::string_view text, double width, int lines, const Measure& measure)
{
    // Whether it all fits is told by its first words, and what is kept comes from its last, each
    // read no further than a preview holds: a long preview (a server's whole reply) is never split
    // into all of its words. A word wider than two lines (a reply with no space in it) is kept only
    // as far as that: no line shows more of it, and the text kept stays the size of what shows.
    auto shown = [&](std::string_view word) {
        constexpr size_t kShort = 256;
        return word.size() <= kShort ? word : reach(word, 2 * width, measure).head;
    };
    LineSetter setter(width, measure);
    std::vector<std::string_view> first;
    size_t bytes = 0; // of the words read, joined
    size_t i = 0;
    for (; i < text.size() && bytes <= kMostShown;) {
        while (i < text.size() && blank(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !blank(text[i]))
            ++i;
        if (i == start)
            break;
        first.push_back(shown(text.substr(start, i - start)));
        bytes += first.back().size() + (first.size() > 1 ? 1 : 0);
    }
    while (i < text.size() && blank(text[i]))
        ++i;
    if (first.empty())
        return "";
    if (i == text.size() && (first.size() == 1 || bytes <= kMostShown)) {
        std::vector<double> widths;
        for (auto word : first)
            widths.push_back(setter.width(word));
        if (setter.lines(first, widths, lines) <= lines)
            return join(first);
    }

    // The newest words, newest first, as many as a preview holds after the ellipsis (and one more
    // at the least), or all of them.
    constexpr std::string_view kEllipsis = "…";
    std::vector<std::string_view> last;
    bool all = false;
    size_t end = text.size();
    for (bytes = kEllipsis.size(); bytes <= kMostShown || last.empty();) {
        while (end > 0 && blank(text[end - 1]))
            --end;
        size_t start = end;
        while (start > 0 && !blank(text[start - 1]))
            --start;
        if (start == end) {
            all = true;
            break;
        }
        last.push_back(shown(text.substr(start, end - start)));
        bytes += 1 + last.back().size();
        end = start;
    }
    if (bytes > kMostShown && last.size() > 1)
        last.pop_back(); // past what a preview holds
    // Of three words or more, as many of the newest as fit, though never the first; else the newest.
    // Counts are looked for as `largest` looks, from a guess by the words' own widths: where one
    // more word never takes fewer lines (text in one script), that is where growing stops.
    size_t keep = 1;
    size_t most = all ? last.size() - 1 : last.size();
    if (!(all && last.size() < 3) && most > 1) {
        // Each word measured once, when a count first asks for it.
        std::vector<double> widths { setter.width(kEllipsis) };
        // The candidate of `count` words: the ellipsis, then the newest words oldest first.
        auto candidate = [&](size_t count) {
            while (widths.size() <= count)
                widths.push_back(setter.width(last[widths.size() - 1]));
            std::vector<std::string_view> words { kEllipsis };
            std::vector<double> sizes { widths[0] };
            for (size_t k = count; k > 0; --k) {
                words.push_back(last[k - 1]);
                sizes.push_back(widths[k]);
            }
            return std::pair(std::move(words), std::move(sizes));
        };
        size_t guess = largest(1, most, 1, [&](size_t count) { return setter.guessedLines(candidate(count).second, lines) <= lines; });
        keep = largest(1, most, guess, [&](size_t count) {
            auto [words, sizes] = candidate(count);
            return setter.lines(words, sizes, lines) <= lines;
        });
    }
    std::vector<std::string_view> kept(last.rend() - static_cast<std::ptrdiff_t>(keep), last.rend());
    return join(kept, kEllipsis);
}

std::string joined(const std::vector<std::string>& texts)
{
    if (texts.empty())
        return "";
    if (texts.size() == 1)
        return texts.front();
    std::string result;
    for (const auto& text : texts) {
        std::string piece = text;
        auto endsWith = [&](std::string_view tail) { return piece.size() >= tail.size() && piece.compare(piece.size() - tail.size(), tail.size(), tail) == 0; };
        if (piece.empty() || !(endsWith(".") || endsWith("!") || endsWith("?") || endsWith("…")))
            piece += ".";
        if (!result.empty())
            result += ' ';
        result += piece;
    }
    return result;
}

} // namespace overlay

} // namespace velmot::ui
