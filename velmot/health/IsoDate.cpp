/*
 * Turns clock times into UTC text and strict internet date-time text back into clock times.
 * Parsing checks the fixed positions first, then the field ranges and the calendar, and last takes
 * off the offset to reach UTC.
 */
#include "velmot/health/IsoDate.hpp"

#include <fmt/format.h>

namespace velmot::IsoDate {

using namespace std::chrono;

std::string format(Date date)
{
    // Rounding down, not toward zero, keeps times before 1970 right: half a second before the
    // epoch becomes 1969-12-31T23:59:59Z, and the time of day is never negative.
    auto seconds = floor<std::chrono::seconds>(date);
    auto day = floor<days>(seconds);
    year_month_day ymd(day);
    hh_mm_ss time(seconds - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
        unsigned(ymd.day()), time.hours().count(), time.minutes().count(), time.seconds().count());
}

namespace {

std::optional<int> digits(std::string_view text, size_t at, size_t count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        // Signs and spaces are refused here, so "+5" is not read as a number.
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<Date> parse(std::string_view text)
{
    // The length test must come first, since it makes the fixed indexes below valid. Twenty
    // characters are nineteen of date and time plus a "Z".
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't')
        || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59)
        return std::nullopt;
    // Far outside the clock's years; the exact bound is checked in UTC below.
    if (*y < 1677 || *y > 2262)
        return std::nullopt;
    year_month_day ymd { year(*y), month(unsigned(*mo)), day(unsigned(*d)) };
    // Catches days the month lacks, such as 2025-02-30.
    if (!ymd.ok())
        return std::nullopt;
    minutes offset { 0 };
    auto zone = text.substr(19);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59)
            return std::nullopt;
        offset = hours(*oh) + minutes(*om);
        if (zone[0] == '-')
            offset = -offset;
    } else {
        return std::nullopt;
    }
    // Local time minus its offset is UTC: 13:05:09+02:00 becomes 11:05:09.
    sys_seconds utc = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s) - offset;
    // Only the years whose every second the clock's nanoseconds hold, counted in UTC, so a date
    // kept here is written back in a form that reads again.
    int utcYear = int(year_month_day(floor<days>(utc)).year());
    if (utcYear < 1678 || utcYear > 2261)
        return std::nullopt;
    return Date(utc);
}

} // namespace velmot::IsoDate
