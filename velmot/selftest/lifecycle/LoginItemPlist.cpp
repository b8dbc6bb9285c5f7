/*
 * Builds the login item's property list for sample paths and reads it back by key and type, so
 * that an entry of the wrong type fails like a missing one.
 */
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

namespace {

using platform::valueOf;

// All or nothing: no array under the key, or one item that is no string, gives nullopt, so a mixed
// list can't pass as the shorter list of its strings.
std::optional<std::vector<std::string>> texts(const platform::PropertyDict& dict, const std::string& key)
{
    auto list = valueOf<platform::PropertyArray>(dict, key);
    if (!list)
        return std::nullopt;
    std::vector<std::string> found;
    for (const auto& item : *list) {
        auto text = item.get<std::string>();
        if (!text)
            return std::nullopt;
        found.push_back(*text);
    }
    return found;
}

} // namespace

void SelfTest::loginItemPlist(Checks& checks)
{
    checks.heading("LoginItem.plist");
    const std::string executable = "/Applications/velmot.app/Contents/MacOS/velmot";
    const auto plist = LoginItem::plist(executable, "/tmp/o", "/tmp/e");
    checks.expect(valueOf<std::string>(plist, "Label"), std::optional<std::string>("com.velmot.Velmot"), "label");
    checks.expect(texts(plist, "ProgramArguments"),
        std::optional<std::vector<std::string>>({ executable, "run", "--skip-doctor" }), "daemon skips the doctor gate");
    checks.expect(valueOf<bool>(plist, "RunAtLoad"), std::optional(true), "runs at load");
    // launchd takes SuccessfulExit inside a KeepAlive dictionary; a plain bool under KeepAlive
    // would leave `keepAlive` empty and fail the check.
    auto keepAlive = valueOf<platform::PropertyDict>(plist, "KeepAlive");
    checks.expect(keepAlive ? valueOf<bool>(*keepAlive, "SuccessfulExit") : std::nullopt, std::optional(false),
        "restarts on a crash, not on a clean exit");
}

} // namespace velmot
