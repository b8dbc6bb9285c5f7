#include "velmot/platform/posix/DesktopBanners.hpp"

#include "NotificationService.hpp"
#include "RecordingTool.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/posix/TerminationSignals.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velmot::platform::posix {
namespace {

// A quit that waits for every banner, however busy the machine.
constexpr std::chrono::minutes kAllTheTime { 5 };

// A body shows as written on either kind of service: a service that draws markup reads the escaped
// body back into every character of it, and one that does not is given it as it is.
TEST(DesktopBannersTest, aBodyShowsAsWrittenOnEitherKindOfService)
{
    const std::string bodies[] = { "R&D <b>Desk</b> Mic picked up nothing but silence.", "<Desk Mic>",
        "&amp; is already an entity", "<!-- not a comment -->", "<![CDATA[ x ]]>", "a < b > c", "\"Desk\" Mic's",
        "two\nlines", "carriage\r\nreturn", "" };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(test::shownWithMarkup(DesktopBanners::bodyAsWritten(body, true)), body);
        EXPECT_EQ(DesktopBanners::bodyAsWritten(body, false), body);
    }
    EXPECT_EQ(test::shownWithMarkup("<Desk Mic> picked up nothing"), std::nullopt)
        << "such a service shows nothing of a raw body with markup characters";
    EXPECT_EQ(test::shownWithMarkup(DesktopBanners::bodyAsWritten("Desk\x01 Mic\x1b[2J", true)), "Desk Mic[2J")
        << "a control character markup cannot hold is left out, not the whole body";
}

// Banners go to the tool in the order they come, the title as it is. The service is asked what it
// draws at the first banner, not before, and once it has answered never again; until then each
// banner asks, and the body goes escaped.
TEST(DesktopBannersTest, theServiceIsAskedAtTheFirstBannerAndUntilItAnswers)
{
    sim::TemporaryHome home;
    struct Case {
        const char* name;
        std::deque<std::optional<bool>> answers;
        std::vector<std::string> given;
        int asked;
    };
    const Case cases[] = {
        { "a service that draws markup", { true }, { "a &lt;b&gt;", "c &amp; d" }, 1 },
        { "a service that does not", { false }, { "a <b>", "c & d" }, 1 },
        { "no answer, then markup", { std::nullopt, true }, { "a &lt;b&gt;", "c &amp; d" }, 2 },
        { "no answer, then none", { std::nullopt, false }, { "a &lt;b&gt;", "c & d" }, 2 },
        { "never an answer", { std::nullopt, std::nullopt }, { "a &lt;b&gt;", "c &amp; d" }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingTool notifySend(home.path() / c.name, "notify-send");
        auto answers = c.answers;
        int asked = 0;
        {
            DesktopBanners banners(
                notifySend.folder() / "notify-send",
                [&](std::stop_token) -> std::optional<bool> {
                    ++asked;
                    auto answer = answers.front();
                    answers.pop_front();
                    return answer;
                },
                kAllTheTime);
            EXPECT_EQ(asked, 0);
            banners.show("Velmot <1>", "a <b>");
            banners.show("Velmot & 2", "c & d");
        }
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(notifySend.calls(), (std::vector<std::vector<std::string>> {
                                          { "--app-name=Velmot", "--", "Velmot <1>", c.given[0] },
                                          { "--app-name=Velmot", "--", "Velmot & 2", c.given[1] } }));
    }
}

// The tool reads C escapes in a body (a backslash and "n" a line break, "\\" one backslash, a
// backslash and "0" the end of the body): whatever the body, the tool is given the text that its
// own reading turns back into that body, and the title, which it does not read so, as it is.
TEST(DesktopBannersTest, theToolGetsEachBodyAsWritten)
{
    const std::string bodies[] = { R"(Desk\Mic C:\new)", R"(a \\ b)", R"(ends\0 here)", R"(\)", R"(\\\)",
        R"(\101 octal \x41)", "two\nlines", "no escapes", "" };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        gchar* read = g_strcompress(DesktopBanners::toolBody(body).c_str());
        EXPECT_EQ(std::string(read), body);
        g_free(read);
    }
    sim::TemporaryHome home;
    test::RecordingTool notifySend(home.path() / "tools", "notify-send");
    {
        DesktopBanners banners(notifySend.folder() / "notify-send", [](std::stop_token) { return false; }, kAllTheTime);
        banners.show(R"(C:\new)", R"(Desk\Mic C:\new)");
    }
    EXPECT_EQ(notifySend.calls(),
        (std::vector<std::vector<std::string>> { { "--app-name=Velmot", "--", R"(C:\new)", R"(Desk\\Mic C:\\new)" } }));
}

// A tool that never ends, as one waiting for a service that never answers, holds no quit: what is
// queued gets its grace, the tool is ended (though it has the agent's termination signals blocked,
// as every tool the agent starts does), and one line says what was left undone.
TEST(DesktopBannersTest, aToolThatNeverEndsHoldsNoQuit)
{
    struct Blocked {
        sigset_t before;
        Blocked()
        {
            const sigset_t blocked = terminationSignals();
            ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
        }
        ~Blocked() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    } blocked;
    sim::TemporaryHome home;
    const auto tool = home.path() / "notify-send";
    const auto started = home.path() / "started";
    testing::writeFile(tool, "#!/bin/sh\necho $$ >>'" + started.string() + "'\nexec sleep 600\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    KeptLog log;
    {
        DesktopBanners banners(tool, [](std::stop_token) { return false; }, std::chrono::milliseconds(0));
        banners.show("one", "a");
        banners.show("two", "b");
        banners.show("three", "c");
        ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(started); }));
    }
    EXPECT_EQ(log.lines().size(), 1u);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_THAT(log.lines().front(), ::testing::HasSubstr("desktop banners: 3 left undone at quit"));
    const auto pid = std::stoi(testing::contents(started));
    EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; })) << "the tool was ended";
    EXPECT_EQ(testing::contents(started).find('\n'), testing::contents(started).size() - 1) << "only the first ran";
}

} // namespace
} // namespace velmot::platform::posix
