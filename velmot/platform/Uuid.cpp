/*
 * Draws 16 random bytes, stamps the version and variant bits on them and prints them as a UUID.
 */
#include "velmot/platform/Uuid.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <random>

namespace velmot {

std::string uuidString()
{
    // One generator per thread, seeded once, needs no lock.
    thread_local std::mt19937_64 generator { std::random_device {}() };
    std::array<uint8_t, 16> b {};
    for (size_t i = 0; i < b.size(); i += 8) {
        uint64_t r = generator();
        for (size_t j = 0; j < 8; ++j)
            b[i + j] = static_cast<uint8_t>(r >> (8 * j));
    }
    // For example, 0x3A becomes 0x4A here, and b[8] ends up between 0x80 and 0xBF.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                       "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

} // namespace velmot
