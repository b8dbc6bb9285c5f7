/*
 * Guards the process environment with one mutex and builds the lookups and the scoped override on
 * top of it. get, set and unset each take the lock for a single call; home, onSearchPath and
 * ScopedEnv go through them and hold no lock themselves, which matters because the mutex is not
 * recursive.
 */
#include "velmot/platform/Environment.hpp"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace velmot::platform {

namespace {
std::mutex& lock()
{
    // Created on first use, so it also works for callers that run during static initialisation.
    static std::mutex mutex;
    return mutex;
}
} // namespace

std::optional<std::string> Environment::get(const std::string& name)
{
    std::lock_guard guard(lock());
    const char* value = std::getenv(name.c_str());
    // The value is copied while the lock is held, since a later setenv or unsetenv may invalidate
    // getenv's pointer.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Environment::set(const std::string& name, const std::string& value)
{
    std::lock_guard guard(lock());
    ::setenv(name.c_str(), value.c_str(), 1);
}

void Environment::unset(const std::string& name)
{
    std::lock_guard guard(lock());
    ::unsetenv(name.c_str());
}

std::filesystem::path Environment::home()
{
    // An empty HOME counts as unset and falls through to the password database.
    if (auto home = get("HOME"); home && !home->empty())
        return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::optional<std::filesystem::path> Environment::onSearchPath(std::string_view program)
{
    // An empty entry, or no PATH at all, means what the shell would search.
    auto path = get("PATH").value_or("/usr/bin:/bin");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        auto folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty()) {
            auto candidate = std::filesystem::path(folder) / program;
            // Directories need their own test because X_OK on a folder means it may be searched,
            // not run.
            if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

// previous_ reads name_, not the moved-from parameter, so name_ must stay declared first.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name))
    , previous_(Environment::get(name_))
{
    if (value)
        Environment::set(name_, *value);
    else
        Environment::unset(name_);
}

ScopedEnv::~ScopedEnv()
{
    // Nested scopes on one variable must end in reverse order, or an older value is put back too
    // late.
    if (previous_)
        Environment::set(name_, *previous_);
    else
        Environment::unset(name_);
}

} // namespace velmot::platform
