/*
 * Maps alert keys to dates in memory and mirrors the map to a JSON object of ISO date strings. The
 * constructor loads that object once; after that, last answers from memory, and record changes
 * memory first and then rewrites the whole file. A failed read or write is therefore not fatal:
 * the map goes on working for this process.
 */
#include "velmot/health/AlertLedger.hpp"

#include "velmot/health/IsoDate.hpp"
#include "velmot/models/StateJson.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <algorithm>
#include <vector>

namespace velmot {

std::filesystem::path AlertLedger::url(const std::filesystem::path& home)
{
    return home / "Library/Application Support/Velmot/alerts.json";
}

AlertLedger::AlertLedger(std::optional<std::filesystem::path> url)
    : url_(std::move(url))
{
    if (!url_)
        return;
    std::string bytes;
    try {
        bytes = PrivateFile::read(*url_);
    } catch (const std::exception&) {
        return; // not there yet
    }
    std::map<std::string, Date> loaded;
    bool readable = false;
    try {
        auto json = platform::parseJson(bytes);
        if (json.is_object()) {
            readable = true;
            // Entries are collected apart and taken over only if all of them parse, so one bad
            // value leaves the ledger empty rather than half loaded. The old file stays as it is
            // until the next record overwrites it.
            for (const auto& [key, value] : json.items()) {
                auto date = value.is_string() ? IsoDate::parse(value.get<std::string>()) : std::nullopt;
                if (!date) {
                    readable = false;
                    break;
                }
                loaded[key] = *date;
            }
        }
    } catch (const nlohmann::json::exception&) {
        // Still not readable: said just below.
    }
    if (!readable) {
        logStamped("alert ledger unreadable — starting it again");
        return;
    }
    dates_ = std::move(loaded);
}

std::optional<AlertLedger::Date> AlertLedger::last(const std::string& key) const
{
    auto found = dates_.find(key);
    if (found == dates_.end())
        return std::nullopt;
    return found->second;
}

void AlertLedger::record(const std::string& key, Date date)
{
    dates_[key] = date;
    // Sorted newest first, so the resize cuts the oldest: a 65th key pushes out one entry, which
    // is the new one itself if its date is older than all the others.
    if (dates_.size() > kLimit) {
        std::vector<std::pair<std::string, Date>> entries(dates_.begin(), dates_.end());
        std::stable_sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
        entries.resize(kLimit);
        dates_ = std::map<std::string, Date>(entries.begin(), entries.end());
    }
    if (!url_ || platform::StateWrites::stopped.load())
        return;
    try {
        nlohmann::json json = nlohmann::json::object();
        for (const auto& [name, when] : dates_)
            json[name] = IsoDate::format(when);
        PrivateFile::write(StateJson::compact(json), *url_);
    } catch (const std::exception& error) {
        logStamped(std::string("alert ledger not written: ") + error.what());
    }
}

} // namespace velmot
