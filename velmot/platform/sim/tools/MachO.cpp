#include "velmot/platform/sim/tools/MachO.hpp"

namespace velmot::platform::sim {

namespace {

// Overwrites four bytes that must already exist; the string does not grow.
void putBigEndian(std::string& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

void putLittleEndian(std::string& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

} // namespace

std::string thinMachO(MachArch arch)
{
    std::string bytes(64, '\0');
    putLittleEndian(bytes, 0, 0xfeedfacf);
    putLittleEndian(bytes, 4, arch.type);
    putLittleEndian(bytes, 8, arch.subtype);
    return bytes;
}

std::string universalMachO(const std::vector<MachArch>& archs)
{
    std::string bytes(8 + 20 * archs.size(), '\0');
    putBigEndian(bytes, 0, 0xcafebabe);
    putBigEndian(bytes, 4, static_cast<uint32_t>(archs.size()));
    for (size_t i = 0; i < archs.size(); ++i) {
        auto slice = thinMachO(archs[i]);
        size_t at = 8 + 20 * i;
        putBigEndian(bytes, at, archs[i].type);
        putBigEndian(bytes, at + 4, archs[i].subtype);
        // The offset is the length before the slice is appended. With two architectures the header
        // takes 48 bytes, so the slices start at 48 and 112.
        putBigEndian(bytes, at + 8, static_cast<uint32_t>(bytes.size()));
        putBigEndian(bytes, at + 12, static_cast<uint32_t>(slice.size()));
        bytes += slice;
    }
    return bytes;
}

} // namespace velmot::platform::sim
