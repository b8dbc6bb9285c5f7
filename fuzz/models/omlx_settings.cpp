// oMLX's own settings file, which Velmot only reads for the key of a server on this machine:
// whatever it holds reads without throwing, and a key found is the non-empty auth.api_key text.
#include "FuzzSupport.hpp"

#include "velmot/models/OMLXKey.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <nlohmann/json.hpp>

using namespace velmot;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto file = fuzz::scratch() / "omlx-settings.json";
    static const platform::ScopedEnv settings("VELMOT_OMLX_SETTINGS", file.string());
    static const platform::ScopedEnv config("VELMOT_CONFIG", (fuzz::scratch() / "config.json").string());
    auto input = fuzz::bytes(data, size);
    PrivateFile::write(input, file);
    fuzz::check(OMLXKey::settingsURL() == file, "the settings file is the one written");

    auto key = OMLXKey::fromSettings();
    (void)OMLXKey::localSettings();
    if (!key)
        return 0;
    fuzz::check(!key->empty(), "a key is never empty");
    auto parsed = platform::parseJson(input);
    fuzz::check(parsed.is_object() && parsed["auth"].is_object() && parsed["auth"]["api_key"] == *key,
        "the key is auth.api_key of the file");
    return 0;
}
