/*
 * Packs the PNG images of an iconset folder into one icns container. The arguments are parsed
 * first, then the table of known images is walked: an image found is checked against its expected
 * pixel size and appended as a chunk with its type and length. The finished body gets the
 * container's own header and goes out in a single write. The target is not opened before the
 * images have passed, so a wrong image leaves an earlier output file as it was.
 */
#include "velmot/platform/sim/tools/Iconutil.hpp"

#include "velmot/platform/ByteOrder.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace velmot::platform::sim {

namespace fs = std::filesystem;

namespace {

// The iconset's images and the container type each is stored under, in the container's order.
struct Entry {
    std::string_view file;
    std::string_view type;
    uint32_t pixels;
};
constexpr std::array<Entry, 10> kEntries = { {
    { "icon_16x16.png", "icp4", 16 },
    { "icon_16x16@2x.png", "ic11", 32 },
    { "icon_32x32.png", "icp5", 32 },
    { "icon_32x32@2x.png", "ic12", 64 },
    { "icon_128x128.png", "ic07", 128 },
    { "icon_128x128@2x.png", "ic13", 256 },
    { "icon_256x256.png", "ic08", 256 },
    { "icon_256x256@2x.png", "ic14", 512 },
    { "icon_512x512.png", "ic09", 512 },
    { "icon_512x512@2x.png", "ic10", 1024 },
} };

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

uint32_t bigEndian(std::string_view bytes, size_t at)
{
    // A field that yields no number reads as 0, which equals no pixel size in the table.
    return static_cast<uint32_t>(numberAt(bytes, at, 4, ByteOrder::big).value_or(0));
}

void appendBigEndian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::optional<std::string> readFile(const fs::path& path)
{
    // A PosixError of any kind counts as an absent image, which the caller skips; other exceptions
    // pass through.
    try {
        return PrivateFile::read(path, PrivateFile::Limit::document);
    } catch (const PosixError&) {
        return std::nullopt;
    }
}

// A PNG whose header says it is `pixels` square.
bool isPngOfSize(std::string_view bytes, uint32_t pixels)
{
    constexpr size_t kHeaderEnd = 8 + 8 + 13; // signature, IHDR length and type, IHDR data
    // The length is tested first because the name at 12 and the width and height at 16 and 20 are
    // read without further checks.
    if (bytes.size() < kHeaderEnd || !bytes.starts_with(kPngSignature) || bytes.substr(12, 4) != "IHDR")
        return false;
    return bigEndian(bytes, 16) == pixels && bigEndian(bytes, 20) == pixels;
}

} // namespace

int iconutil(const std::vector<std::string>& args, std::string& err)
{
    std::optional<std::string> convert;
    std::optional<fs::path> output;
    std::optional<fs::path> input;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option in last place has no value, so it falls through to the usage error, as does a
        // second plain argument. A repeated option overrides the earlier one.
        if (args[i] == "-c" && i + 1 < args.size()) {
            convert = args[++i];
        } else if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (!args[i].starts_with("-") && !input) {
            input = args[i];
        } else {
            err += "Usage: iconutil -c {icns | iconset} [-o file] file\n";
            return 1;
        }
    }
    if (convert != "icns" || !input) {
        err += "Usage: iconutil -c {icns | iconset} [-o file] file\n";
        return 1;
    }
    if (input->extension() != ".iconset" || !fs::is_directory(*input)) {
        err += input->string() + ": Invalid Iconset.\n";
        return 1;
    }

    std::string body;
    for (const auto& entry : kEntries) {
        auto png = readFile(*input / entry.file);
        if (!png)
            continue;
        if (!isPngOfSize(*png, entry.pixels)) {
            err += input->string() + ": Invalid Iconset.\n";
            return 1;
        }
        body += entry.type;
        // A chunk's length includes its own 8 bytes of type and length: a PNG of 100 bytes is
        // recorded as 108.
        appendBigEndian(body, static_cast<uint32_t>(8 + png->size()));
        body += *png;
    }
    // Single images may be missing, but a folder with none of them is refused.
    if (body.empty()) {
        err += input->string() + ": Invalid Iconset.\n";
        return 1;
    }

    std::string container = "icns";
    appendBigEndian(container, static_cast<uint32_t>(8 + body.size()));
    container += body;
    fs::path target = output ? *output : fs::path(*input).replace_extension(".icns");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(container.data(), static_cast<std::streamsize>(container.size()));
    // Closing flushes the buffer, so a write that fails late still shows in the test below.
    out.close();
    if (!out) {
        std::error_code ignored;
        fs::remove(target, ignored);
        err += target.string() + ": Failed to write.\n";
        return 1;
    }
    return 0;
}

} // namespace velmot::platform::sim
