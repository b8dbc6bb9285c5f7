#include "velmot/lifecycle/Install.hpp"

#include "velmot/platform/Unicode.hpp"

namespace velmot {

Install::Outcome Install::run(platform::ToolRunner& tools, const std::filesystem::path& path,
    const std::vector<std::string>& arguments)
{
    try {
        auto result = tools.run(path, arguments, platform::Stdio::null, platform::Stdio::pipe);
        if (!unicode::isValidUtf8(result.err))
            result.err.clear();
        return { result.status, std::move(result.err) };
    } catch (const std::exception& error) {
        return { -1, error.what() };
    }
}

} // namespace velmot
