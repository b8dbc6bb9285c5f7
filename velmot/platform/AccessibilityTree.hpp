#pragma once

#include "velmot/platform/Geometry.hpp"
#include "velmot/platform/Types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmot::platform {

// One accessibility element of one process. Node 0 is the application itself; two elements made
// for the same pid and node are the same element.
struct AXElement {
    Pid pid = 0;
    uint64_t node = 0;
    bool operator==(const AXElement&) const = default;
};

// An attribute's value as the asking program receives it: any of these types, whatever it
// expected. Positions, sizes and rectangles count from the top left of the primary screen.
using AXValue = std::variant<std::monostate, std::string, bool, AXElement, Range, Point, Size, Rect>;

enum class AXError {
    failure,
    cannotComplete, // no answer within the messaging time-out
    attributeUnsupported,
    noValue,
    apiDisabled, // this program is not trusted for accessibility
};

// Questions to other applications through the accessibility interface. Each question waits for
// the other application at most the element's messaging time-out. Main sequence only.
class AccessibilityTree {
public:
    virtual ~AccessibilityTree() = default;

    virtual AXElement application(Pid pid) = 0;
    virtual AXElement systemWide() = 0;
    // The longest a question to `element` waits; set on the system-wide element it is the
    // default of every element without its own.
    virtual void setMessagingTimeout(AXElement element, Seconds timeout) = 0;
    virtual Result<AXValue, AXError> attribute(AXElement element, std::string_view name) = 0;
    virtual Result<bool, AXError> isSettable(AXElement element, std::string_view name) = 0;
    // Nothing when the value was set.
    virtual std::optional<AXError> setAttribute(AXElement element, std::string_view name, AXValue value) = 0;
    virtual Result<AXValue, AXError> parameterized(AXElement element, std::string_view name, Range range) = 0;
    virtual Result<Pid, AXError> pidOf(AXElement element) = 0;
};

} // namespace velmot::platform
