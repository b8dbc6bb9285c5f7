// The checks that drive code which reads the settings run on scratch settings: with a settings
// file of the person's own (another theme, an oMLX host, another key) every row reads as without
// one, and the file is never opened.

#include "velmot/core/Config.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"

// Before the file helpers, whose namespace velmot::testing hides gtest's in these headers.
#include "selftest/kit/OpenWatch.hpp"
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"
#include "ui/QtTestApp.hpp"

#include "FileHelpers.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::OpenWatch;
using test::reportOf;

class PersonsSettingsTest : public test::SectionFixture {
protected:
    PersonsSettingsTest() { test::qtApp(); }
};

TEST_F(PersonsSettingsTest, checksThatReadSettingsReadScratchOnesAndNeverOpenThePersonsFile)
{
    struct Check {
        const char* name;
        std::function<void(Checks&)> body;
    };
    const Check checks[] = {
        { "omlxIdentifiers", SelfTest::omlxIdentifiers },
        { "uxShell's hub navigation", uxshell::hubNavigation },
        { "settings", SelfTest::settings },
    };
    std::vector<test::SectionReport> without;
    for (const auto& check : checks)
        without.push_back(reportOf(check.body));

    const auto file = Config::path();
    const std::string mine = R"({"hotkey": "right-option", "omlx_host": "studio.local:8000", "theme": "plum"})";
    testing::writeFile(file, mine);
    for (size_t i = 0; i < std::size(checks); ++i) {
        SCOPED_TRACE(checks[i].name);
        OpenWatch watch(file);
        auto with = reportOf(checks[i].body);
        EXPECT_EQ(with.failures, 0) << with.text;
        EXPECT_EQ(with.text, without[i].text);
        EXPECT_EQ(watch.opens(), 0);
    }
    EXPECT_EQ(testing::contents(file), mine);
}

} // namespace
} // namespace velmot
