#pragma once

#include <string>

namespace velmot {

// A new random (version 4) UUID in its 36-character upper-case text form.
std::string uuidString();

} // namespace velmot
