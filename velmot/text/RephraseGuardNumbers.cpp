// Spoken numbers and clock times: every number is read into keys, digit strings under which the
// same value meets however it is written ("twelve thousand", "12,000" and "12.000" give "12000").
#include "velmot/text/RephraseGuardInternal.hpp"

#include "velmot/platform/Unicode.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmot::RephraseGuard {

const WordSet& modifiers()
{
    static const WordSet table { "halb", "viertel", "dreiviertel", "uhr", "half", "quarter", "o'clock" };
    return table;
}

// Unlike the modifiers, these join a run only between a worded part and a number; see run().
const WordSet& links()
{
    static const WordSet table { "nach", "vor", "past", "to" };
    return table;
}

// Minutes named before a link, as in "quarter past three". "halb" is absent because it counts
// towards the next hour, which readings() handles.
const WordValues& minuteWords()
{
    static const WordValues table { { "viertel", 15 }, { "quarter", 15 }, { "half", 30 } };
    return table;
}

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    parts.push_back(text.substr(from));
    return parts;
}

std::optional<int64_t> numberWord(std::string_view word)
{
    auto found = numbers().find(word);
    if (found == numbers().end())
        return std::nullopt;
    return found->second;
}

// Both parts of a compound: "ein" stands for "eins" ("einundzwanzig").
std::optional<int64_t> compoundPart(std::string_view part)
{
    return numberWord(part == "ein" ? std::string_view("eins") : part);
}

// This and the next two give nothing on overflow, so that an enormous spoken number ends as
// unreadable instead of as a wrong value.
std::optional<int64_t> plus(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

std::optional<int64_t> minus(int64_t a, int64_t b)
{
    int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return std::nullopt;
    return difference;
}

std::optional<int64_t> times(int64_t a, int64_t b)
{
    int64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

} // namespace

std::optional<int64_t> decimalInteger(std::string_view text)
{
    bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    // Only one sign is removed, so a sign alone or a doubled one gives nothing.
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    int64_t result = 0;
    for (char c : text) {
        int digit = c - '0';
        if (__builtin_mul_overflow(result, 10, &result))
            return std::nullopt;
        // Negative numbers are built by subtracting, because the smallest 64-bit value has no
        // positive counterpart to negate.
        bool overflow = negative ? __builtin_sub_overflow(result, digit, &result)
                                 : __builtin_add_overflow(result, digit, &result);
        if (overflow)
            return std::nullopt;
    }
    return result;
}

std::optional<int64_t> value(std::string_view raw)
{
    std::string word = lookupForm(raw);
    if (auto known = numberWord(word))
        return known;
    if (auto integer = decimalInteger(word))
        return integer;
    // "forty-five" splits at the hyphen into 40 + 5, "einundzwanzig" at "und" into 1 + 20. Exactly
    // two parts are accepted, and both must be known number words.
    for (std::string_view separator : { std::string_view("-"), std::string_view("und") }) {
        auto parts = split(word, separator);
        if (parts.size() != 2)
            continue;
        auto first = compoundPart(parts[0]);
        auto second = compoundPart(parts[1]);
        if (first && second)
            return *first + *second;
    }
    return std::nullopt;
}

bool isNumber(const Word& word)
{
    return !word.plain && value(word.text).has_value();
}

std::vector<std::string> run(size_t start, std::span<const Word> words)
{
    std::vector<std::string> texts;
    for (size_t at = start; at < words.size(); ++at) {
        const Word& word = words[at];
        bool joins = isNumber(word) || modifiers().contains(word.text);
        if (!joins && links().contains(word.text)) {
            // A link needs a worded part before it and a number after it: "ten to five" is one
            // time, but "3 to 5" stays two numbers.
            joins = !texts.empty() && !decimalInteger(texts.back()) && at + 1 < words.size()
                && isNumber(words[at + 1]);
        }
        if (!joins || (at != start && word.initial))
            break;
        texts.push_back(word.text);
        // The word that carries the pause still belongs to the run; nothing after it does.
        if (word.pause)
            break;
    }
    return texts;
}

// group gathers what stands below the next thousand and total the finished thousands: 12, 1000, 3,
// 100, 40 make 12000 + 340 = 12340. No values give 0.
std::optional<int64_t> cardinal(std::span<const int64_t> values)
{
    int64_t total = 0;
    int64_t group = 0;
    for (int64_t v : values) {
        std::optional<int64_t> next;
        if (v == 100) {
            // With nothing or a one before it, "hundred" is simply 100; otherwise it multiplies
            // the group.
            next = group >= 2 ? times(group, 100) : 100;
        } else if (v == 1000) {
            auto added = group >= 2 ? times(group, 1000) : 1000;
            auto sum = added ? plus(total, *added) : std::nullopt;
            if (!sum)
                return std::nullopt;
            total = *sum;
            next = 0;
        } else {
            next = plus(group, v);
        }
        if (!next)
            return std::nullopt;
        group = *next;
    }
    return plus(total, group);
}

Keys clock(int64_t hour, int64_t minute)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return {};
    // Whole hours carry no minutes, just as key() cuts them, so "three o'clock" and "15:00" meet
    // under "15".
    std::string minutes = minute == 0 ? std::string() : fmt::format("{:02d}", minute);
    // Maps 0 and 12 to 12, and 15 to 3. Hours 1 to 11 get a second key twelve hours later, so
    // 15:05 gives "305" and "1505"; twelve keeps just one.
    int64_t h12 = (hour + 11) % 12 + 1;
    Keys keys { fmt::format("{}{}", h12, minutes) };
    if (h12 <= 11)
        keys.insert(fmt::format("{}{}", h12 + 12, minutes));
    return keys;
}

