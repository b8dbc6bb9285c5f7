#pragma once

#include <string>
#include <vector>

namespace velmot::platform {

// A modal alert as the application shows it: the first button is the default one.
struct AlertSpec {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;

    bool operator==(const AlertSpec&) const = default;
};

} // namespace velmot::platform
