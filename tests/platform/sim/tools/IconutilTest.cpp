/*
 * Exercises `iconutil` by calling it in-process on iconset folders built from header-only PNGs,
 * checking its status, its error text and the `.icns` it leaves on disk. The fixture gives a test
 * its own temporary folder, `put` fills the iconset inside it, and `read` brings the packed file
 * back as raw bytes. One test walks the container entry by entry, another covers the default
 * output name, and a table covers refusals.
 */
#include "velmot/platform/sim/tools/Iconutil.hpp"

#include "velmot/platform/Uuid.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmot::platform::sim {
namespace {

namespace fs = std::filesystem;

// The start of a PNG file that says it is `side` pixels square; the stand-in reads no further.
std::string pngHeader(uint32_t side)
{
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // The length 4 is spelled out because the literal starts with NUL bytes, where a plain C
    // string would end. The value 13 covers what follows `IHDR`: four bytes of width, four of
    // height and the five appended last.
    bytes += std::string("\0\0\0\x0D", 4) + "IHDR";
    // Width and then height go out with the highest byte first, so 1024 becomes 00 00 04 00.
    for (uint32_t value : { side, side }) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    bytes += std::string("\x08\x06\0\0\0", 5);
    return bytes;
}

class IconutilTest : public ::testing::Test {
protected:
    // `iconset` is built from `folder`, so `folder` has to stay declared first.
    fs::path folder = fs::temp_directory_path() / ("velmot-iconutil-test-" + uuidString());
    fs::path iconset = folder / "velmot.iconset";

    void SetUp() override { fs::create_directories(iconset); }
    void TearDown() override { fs::remove_all(folder); }

    void put(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the tool looks.
        std::ofstream(iconset / name, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
};

TEST_F(IconutilTest, packsTheImagesUnderTheirIconTypesInSizeOrder)
{
    // The largest image is written first, so the sorted result cannot simply echo the order of
    // creation.
    put("icon_512x512@2x.png", pngHeader(1024));
    put("icon_16x16.png", pngHeader(16));
    put("icon_16x16@2x.png", pngHeader(32));
    put("notes.txt", "not an icon");
    std::string err;
    ASSERT_EQ(iconutil({ "-c", "icns", iconset.string(), "-o", (folder / "out.icns").string() }, err), 0) << err;

    auto icns = read(folder / "out.icns");
    auto entry = [&](size_t at) { return icns.substr(at, 4); };
    auto length = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<uint8_t>(icns[at + 4 + i]);
        return value;
    };
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(entry(0), "icns");
    EXPECT_EQ(length(0), icns.size());
    std::vector<std::string> types;
    // An entry's length includes its own 8-byte header, so adding it lands on the next entry's
    // type.
    for (size_t at = 8; at + 8 <= icns.size(); at += length(at)) {
        types.push_back(entry(at));
        EXPECT_EQ(icns.substr(at + 8, 4), "\x89PNG");
    }
    EXPECT_EQ(types, (std::vector<std::string> { "icp4", "ic11", "ic10" }));
}

TEST_F(IconutilTest, writesBesideTheIconsetWithoutAnOutputName)
{
    put("icon_32x32.png", pngHeader(32));
    std::string err;
    EXPECT_EQ(iconutil({ "-c", "icns", iconset.string() }, err), 0) << err;
    EXPECT_TRUE(fs::exists(folder / "velmot.icns"));
}

TEST_F(IconutilTest, refusesWhatIsNoIconset)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string image;
        std::string bytes;
    };
    const Case cases[] = {
        { "no conversion asked", { "velmot.iconset" }, "icon_16x16.png", pngHeader(16) },
        { "another conversion", { "-c", "iconset", "velmot.iconset" }, "icon_16x16.png", pngHeader(16) },
        { "no input", { "-c", "icns" }, "icon_16x16.png", pngHeader(16) },
        { "an unknown option", { "-c", "icns", "-x", "velmot.iconset" }, "icon_16x16.png", pngHeader(16) },
        { "not an iconset", { "-c", "icns", "velmot.folder" }, "icon_16x16.png", pngHeader(16) },
        { "no images", { "-c", "icns", "velmot.iconset" }, "readme", "" },
        { "an image of the wrong size", { "-c", "icns", "velmot.iconset" }, "icon_32x32.png", pngHeader(16) },
        { "an image that is no PNG", { "-c", "icns", "velmot.iconset" }, "icon_16x16.png", "GIF89a" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty iconset keeps an earlier case's image from deciding this one.
        fs::remove_all(iconset);
        fs::create_directories(iconset);
        fs::create_directories(folder / "velmot.folder");
        put(c.image, c.bytes);
        std::vector<std::string> args;
        for (const auto& arg : c.args)
            args.push_back(arg.ends_with(".iconset") || arg.ends_with(".folder") ? (folder / arg).string() : arg);
        std::string err;
        EXPECT_EQ(iconutil(args, err), 1);
        EXPECT_FALSE(err.empty());
        EXPECT_FALSE(fs::exists(folder / "velmot.icns"));
    }
}

} // namespace
} // namespace velmot::platform::sim
