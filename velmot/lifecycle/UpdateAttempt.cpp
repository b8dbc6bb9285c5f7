#include "velmot/lifecycle/UpdateAttempt.hpp"

#include "velmot/input/PrivateFile.hpp"
#include "velmot/platform/Environment.hpp"

#include <nlohmann/json.hpp>

namespace velmot {

std::filesystem::path UpdateAttempt::fileURL()
{
    return platform::Environment::home() / "Library/Caches/velmot/update-attempt.json";
}

std::optional<UpdateAttempt> UpdateAttempt::decode(std::string_view json)
{
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    auto version = value.find("version");
    if (version == value.end() || !version->is_string())
        return std::nullopt;
    UpdateAttempt attempt { version->get<std::string>(), std::nullopt };
    auto download = value.find("download");
    if (download != value.end() && download->is_string())
        attempt.download = download->get<std::string>();
    return attempt;
}

std::optional<UpdateAttempt> UpdateAttempt::read(const std::filesystem::path& file)
{
    try {
        return decode(PrivateFile::read(file));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void UpdateAttempt::clear(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace velmot
