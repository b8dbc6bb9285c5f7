/*
 * Checks which signing identities may be used for a release build. The gate's answer is cut into
 * lines and each check compares one of them, so the wording of a refusal is tested along with the
 * decision. No answer at all means the build may go ahead.
 */
#include "velmot/lifecycle/Install.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

namespace {

// The gate's answer split at line feeds, empty pieces dropped; none when it lets the build pass.
std::optional<std::vector<std::string>> refusal(std::string_view identity)
{
    auto answer = Install::releaseBlocker(identity);
    if (!answer)
        return std::nullopt;
    std::vector<std::string> lines;
    size_t start = 0;
    // For "a\nb" the loop adds "a" and moves past the line feed; the "b" left over is added after
    // it. Leading spaces stay, so an expected line must include them.
    for (size_t end; (end = answer->find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start)
            lines.push_back(answer->substr(start, end - start));
    if (start < answer->size())
        lines.push_back(answer->substr(start));
    return lines;
}

// `missing` is returned when the refusal has too few lines, so a check fails with a readable text
// instead of reading past the end.
std::string line(std::string_view identity, size_t index, std::string_view missing)
{
    auto lines = refusal(identity);
    if (!lines)
        return "allowed";
    return index < lines->size() ? (*lines)[index] : std::string(missing);
}

} // namespace

void SelfTest::releaseGate(Checks& checks)
{
    checks.heading("BundleCommand.releaseBlocker — the signing identity");
    // Built from the team identifier that Install itself holds, so this name follows if that
    // changes.
    const std::string someone = "Developer ID Application: Someone (" + std::string(Install::kTeamIdentifier) + ")";
    checks.expect(line("-", 0, "allowed"), "✗ refusing to bundle a release build: - cannot be notarized",
        "an ad-hoc release is refused outright, not waved through with a warning");
    checks.expect(line("velmot-dev", 0, "allowed"),
        "✗ refusing to bundle a release build: velmot-dev cannot be notarized",
        "and so is the self-signed development certificate");
    checks.expect(line(someone, 0, "allowed"), "allowed", "a real Developer ID is what the gate is holding out for");
    checks.expect(line("-", 1, "no second line"), "  need a Developer ID Application identity — pass --identity",
        "and the refusal says what to do about it");
}

} // namespace velmot
