#include "velmot/ui/model/OverlayModel.hpp"

#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/TextEdits.hpp"
#include "velmot/platform/Unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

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

std::string join(const std::vector<std::string_view>& parts, size_t from, std::string_view head = {})
{
    std::string result(head);
    for (size_t i = from; i < parts.size(); ++i) {
        if (!result.empty())
            result += ' ';
        result += parts[i];
    }
    return result;
}

int wrappedLines(const std::vector<std::string_view>& parts, double width, const overlay::Measure& measure)
{
    if (parts.empty())
        return 1;
    int count = 1;
    std::string line(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string candidate = line + " " + std::string(parts[i]);
        if (measure(candidate) <= width) {
            line = std::move(candidate);
        } else {
            ++count;
            line = std::string(parts[i]);
        }
    }
    return count;
}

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
    for (size_t bytes = kFirst;; bytes *= 2) {
        std::string_view head = text;
        if (bytes < text.size()) {
            size_t end = bytes;
            // Back to the start of a character: a head never ends inside one.
            while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                --end;
            head = text.substr(0, end > 0 ? end : bytes);
        }
        double width = measure(head);
        if (head.size() == text.size() || width > reach)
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
    return wrappedLines(parts, width, measure);
}

std::string trimPreview(std::string_view text, double width, int lines, const Measure& measure)
{
    // Whether it all fits is told by its first words, and what is kept comes from its last: a
    // long preview (a server's whole reply) is never split into all of its words. A word wider
    // than two lines (a reply with no space in it) is kept only as far as that: no line shows more
    // of it, and the text kept stays the size of what shows.
    auto shown = [&](std::string_view word) {
        constexpr size_t kShort = 256;
        return word.size() <= kShort ? word : reach(word, 2 * width, measure).head;
    };
    std::vector<std::string_view> first;
    int rows = 1;
    std::string line;
    for (size_t i = 0; i < text.size() && (first.empty() || rows <= lines);) {
        while (i < text.size() && blank(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !blank(text[i]))
            ++i;
        if (i == start)
            break;
        auto word = shown(text.substr(start, i - start));
        if (first.empty()) {
            line = std::string(word);
        } else if (std::string candidate = line + " " + std::string(word); measure(candidate) <= width) {
            line = std::move(candidate);
        } else {
            ++rows;
            line = std::string(word);
        }
        first.push_back(word);
    }
    if (first.empty())
        return "";
    if (rows <= lines)
        return join(first, 0);

    // The newest words, newest first, read back from the end only as far as they are asked for.
    std::vector<std::string_view> last;
    size_t end = text.size();
    auto readBack = [&](size_t wanted) {
        while (last.size() < wanted && end > 0) {
            while (end > 0 && blank(text[end - 1]))
                --end;
            size_t start = end;
            while (start > 0 && !blank(text[start - 1]))
                --start;
            if (start == end)
                break;
            last.push_back(shown(text.substr(start, end - start)));
            end = start;
        }
        return last.size() >= wanted;
    };
    auto newest = [&](size_t keep) {
        std::vector<std::string_view> kept(last.rend() - static_cast<std::ptrdiff_t>(keep), last.rend());
        return kept;
    };
    auto fits = [&](size_t keep) {
        std::vector<std::string_view> candidate { "…" };
        auto words = newest(keep);
        candidate.insert(candidate.end(), words.begin(), words.end());
        return wrappedLines(candidate, width, measure) <= lines;
    };
    // Of three words or more, as many of the newest as fit, though never the first; else the newest.
    size_t keep = 1;
    if (readBack(3)) {
        for (size_t count = 2;; ++count) {
            if (!readBack(count + 1)) {
                keep = last.size() - 1; // all but the first fit
                break;
            }
            if (!fits(count)) {
                keep = std::max<size_t>(count - 1, 1);
                break;
            }
        }
    } else {
        readBack(1);
    }
    return join(newest(keep), 0, "…");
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
