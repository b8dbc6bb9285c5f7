// The record of Velmot's own models as any tool may leave it: an array of ids reads as those ids
// and stays as it was; anything else is rebuilt from the models on disk (of the registry only),
// and the rebuilt record then reads as the rebuilt set.
#include "FuzzSupport.hpp"

#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <nlohmann/json.hpp>

using namespace velmot;
using nlohmann::json;

namespace {

const std::filesystem::path& recordFile()
{
    static const platform::ScopedEnv home("HOME", (fuzz::scratch() / "home").string());
    static const platform::ScopedEnv config("VELMOT_CONFIG", (fuzz::scratch() / "config.json").string());
    static const auto file = [] {
        auto path = DownloadedModels::url();
        std::filesystem::create_directories(path.parent_path());
        return path;
    }();
    return file;
}

// The ids of a JSON array of strings, with nothing after it; nothing for anything else.
std::optional<std::set<std::string>> idsIn(std::string_view bytes)
{
    auto parsed = platform::parseJson(bytes);
    if (!parsed.is_array())
        return std::nullopt;
    std::set<std::string> ids;
    for (const auto& item : parsed) {
        if (!item.is_string())
            return std::nullopt;
        ids.insert(item.get<std::string>());
    }
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto input = fuzz::bytes(data, size);
    const auto& file = recordFile();
    PrivateFile::write(input, file);

    std::lock_guard hold(DownloadedModels::lock());
    auto ids = DownloadedModels::recorded(file);
    if (auto expected = idsIn(input)) {
        fuzz::check(ids == *expected, "a record of ids reads as those ids");
        fuzz::check(PrivateFile::read(file) == input, "a record that reads is left as it was");
        return 0;
    }
    for (const auto& id : ids)
        fuzz::check(ModelRegistry::find(id).has_value(), "a rebuilt record holds only known models");
    fuzz::check(DownloadedModels::recorded(file) == ids, "the rebuilt record reads as rebuilt");
    return 0;
}
