/*
 * Builds the JSON text of an import record from a revision and a map of file sizes, for the checks
 * that stage a models folder.
 */
#include "velmot/selftest/kit/SelfTest.hpp"

#include <nlohmann/json.hpp>

namespace velmot {

std::string SelfTest::quarvelinReceipt(
    const std::optional<std::string>& revision, const std::map<std::string, int64_t>& files)
{
    using nlohmann::json;
    // The map yields paths in sorted order, so equal input gives equal text.
    json listed = json::array();
    for (const auto& [path, size] : files)
        listed.push_back({ { "path", path }, { "size", size }, { "sha256", std::string(64, '0') } });
    const json record = {
        { "model", "parakeet-v3" },
        { "revision", revision ? json(*revision) : json(nullptr) },
        { "importedAt", "2026-11-10T00:00:00Z" },
        { "files", std::move(listed) },
    };
    try {
        return record.dump();
    } catch (const json::exception&) {
        return {}; // a path that is not UTF-8
    }
}

} // namespace velmot
