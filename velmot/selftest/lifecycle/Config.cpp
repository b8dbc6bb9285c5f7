/*
 * Takes one scratch settings file from absent through string, number and bool values and a removal
 * to text that is no JSON. The steps build on one another: later expectations read keys that
 * earlier ones wrote, so their order matters.
 */
#include "velmot/core/Config.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

void SelfTest::config(Checks& checks)
{
    checks.heading("Config");
    // The settings live in a scratch folder for the span of the section; whatever VELMOT_CONFIG
    // said before is put back, and the person's own file is never touched.
    const ScratchFolder scratch("velmot-selftest-");
    const platform::ScopedEnv settings("VELMOT_CONFIG", (scratch.path() / "config.json").string());

    checks.expect(!Config::stringValue("hotkey").has_value(), true, "a missing file reads as no value");

    Config::set("hotkey", "right-option");
    checks.expect(Config::stringValue("hotkey"), "right-option", "a string round-trips");

    Config::set("mic_idle", 60.0);
    checks.expect(Config::doubleValue("mic_idle"), 60.0, "a number round-trips");
    checks.expect(Config::stringValue("hotkey"), "right-option", "writing one key preserves the others");

    Config::set("mic_always_on", true);
    checks.expect(Config::boolValue("mic_always_on"), true, "a bool round-trips");

    // The int replaces the 60.0 written above and must come back through the double getter as
    // 15.0.
    Config::set("mic_idle", 15);
    checks.expect(Config::doubleValue("mic_idle"), 15.0, "an integer reads as a double");

    Config::remove({ "hotkey" });
    checks.expect(!Config::stringValue("hotkey").has_value(), true, "remove falls back to the default");
    checks.expect(Config::doubleValue("mic_idle"), 15.0, "and leaves the other keys alone");

    // Written straight over the file, past Config, so that the next read meets text it can't parse
    // and has to answer as it did for the missing file.
    PrivateFile::write("not json", Config::path());
    checks.expect(!Config::stringValue("hotkey").has_value(), true, "a corrupt file is ignored, not fatal");
}

} // namespace velmot
