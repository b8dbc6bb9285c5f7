/*
 * Turns the record of a pending update into a small JSON object and back, and judges a stored
 * record against the running build. read() loads the text and leaves all checking to decode(),
 * which takes the record whole or not at all. write() produces the keys that decode() looks for,
 * so the two must change together. verdict() touches no file and reads no clock: the caller passes
 * in the record, the running build and the time.
 */
#include "velmot/lifecycle/UpdateAttempt.hpp"

#include "velmot/platform/Json.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/UpdateFramework.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace velmot {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds: the reference date of stored dates.
constexpr double kReferenceDate = 978307200;
constexpr double kDay = 86400;

} // namespace

fs::path UpdateAttempt::url(const fs::path& home) { return home / "Library/Caches/velmot/update-attempt.json"; }

std::optional<UpdateAttempt> UpdateAttempt::decode(std::string_view text)
{
    auto value = platform::parseJson(text);
    if (!value.is_object())
        return std::nullopt;
    auto string = [&](const char* key) -> const json* {
        auto found = value.find(key);
        return found != value.end() && found->is_string() ? &*found : nullptr;
    };
    auto* version = string("version");
    auto* build = string("build");
    auto at = value.find("at");
    auto announced = value.find("announced");
    if (!version || !build || at == value.end() || !at->is_number() || announced == value.end()
        || !announced->is_boolean())
        return std::nullopt;
    // Only dates the clock's nanoseconds hold (a second short of its ends, for the rounding).
    constexpr double kClockReach = std::chrono::duration<double>(Date::duration::max()).count() - 1;
    double seconds = at->get<double>();
    // NaN would slip through the range comparison, so finiteness is tested first. Both tests must
    // come before the cast below, since converting a double that the integer ticks cannot hold is
    // undefined.
    if (!std::isfinite(seconds) || std::fabs(seconds + kReferenceDate) > kClockReach)
        return std::nullopt;
    UpdateAttempt record;
    record.version = version->get<std::string>();
    record.build = build->get<std::string>();
    // A missing key and a null both leave download empty; a value of another type rejects the
    // whole record.
    if (auto found = value.find("download"); found != value.end() && !found->is_null()) {
        if (!found->is_string())
            return std::nullopt;
        record.download = found->get<std::string>();
    }
    // A stored 86400 becomes 978393600 Unix seconds, which is 2001-01-02 00:00:00 UTC.
    record.at = Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds + kReferenceDate)));
    record.announced = announced->get<bool>();
    return record;
}

std::optional<UpdateAttempt> UpdateAttempt::read(const fs::path& url)
{
    std::string text;
    try {
        text = PrivateFile::read(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return decode(text);
}

bool UpdateAttempt::newer(std::string_view a, std::string_view b)
{
    return platform::UpdateFramework::compareVersions(a, b) > 0;
}

UpdateAttempt::Verdict UpdateAttempt::verdict(const std::optional<UpdateAttempt>& record, std::string_view runningBuild, Date now)
{
    if (!record)
        return Verdict::none;
    double age = std::chrono::duration<double>(now - record->at).count();
    // With build 121 recorded an hour ago and 120 running, the age is 3600 and the record still
    // counts. Once 121 itself runs it is no longer newer, so the answer is clear. A negative age,
    // from a clock set back since, also clears, as does an age of exactly one day.
    if (newer(record->build, runningBuild) && age >= 0 && age < kDay)
        return record->announced ? Verdict::show : Verdict::announce;
    return Verdict::clear;
}

void UpdateAttempt::write(const fs::path& url) const
{
    // Tested before the folder is created, so that a late write does not bring the folder back
    // during a removal.
    if (platform::StateWrites::stopped.load())
        return;
    // The keys in the record's own order; readers take them in any order.
    nlohmann::ordered_json value = { { "version", version }, { "build", build } };
    if (download)
        value["download"] = *download;
    value["at"] = std::chrono::duration<double>(at.time_since_epoch()).count() - kReferenceDate;
    value["announced"] = announced;
    try {
        std::error_code ignored;
        fs::create_directories(url.parent_path(), ignored);
        PrivateFile::write(value.dump(), url);
    } catch (const std::exception& error) {
        logStamped(std::string("could not record the update attempt: ") + error.what());
    }
}

void UpdateAttempt::clear(const fs::path& url)
{
    std::error_code ignored;
    fs::remove(url, ignored);
}

} // namespace velmot
