#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmot::platform::sim {

// A CPU type and subtype as a Mach-O header carries them.
struct MachArch {
    uint32_t type;
    uint32_t subtype;
};
inline constexpr MachArch kArm64 { 0x0100000c, 0 };
inline constexpr MachArch kArm64e { 0x0100000c, 2 };
inline constexpr MachArch kX86_64 { 0x01000007, 3 };

// The smallest files the lipo stand-in reads as Mach-O: a thin 64-bit header of one
// architecture, padded to 64 bytes, and a universal file holding one such slice per architecture.
// Fixtures for the architecture checks, since this machine's own binaries read as arm64 alone.
std::string thinMachO(MachArch arch);
std::string universalMachO(const std::vector<MachArch>& archs);

} // namespace velmot::platform::sim
