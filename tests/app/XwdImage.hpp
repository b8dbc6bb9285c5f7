/*
 * Turns a window dump file into an RGB32 QImage by decoding the header, refusing layouts it cannot
 * read, then cutting each pixel's channels out with the header's own masks.
 */
#pragma once

#include "FileHelpers.hpp"

#include <QImage>

#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmot::test {

// An X window dump (what `xwd` writes) of a true-colour screen as a QImage; a null image for a
// file that is not one. The header is 25 big-endian 32-bit fields, then the window's name, the
// colour table and the pixels, row after row.
inline QImage readXwd(const std::filesystem::path& file)
{
    std::string bytes = testing::contents(file);
    constexpr size_t kFields = 25;
    if (bytes.size() < kFields * 4)
        return {};
    std::array<uint32_t, kFields> field {};
    for (size_t i = 0; i < kFields; ++i) {
        auto at = reinterpret_cast<const unsigned char*>(bytes.data() + i * 4);
        // Assembled by shifts, so the host's byte order does not matter: 00 00 00 07 gives 7.
        field[i] = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
    }
    // Indexes into field, so the order here must follow the header's.
    enum { headerSize, version, format, depth, width, height, xOffset, byteOrder, bitmapUnit, bitOrder, pad,
        bitsPerPixel, bytesPerLine, visualClass, redMask, greenMask, blueMask, bitsPerRgb, entries, colours };
    constexpr uint32_t kZPixmap = 2;
    uint32_t pixelBytes = field[bitsPerPixel] / 8;
    // A zero mask would make channel divide by zero.
    if (field[version] != 7 || field[format] != kZPixmap || (pixelBytes != 3 && pixelBytes != 4) || !field[redMask]
        || !field[greenMask] || !field[blueMask])
        return {};
    // headerSize already counts the window's name; each colour entry takes 12 bytes.
    size_t start = size_t(field[headerSize]) + size_t(field[colours]) * 12;
    int w = int(field[width]), h = int(field[height]);
    // Rows may be padded, so offsets use bytesPerLine; 1280 pixels of 4 bytes need at least 5120.
    if (start + size_t(field[bytesPerLine]) * size_t(h) > bytes.size() || field[bytesPerLine] < uint32_t(w) * pixelBytes)
        return {};

    auto channel = [](uint32_t pixel, uint32_t mask) {
        // Scales any mask width to 0..255: under a ten-bit mask, 512 becomes 512 * 255 / 1023 =
        // 127.
        return int((pixel & mask) >> std::countr_zero(mask)) * 255 / int(mask >> std::countr_zero(mask));
    };
    bool mostFirst = field[byteOrder] == 1;
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto row = reinterpret_cast<const unsigned char*>(bytes.data() + start + size_t(y) * field[bytesPerLine]);
        for (int x = 0; x < w; ++x) {
            const unsigned char* at = row + size_t(x) * pixelBytes;
            uint32_t pixel = 0;
            // Least significant first, the bytes 20 40 80 00 give 0x00804020; most significant
            // first, 0x20408000.
            for (uint32_t b = 0; b < pixelBytes; ++b)
                pixel |= uint32_t(at[b]) << (8 * (mostFirst ? pixelBytes - 1 - b : b));
            image.setPixel(x, y,
                qRgb(channel(pixel, field[redMask]), channel(pixel, field[greenMask]), channel(pixel, field[blueMask])));
        }
    }
    return image;
}

} // namespace velmot::test
