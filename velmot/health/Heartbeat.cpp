/*
 * Keeps a small JSON record of when the agent last ran and whether that run ended cleanly, and
 * words a notice from it. A beat goes out through write and comes back through read, with IsoDate
 * as the shared date form. The caller passes the beat and the boot time to uncleanExit, which
 * touches no file itself. The old beat has to be read before a new one is written to the same
 * path.
 */
#include "velmot/health/Heartbeat.hpp"

#include "velmot/health/IsoDate.hpp"
#include "velmot/models/StateJson.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <memory>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

namespace velmot::Heartbeat {

std::filesystem::path url(const std::filesystem::path& home)
{
    return home / "Library/Application Support/velmot/heartbeat.json";
}

std::optional<Date> bootTime(const platform::Clock& clock)
{
    auto booted = clock.bootTime();
    // A boot time at or before 1970 counts as unknown, so uncleanExit never weighs a beat against
    // it.
    if (!booted || booted->time_since_epoch() <= Date::duration::zero())
        return std::nullopt;
    return booted;
}

void write(const Beat& beat, const std::filesystem::path& url)
{
    if (platform::StateWrites::stopped.load())
        return;
    try {
        nlohmann::json json { { "at", IsoDate::format(beat.at) }, { "clean", beat.clean } };
        PrivateFile::write(StateJson::compact(json), url, PrivateFile::Access::processDefault);
    } catch (const std::exception& error) {
        logStamped(std::string("heartbeat write failed: ") + error.what());
    }
}

std::optional<Beat> read(const std::filesystem::path& url)
{
    try {
        auto json = platform::parseJson(PrivateFile::read(url));
        if (!json.is_object() || !json.contains("at") || !json.contains("clean") || !json["at"].is_string()
            || !json["clean"].is_boolean())
            return std::nullopt;
        auto at = IsoDate::parse(json["at"].get<std::string>());
        if (!at)
            return std::nullopt;
        return Beat { *at, json["clean"].get<bool>() };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

std::string weekdayAndTime(Date date, const icu::TimeZone& zone, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return IsoDate::format(date);
    // The j asks for the locale's own hour style, 12-hour or 24-hour. ICU calls do nothing once
    // the status has failed, so the one check below covers both the pattern and the formatter.
    auto pattern = generator->getBestPattern(icu::UnicodeString("EEEjmm"), status);
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status))
        return IsoDate::format(date);
    formatter.setTimeZone(zone);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::optional<std::string> uncleanExit(const std::optional<Beat>& beat, std::optional<Date> bootedAt,
    const icu::TimeZone& zone, const icu::Locale& locale)
{
    if (!beat || beat->clean)
        return std::nullopt;
    // A boot later than the beat means the machine itself went down, which is not reported. For a
    // beat at 09:00, a boot at 09:05 gives nothing and one at 08:00 gives the notice, as does an
    // unknown boot time.
    if (bootedAt && *bootedAt > beat->at)
        return std::nullopt;
    return "It was last seen running at " + weekdayAndTime(beat->at, zone, locale)
        + " and has restarted. Dictation is available again.";
}

} // namespace velmot::Heartbeat
