#include "velmot/platform/posix/DesktopBanners.hpp"

#include "velmot/platform/XmlText.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"

namespace velmot::platform::posix {

DesktopBanners::DesktopBanners(std::filesystem::path tool, DrawsBodyMarkup drawsBodyMarkup)
    : tool_(std::move(tool))
    , ask_(std::move(drawsBodyMarkup))
{
}

DesktopBanners::~DesktopBanners() = default;

std::string DesktopBanners::bodyAsWritten(std::string_view body, bool drawsMarkup)
{
    return drawsMarkup ? XmlText::content(body) : std::string(body);
}

bool DesktopBanners::drawsMarkup()
{
    if (!answer_ && ask_)
        answer_ = ask_();
    return answer_.value_or(true);
}

void DesktopBanners::show(std::string title, std::string body)
{
    std::lock_guard guard(mutex_);
    if (!queue_)
        queue_.emplace("desktop banners");
    queue_->post([this, title = std::move(title), body = std::move(body)] {
        PosixToolRunner().run(tool_, { "--app-name=Velmot", "--", title, bodyAsWritten(body, drawsMarkup()) }, Stdio::null,
            Stdio::null);
    });
}

} // namespace velmot::platform::posix
