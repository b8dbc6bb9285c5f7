#pragma once

#include <optional>
#include <string>

namespace velmot {

// What the launch asks of the health monitor: raise a problem, or update it. Main sequence.
class HealthReports {
public:
    virtual ~HealthReports() = default;
    // Raises or updates the problem `id`; a title of nothing means the default one.
    virtual void report(const std::string& id, const std::string& text, const std::optional<std::string>& title,
        const std::optional<std::string>& detail)
        = 0;
};

} // namespace velmot
