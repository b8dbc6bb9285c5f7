// The checks that drive code which reads the settings run on scratch settings: with a settings
// file of the person's own (another theme, an oMLX host, another key) every row reads as without
// one, and the file is never opened.

#include "velmot/core/Config.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"

// Before the file helpers, whose namespace velmot::testing hides gtest's in these headers.
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"
#include "ui/QtTestApp.hpp"

#include "text/FileHelpers.hpp"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::reportOf;

// Counts the opens of one file by any process while it lives.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("inotify on " + file.string());
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The opens seen so far.
    int opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return opens_;
    }

private:
    int fd_;
    int opens_ = 0;
};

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
