#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velmot {

// When each alert was last shown, kept across launches so quiet periods survive a restart.
// Main sequence only.
class AlertLedger {
public:
    using Date = std::chrono::system_clock::time_point;
    static constexpr size_t kLimit = 64;

    // <home>/Library/Application Support/Velmot/alerts.json
    static std::filesystem::path url(const std::filesystem::path& home);

    // Loads the file at once; without a file the ledger lives in memory only and is never written.
    explicit AlertLedger(std::optional<std::filesystem::path> url);

    std::optional<Date> last(const std::string& key) const;
    // Keeps the 64 newest entries and rewrites the file; a failed write is logged.
    void record(const std::string& key, Date date);

    const std::map<std::string, Date>& dates() const { return dates_; }

private:
    std::optional<std::filesystem::path> url_;
    std::map<std::string, Date> dates_;
};

} // namespace velmot
