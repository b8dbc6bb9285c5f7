/*
 * Turns the header's state and the last take into the short texts the menu shows. headerRowText()
 * reads a MenuHeaderModel and builds one row with its spoken label, while the HeaderLine functions
 * shorten, speak and wrap the state line. The LastTakeRow functions reduce a transcript to a
 * quoted title and name how the take ended. Nothing here keeps state between calls, and lengths
 * are counted in user-visible characters rather than bytes, so a cut does not split one.
 */
#include "velmot/ui/model/MenuHeaderModel.hpp"

#include "velmot/platform/Unicode.hpp"

#include <unicode/uchar.h>

namespace velmot {

MenuHeaderRowText headerRowText(const MenuHeaderModel& header, MenuHeaderRow row)
{
    MenuHeaderRowText text;
    switch (row) {
    case MenuHeaderRow::key:
        text = { "Shortcut", header.key(), std::nullopt, "Opens Settings, Dictation", false, {} };
        break;
    case MenuHeaderRow::microphone:
        text = { "Microphone", header.microphone(), header.microphoneNote(), "Opens Mic Check and the microphone choice", false, {} };
        break;
    case MenuHeaderRow::model:
        text = { "Model", header.model(), header.modelNote(), "Opens Settings, Model", false, {} };
        break;
    }
    // The error ink depends on these exact wordings, so a note reworded where it is set must be
    // reworded here too. A row without a note compares unequal to both and stays normal.
    text.noteIsError = text.note == "Did not load" || text.note == "Not connected";
    text.accessibilityLabel = text.title + ", " + text.value;
    if (text.note)
        text.accessibilityLabel += ", " + *text.note;
    return text;
}

namespace HeaderLine {

std::string silence(std::string_view device)
{
    auto bounds = unicode::characterBounds(device);
    // The bounds hold the start of each character plus the end of the text, one more than there
    // are characters.
    size_t characters = bounds.size() - 1;
    std::string name(device);
    // A name of 28 characters is kept whole. One of 29 keeps its first 27 and gets "…", which
    // makes 28 again.
    if (characters > 28)
        name = std::string(device.substr(0, bounds[27])) + "…";
    return "No audio from " + name + " · check the mic and mute";
}

std::string spoken(std::string_view line)
{
    std::string out;
    constexpr std::string_view dot = " · ";
    size_t at = 0;
    while (true) {
        auto found = line.find(dot, at);
        if (found == std::string_view::npos) {
            out.append(line.substr(at));
            // The rest after the last separator, or the whole line when there is none.
            return out;
        }
        out.append(line.substr(at, found - at));
        out.append(", ");
        at = found + dot.size();
    }
}

Wrapped wrap(std::string_view text, double width, const platform::TextMeasure& measure, const platform::Font& font,
    size_t maxLines)
{
    Wrapped out;
    auto bounds = unicode::characterBounds(text);
    // Takes byte offsets, not indexes into bounds.
    auto fits = [&](size_t from, size_t to) { return measure.width(text.substr(from, to - from), font) <= width; };
    size_t start = 0; // byte offset of the line being filled
    size_t last = bounds.size() - 1;
    size_t at = 0; // index into bounds of the line's start
    while (at < last) {
        // Only when one line is left and the rest does not fit is the text cut. A rest that fits
        // goes through the normal path and is not marked truncated.
        if (out.lines.size() + 1 == maxLines && !fits(bounds[at], bounds[last])) {
            // The last line allowed: what fits before "…".
            size_t end = at;
            // Measured with the "…" attached, so the finished line keeps to the width. If not even
            // one character fits beside it, the line is just "…".
            while (end < last && measure.width(std::string(text.substr(start, bounds[end + 1] - start)) + "…", font) <= width)
                ++end;
            out.lines.push_back(std::string(text.substr(start, bounds[end] - start)) + "…");
            out.truncated = true;
            return out;
        }
        // The longest run of characters that fits, ended at a blank when one falls inside it.
        size_t end = at + 1;
        while (end < last && fits(start, bounds[end + 1]))
            ++end;
        if (end < last) {
            // With room for eight characters "hold Fn now" first reaches the "n" of "now", then
            // steps back to the blank at 7. The line becomes "hold Fn", the blank is skipped and
            // "now" starts the next line. A word with no blank before it is split where the width
            // ends.
            for (size_t back = end; back > at; --back)
                if (text[bounds[back]] == ' ') {
                    end = back;
                    break;
                }
        }
        out.lines.push_back(std::string(text.substr(start, bounds[end] - start)));
        at = end;
        while (at < last && text[bounds[at]] == ' ')
            ++at;
        start = bounds[at];
    }
    return out;
}

} // namespace HeaderLine

namespace LastTakeRow {

namespace {

// White space split and joined with single blanks, by Unicode's White_Space property.
icu::UnicodeString collapsed(const icu::UnicodeString& text)
{
    icu::UnicodeString out;
    bool pending = false;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            // A blank is only owed once something has been written, and is paid when the next
            // visible character comes. Leading and trailing white space therefore disappears.
            pending = !out.isEmpty();
            continue;
        }
        if (pending)
            out.append(u' ');
        pending = false;
        out.append(c);
    }
    return out;
}

icu::UnicodeString trimmedPunctuation(const icu::UnicodeString& text)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_ispunct(text.char32At(start)))
        start += U16_LENGTH(text.char32At(start));
    while (end > start) {
        // char32At gives the whole code point even when the index is on its second half, so a
        // surrogate pair is stepped over as one.
        UChar32 c = text.char32At(end - 1);
        if (!u_ispunct(c))
            break;
        end -= U16_LENGTH(c);
    }
    // ICU's temporary substrings can share the source's buffer, so text has to outlive the result.
    return text.tempSubStringBetween(start, end);
}

} // namespace

std::string title(std::string_view text, size_t limit)
{
    auto joined = collapsed(unicode::fromUtf8(text));
    auto bounds = unicode::characterBounds(joined);
    size_t characters = bounds.size() - 1;
    if (characters <= limit)
        return "“" + unicode::toUtf8(joined) + "”";
    // Cut at the limit, then back to the last blank, so no partial word is left. With limit 13,
    // "hello brave new world" gives "hello brave n" and then “hello brave…”. A first word longer
    // than the limit has no blank and is cut inside.
    icu::UnicodeString prefix = joined.tempSubString(0, bounds[limit]);
    int32_t space = prefix.lastIndexOf(u' ');
    icu::UnicodeString kept = space >= 0 ? prefix.tempSubString(0, space) : prefix;
    return "“" + unicode::toUtf8(trimmedPunctuation(kept)) + "…”";
}

std::string outcome(const std::optional<TakeOutcome>& outcome)
{
    if (!outcome)
        return "Last transcript";
    // std::visit needs an answer for each kind of outcome, so a new kind without wording here does
    // not compile.
    struct Text {
        std::string operator()(const TakeOutcome::CopiedBlocked& blocked) const
        {
            return "Copied, " + blocked.app + " was blocking typing";
        }
        std::string operator()(const TakeOutcome::Typed&) const { return "Typed"; }
        std::string operator()(const TakeOutcome::CopiedFocusMoved&) const { return "Copied because focus moved"; }
        std::string operator()(const TakeOutcome::CopiedFailed&) const { return "Copied, typing failed"; }
        std::string operator()(const TakeOutcome::CopiedNotEditable&) const { return "Copied, no text field was focused"; }
    };
    return std::visit(Text {}, outcome->kind);
}

} // namespace LastTakeRow

} // namespace velmot
