#include "velmot/app/sim/FocusedTextFile.hpp"

#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimApps.hpp"

#include <fmt/format.h>

namespace velmot::platform::sim {

FocusedTextFile::FocusedTextFile(SimApps& apps, std::filesystem::path file)
    : apps_(apps)
    , file_(std::move(file))
{
    write();
    changes_ = apps_.whenTextChanges([this](Pid) { write(); });
}

void FocusedTextFile::write()
{
    auto focused = apps_.systemFocusPid();
    std::string text = focused ? apps_.text(*focused) : std::string();
    if (written_ == text)
        return;
    try {
        PrivateFile::write(text, file_);
        written_ = std::move(text);
    } catch (const std::exception& error) {
        logStamped(fmt::format("scenario: the focused text was not written to {}: {}", file_.string(), error.what()));
    }
}

} // namespace velmot::platform::sim
