#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform::sim {

// A 64-bit little-endian ELF file without its debug information: every `.debug*` and `.zdebug*`
// section that is not loaded keeps its header, emptied, and its bytes leave the file; the loaded
// part, the other sections and anything after the section headers (a run-path trailer) stay.
// The same bytes when there is nothing to take out; nothing when `bytes` is not such a file or its
// headers lie outside it. Linear in the file's size.
std::optional<std::string> withoutDebugSections(std::string_view bytes);

// Stand-in for the system's `strip`: `strip -S FILE` takes the debug information out of the file in
// place. A Mach-O (the architecture checks' fixtures) carries none and stays as it is.
int strip(const std::vector<std::string>& args, std::string& out, std::string& err);

} // namespace velmot::platform::sim
