/*
 * Turns each banner into one run of the tool, as a task on queue_. The task settles whether the
 * body needs escaping, then starts the tool and polls it until it ends, runs out of time or a stop
 * is asked for. Only these tasks touch answer_, one after another on the queue's thread, so it has
 * no lock.
 */
#include "velmot/platform/posix/DesktopBanners.hpp"

#include "velmot/platform/XmlText.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"

#include <csignal>
#include <thread>

namespace velmot::platform::posix {

namespace {

// How often a running tool is looked at.
constexpr std::chrono::milliseconds kToolLook { 20 };

} // namespace

DesktopBanners::DesktopBanners(
    std::filesystem::path tool, DrawsBodyMarkup drawsBodyMarkup, std::chrono::milliseconds quitGrace)
    : tool_(std::move(tool))
    , ask_(std::move(drawsBodyMarkup))
    , queue_("desktop banners", quitGrace)
{
}

DesktopBanners::~DesktopBanners() = default;

std::string DesktopBanners::bodyAsWritten(std::string_view body, bool drawsMarkup)
{
    return drawsMarkup ? XmlText::content(body) : std::string(body);
}

std::string DesktopBanners::toolBody(std::string_view body)
{
    std::string escaped;
    escaped.reserve(body.size());
    for (char c : body) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool DesktopBanners::drawsMarkup(std::stop_token stop)
{
    // An empty result leaves answer_ unset, so the next banner asks again; a real answer is kept
    // for good.
    if (!answer_ && ask_)
        answer_ = ask_(stop);
    return answer_.value_or(true);
}

void DesktopBanners::run(const std::vector<std::string>& args, std::stop_token stop)
{
    auto started = PosixToolRunner().spawn(tool_, args, Stdio::null, Stdio::null);
    if (!started)
        return;
    auto child = started.take();
    const auto deadline = std::chrono::steady_clock::now() + kToolPatience;
    while (child->running()) {
        if (std::chrono::steady_clock::now() >= deadline || !DesktopQueue::pause(stop, kToolLook)) {
            // Not SIGTERM: a tool started from the agent keeps its termination signals blocked.
            ::kill(child->pid(), SIGKILL);
            break;
        }
    }
    // A tool that does not end at once is reaped off this thread when it goes.
    for (int look = 0; look < 10 && child->running(); ++look)
        std::this_thread::sleep_for(kToolLook);
}

void DesktopBanners::show(std::string title, std::string body)
{
    queue_.post([this, title = std::move(title), body = std::move(body)](std::stop_token stop) {
        std::string shown = toolBody(bodyAsWritten(body, drawsMarkup(stop)));
        // A stop may have cut the question short, and then no tool is started.
        if (stop.stop_requested())
            return;
        // After "--" a title or body that begins with a dash is read as text, not as an option.
        run({ "--app-name=Velmot", "--", title, shown }, stop);
    });
}

} // namespace velmot::platform::posix
