#include "velmot/selftest/kit/QtForChecks.hpp"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace velmot {

namespace {

// Where Qt keeps its runtime files when the session names no folder for them: the temporary
// folder's "runtime-<user>".
std::optional<std::filesystem::path> qtRuntimeFallback()
{
    if (platform::Environment::get("XDG_RUNTIME_DIR").value_or("") != "")
        return std::nullopt;
    const passwd* user = ::getpwuid(::geteuid());
    if (!user || !user->pw_name)
        return std::nullopt;
    return std::filesystem::path(QDir::tempPath().toStdString()) / ("runtime-" + std::string(user->pw_name));
}

} // namespace

QtForChecks::QtForChecks()
{
    if (QApplication::instance())
        return;
    if (auto runtime = qtRuntimeFallback()) {
        std::error_code error;
        if (!std::filesystem::exists(*runtime, error) && !error)
            runtimeMade_ = *runtime;
    }
    platform_.emplace("QT_QPA_PLATFORM", "offscreen");
    quiet_.emplace();
    app_.emplace(argc_, argv_);
}

QtForChecks::~QtForChecks()
{
    app_.reset();
    if (runtimeMade_) {
        // Only an empty folder goes: anything in it belongs to someone else by now.
        std::error_code ignored;
        std::filesystem::remove(*runtimeMade_, ignored);
    }
}

} // namespace velmot
