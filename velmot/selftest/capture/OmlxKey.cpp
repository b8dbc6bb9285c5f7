/*
 * Checks that the key in the model server's local settings file is handed out only when the
 * configured host is this Mac. Environment variables point both the settings and velmot's config
 * into a scratch folder, then the host is changed and the key asked for again.
 */
#include "velmot/core/Config.hpp"
#include "velmot/models/OMLXKey.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

namespace {

// Has to equal the api_key value in the JSON below, which is spelled out there separately.
constexpr std::string_view kSampleKey = "ZOPHI";

} // namespace

void SelfTest::omlxKey(Checks& checks)
{
    checks.heading("OMLXKey");
    const ScratchFolder scratch("velmot-selftest-");
    const auto omlxSettings = scratch.path() / "settings.json";
    PrivateFile::write(R"({"auth":{"api_key":"ZOPHI"}})", omlxSettings);
    // Both files live in the scratch folder for the span of the section; the variables get back
    // what they held before (the folder goes after them).
    const platform::ScopedEnv settings("VELMOT_CONFIG", (scratch.path() / "config.json").string());
    const platform::ScopedEnv omlx("VELMOT_OMLX_SETTINGS", omlxSettings.string());

    using Key = std::optional<std::string>;
    // Must run before the loops, because it tests the host that applies while omlx_host is still
    // unset.
    checks.expect(OMLXKey::localSettings(), Key(kSampleKey), "the default loopback host gets the settings key");
    for (std::string_view host : { "localhost:8000", "[::1]:8000", "http://127.0.0.1:8000" }) {
        Config::set("omlx_host", std::string(host));
        checks.expect(OMLXKey::localSettings(), Key(kSampleKey), std::string(host) + " gets the settings key");
    }
    // The settings file stays the same, so only the host can make the key disappear.
    for (std::string_view host : { "studio.local:8000", "192.168.1.5:8000", "https://omlx.example.com" }) {
        Config::set("omlx_host", std::string(host));
        checks.expect(!OMLXKey::localSettings().has_value(), true, std::string(host) + " does not get the settings key");
    }
}

} // namespace velmot