std::string key(std::string_view written)
{
    // A separator and two zeros that no digit follows: "15:00" is 15, "12.000" stays twelve thousand.
    static const unicode::Pattern zeroMinutes("[.,:]00(?!\\d)");
    std::string kept;
    auto keepDigits = [&kept](auto&& text) {
        for (auto c : text) {
            if (c >= '0' && c <= '9')
                kept.push_back(static_cast<char>(c));
        }
    };
    // Without a double zero the pattern cannot match, which spares the conversion to UTF-16.
    if (written.find("00") == std::string_view::npos) {
        keepDigits(written);
    } else {
        icu::UnicodeString cut = zeroMinutes.replaceAll(unicode::fromUtf8(written), icu::UnicodeString());
        keepDigits(std::u16string_view(cut.getBuffer(), static_cast<size_t>(cut.length())));
    }
    // "007" becomes "7"; a word of nothing but zeros becomes "0" rather than an empty key.
    size_t zeros = kept.find_first_not_of('0');
    return zeros == std::string::npos ? "0" : kept.substr(zeros);
}

namespace {

// For times named by the coming hour: "halb drei" is 30 minutes into hour 2, and "halb eins" falls
// into hour 0, which clock() writes as 12.
std::optional<Keys> clockBefore(int64_t hour, int64_t minute)
{
    auto earlier = minus(hour, 1);
    if (!earlier)
        return std::nullopt;
    return clock(*earlier, minute);
}

// Words without a value are skipped, and a part without any gives 0, which makes "drei Uhr" a full
// hour.
std::optional<int64_t> cardinalOf(std::span<const std::string> texts)
{
    std::vector<int64_t> values;
    for (const auto& text : texts) {
        if (auto v = value(text))
            values.push_back(*v);
    }
    return cardinal(values);
}

} // namespace

std::optional<Keys> readings(std::span<const std::string> run)
{
    std::vector<int64_t> values;
    for (const auto& text : run) {
        if (auto v = value(text))
            values.push_back(*v);
    }
    if (values.empty())
        return Keys {};
    int64_t first = values.front();
    int64_t last = values.back();

    auto link = std::find_if(run.begin(), run.end(), [](const std::string& text) { return links().contains(text); });
    // Links come before the leading words: "viertel nach drei" also starts with "viertel", but is
    // 3:15 and not the 2:15 of "viertel drei".
    if (link != run.end()) {
        std::optional<int64_t> minutes;
        if (auto word = minuteWords().find(run.front()); word != minuteWords().end())
            minutes = word->second;
        else
            minutes = cardinalOf(run.subspan(0, static_cast<size_t>(link - run.begin())));
        if (!minutes)
            return std::nullopt;
        if (*link == "nach" || *link == "past")
            return clock(last, *minutes);
        // Minutes before the hour count back from 60: "zehn vor drei" is 50 minutes into hour 2,
        // keys "250" and "1450".
        auto toHour = minus(60, *minutes);
        return toHour ? clockBefore(last, *toHour) : std::nullopt;
    }

    const std::string& lead = run.front();
    if (lead == "halb")
        return clockBefore(last, 30);
    if (lead == "viertel")
        return clockBefore(last, 15);
    if (lead == "dreiviertel")
        return clockBefore(last, 45);
    // English "half three" means 3:30, an hour later than the German "halb drei".
    if (lead == "half")
        return clock(last, 30);

    auto hour = std::find_if(run.begin(), run.end(), [](const std::string& text) { return text == "uhr" || text == "o'clock"; });
    // The hour is the first value of the run and the minutes are whatever follows the word: "drei
    // Uhr zehn" gives 3:10.
    if (hour != run.end()) {
        auto minutes = cardinalOf(run.subspan(static_cast<size_t>(hour - run.begin()) + 1));
        if (!minutes)
            return std::nullopt;
        return clock(first, *minutes);
    }

    Keys keys;
    bool digitGroups = std::all_of(run.begin(), run.end(), [](const std::string& text) { return decimalInteger(text).has_value(); });
    // Digits are strung together, not added: "12 000" becomes "12000". cardinal() would give 12.
    if (digitGroups) {
        std::string joined;
        for (const auto& text : run)
            joined += text;
        keys.insert(key(joined));
    } else {
        auto number = cardinal(values);
        if (!number)
            return std::nullopt;
        keys.insert(std::to_string(*number));
    }
    // Two values may be a number or a time, so "three thirty" gets "33" as well as "330" and
    // "1530". The limits leave out pairs such as "twenty five" and "five hundred".
    if (values.size() == 2 && first <= 12 && last >= 10 && last <= 59)
        keys.merge(clock(first, last));
    return keys;
}

} // namespace velmot::RephraseGuard
