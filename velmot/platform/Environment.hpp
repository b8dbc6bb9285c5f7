#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmot::platform {

// The process environment behind one lock: glibc's setenv races getenv, and self-checks change
// variables such as VELMOT_CONFIG while workers read them. Any thread.
namespace Environment {
    std::optional<std::string> get(const std::string& name);
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

    // The user's home folder: $HOME, else the password database's entry.
    std::filesystem::path home();

    // The first executable `program` in $PATH's folders; nothing when none holds one.
    std::optional<std::filesystem::path> onSearchPath(std::string_view program);
}

// Sets (or unsets) a variable for a scope and puts back exactly what was there before: the
// earlier value, or no variable when there was none.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace velmot::platform
