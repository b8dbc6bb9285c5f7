/*
 * Checks the hotkey table and the choice of latch keys against fixed expectations. The first part
 * covers lookup by name and the table's uniqueness; the second builds on that lookup to test which
 * latches a hotkey allows and what a stored latch name resolves to. Helpers return an empty
 * optional for an unknown name, so a misspelt or removed row fails its check.
 */
#include "velmot/input/Hotkey.hpp"
#include "velmot/selftest/PrintedTypes.hpp"
#include "velmot/selftest/SelfTest.hpp"

#include <algorithm>
#include <set>

namespace velmot {

namespace {

void keys(Checks& checks)
{
    checks.heading("Hotkey");
    checks.expect(Hotkey::named("fn"), Hotkey { "fn", 63, 0x800000 }, "fn resolves to the default");

    // Stays empty when the lookup fails, so the comparison below fails and nothing empty is
    // dereferenced.
    std::optional<std::string> name;
    if (auto key = Hotkey::named("RIGHT-Option"))
        name = key->name;
    checks.expect(name, "right-option", "names are case-insensitive");
    checks.expect(!Hotkey::named("banana").has_value(), true, "an unknown name is rejected, not defaulted");

    // A set drops duplicates, so its size equals the table's only when no two rows share a value.
    std::set<int64_t> codes;
    std::set<std::string_view> names;
    for (const auto& row : Hotkey::table()) {
        codes.insert(row.keyCode);
        names.insert(row.name);
    }
    checks.expect(codes.size(), Hotkey::table().size(), "every hotkey has a distinct keycode");
    checks.expect(names.size(), Hotkey::table().size(), "every hotkey has a distinct name");
}

// Whether the latch options of the key `keyName` hold the latch `latchName`; nothing when either
// is unknown, so a missing row never passes for a refused latch.
std::optional<bool> latchesWith(std::string_view keyName, std::string_view latchName)
{
    auto key = Hotkey::named(keyName);
    auto latch = LatchKey::named(latchName);
    if (!key || !latch)
        return std::nullopt;
    auto options = key->latchOptions();
    return std::find(options.begin(), options.end(), *latch) != options.end();
}

std::optional<std::string> resolvedLatch(std::string_view stored, std::string_view keyName)
{
    auto key = Hotkey::named(keyName);
    if (!key)
        return std::nullopt;
    return LatchKey::resolve(stored, *key).name;
}

void latchKeys(Checks& checks)
{
    checks.heading("LatchKey");
    // The number is the full count of latches; a new latch means changing it.
    checks.expect(Hotkey::fn().latchOptions().size(), size_t { 4 },
        "fn shares a flag with nothing, so every latch is available");
    checks.expect(latchesWith("right-shift", "shift"), false,
        "a shift hotkey cannot latch with shift — it would lock the instant it was pressed");
    checks.expect(latchesWith("right-option", "option"), false, "and neither can option with option");
    checks.expect(resolvedLatch("control", "fn"), "control", "a stored choice is honoured");
    // The same stored word can be good for one hotkey and refused for another, which is why
    // resolving needs both. Here shift is refused and control comes next; under fn, where nothing
    // is refused, the fallback is shift.
    checks.expect(resolvedLatch("shift", "right-shift"), "control",
        "one the hotkey would trip over falls back to the first that works");
    checks.expect(resolvedLatch("banana", "fn"), "shift",
        "and an unknown name falls back rather than turning sticky hold off");
}

} // namespace

void SelfTest::hotkeys(Checks& checks)
{
    keys(checks);
    latchKeys(checks);
}

} // namespace velmot
