/*
 * Writes the leaf values of a report line, such as numbers, texts and instants, and decides when
 * two texts are equal. The templates in the header reach these functions for single values and for
 * those nested in lists and records. No state is shared. Both floating overloads keep their own
 * type down to the digits, so 0.1f prints as "0.1" and not as its longer double value.
 */
#include "velmot/selftest/kit/PrintedForm.hpp"

#include "velmot/platform/Unicode.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace velmot::printed {

namespace {

// Beyond the last integer the significand holds exactly, and below 1e-4, an exponent reads better.
template <class T> std::string shortest(T value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // 2^53 for double, 2^24 for float: 16777216.0f still prints in full, the next float up takes
    // an exponent.
    constexpr T kLargest = static_cast<T>(std::uint64_t { 1 } << std::numeric_limits<T>::digits);
    const T magnitude = std::fabs(value);
    // Zero is exempt from the lower bound, so it prints "0.0" rather than "0e+00".
    const bool exponent = magnitude != 0 && (magnitude < static_cast<T>(1e-4) || magnitude > kLargest);

    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
        exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, error == std::errc {} ? end : buffer);
    if (!exponent && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::string floating(double value) { return shortest(value); }
std::string floating(float value) { return shortest(value); }

std::string quotedText(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:X}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Malformed bytes would all normalise to U+FFFD; only well-formed text has an equivalence.
    if (!unicode::isValidUtf8(a) || !unicode::isValidUtf8(b))
        return false;
    return unicode::composed(unicode::fromUtf8(a)) == unicode::composed(unicode::fromUtf8(b));
}

std::string utcDate(std::chrono::sys_seconds instant)
{
    using namespace std::chrono;
    // Rounds down, not towards zero, so one second before 1970 gives 1969-12-31 23:59:59.
    const auto day = floor<days>(instant);
    const year_month_day date(day);
    const hh_mm_ss time(instant - day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
        time.minutes().count(), time.seconds().count());
}

} // namespace velmot::printed
