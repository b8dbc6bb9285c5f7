#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform::sim {

// The architectures of an executable from the first bytes of its file (`head`, at least the
// first 4096 bytes or the whole file) and the file's size: a Mach-O's from its header, thin or
// universal; an ELF's by its machine, where this machine's own reads as "arm64" (the simulated
// Mac is Apple silicon). Nothing for any other file. Linear in `head`.
std::optional<std::vector<std::string>> architecturesOf(std::string_view head, uint64_t fileSize);
// The same for a file; nothing when it cannot be read.
std::optional<std::vector<std::string>> architecturesOfFile(const std::filesystem::path& file);

// A universal Mach-O's slice of `arch`, as a thin file of its own; nothing when `bytes` is not
// universal or has no such slice.
std::optional<std::string> sliceOf(std::string_view bytes, std::string_view arch);

// Stand-in for the system's `lipo`: `lipo -archs FILE` and `lipo FILE -thin ARCH -output OUT`.
int lipo(const std::vector<std::string>& args, std::string& out, std::string& err);

} // namespace velmot::platform::sim
