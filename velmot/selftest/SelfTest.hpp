#pragma once

#include "velmot/platform/Command.hpp"
#include "velmot/selftest/Checks.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// `velmot selftest`: holds the running system against known cases. It walks the section table in
// order, lends every section the run's one `Checks`, and ends with a summary line and an exit
// status. Main thread only, from start to end.
class SelfTest : public Command {
public:
    struct Section {
        std::string name;
        std::function<void(Checks&)> body; // an error it throws ends the run
    };

    // The parsed options.
    std::optional<std::string> only;
    bool keychain = false;
    bool model = false;

    void configure(CLI::App&) override;
    void run(CommandContext&) override;

    // The section table in the order the sections run, built from the current options.
    std::vector<Section> sections() const;

    // Runs the sections of `table` whose names contain `only` (every one when it is absent) with
    // VELMOT_LAST_TRANSCRIPT pointing into a scratch folder, then prints the summary. Returns when
    // every expectation was met; throws ExitCode(1) when one failed or no section ran; a section's
    // own error leaves unchanged, with no summary. The variable is back to what it was afterwards.
    static void runSections(const std::vector<Section>& table, const std::optional<std::string>& only, std::ostream& out);

    // Whether the section `name` is chosen by `--only value`: case-insensitive containment under
    // the user's locale; an empty value is contained in no name.
    static bool matches(std::string_view name, std::string_view value);

    // The sections, in table order.
    static void stopPhrase(Checks&);
    static void hotkeys(Checks&);
    static void config(Checks&); // throws when its scratch folder or a settings write fails
    static void uxTake(Checks&); // throws when its scratch vocabulary cannot be made, written or removed
};

} // namespace velmot
