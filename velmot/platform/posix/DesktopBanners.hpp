#pragma once

#include "velmot/platform/posix/DesktopQueue.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmot::platform::posix {

// Banners shown on this machine's desktop through its notification service's tool (`notify-send`),
// one at a time and in the order they come, on a thread of their own: the tool waits for the
// service, which the caller's sequence must not. Sent and forgotten: such a banner is never
// replaced, taken back or clicked through to the program. The title goes as it is (a summary is
// never markup); the body in the form the service shows as written. Any thread.
class DesktopBanners {
public:
    // Whether the desktop's notification service draws markup in a banner's body; nothing when
    // it could not be asked (no session bus, no service, no answer in time, a stop). Called on the
    // banners' thread, never at once for two banners.
    using DrawsBodyMarkup = std::function<std::optional<bool>(std::stop_token)>;

    // How long the tool may take for one banner before it is ended.
    static constexpr std::chrono::seconds kToolPatience { 5 };

    DesktopBanners(std::filesystem::path tool, DrawsBodyMarkup drawsBodyMarkup,
        std::chrono::milliseconds quitGrace = std::chrono::seconds(1));
    // What is still waiting gets `quitGrace`, then is dropped with a log line.
    ~DesktopBanners();
    DesktopBanners(const DesktopBanners&) = delete;
    DesktopBanners& operator=(const DesktopBanners&) = delete;

    // The tool is not waited for by the caller; one that cannot start is passed over.
    void show(std::string title, std::string body);

    // `body` in the form a service shows as written: for one that `drawsMarkup`, as the text of
    // markup ("&", "<" and ">" escaped; the control characters markup cannot hold, which show as
    // nothing, left out, so that the service does not refuse the whole body); otherwise as it is.
    static std::string bodyAsWritten(std::string_view body, bool drawsMarkup);
    // `body` as the tool takes it: it reads C escapes in a body (a backslash and "n" a line break,
    // a backslash and "0" the end), so every backslash is doubled.
    static std::string toolBody(std::string_view body);

private:
    // The service is asked at the first banner and, until it answers, at each one after: it may
    // start after the agent (at login, or on demand). Without an answer the body is escaped: a
    // service that draws markup would lose words of a raw body, or all of it, where one that
    // does not only shows the entities. Banners' thread.
    bool drawsMarkup(std::stop_token stop);
    void run(const std::vector<std::string>& args, std::stop_token stop);

    std::filesystem::path tool_;
    DrawsBodyMarkup ask_;
    std::optional<bool> answer_;
    // Last: it finishes (or drops) its banners before the rest goes.
    DesktopQueue queue_;
};

} // namespace velmot::platform::posix
