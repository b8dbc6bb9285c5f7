#pragma once

#include <cstdint>

namespace velmot::platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle by its origin and size. Which corner the origin is depends on the space: screens,
// windows and panels count from the bottom left of the primary screen, accessibility answers
// from its top left.
struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    // Grown by `dx` and `dy` on each side (negative values shrink it).
    Rect outset(double dx, double dy) const
    {
        return { { origin.x - dx, origin.y - dy }, { size.width + 2 * dx, size.height + 2 * dy } };
    }
    // Edges included.
    bool contains(Point p) const { return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY(); }
    bool operator==(const Rect&) const = default;
};

// A span of UTF-16 units in a text: where it starts and how many units it covers.
struct Range {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const Range&) const = default;
};

} // namespace velmot::platform
