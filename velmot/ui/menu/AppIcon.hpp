#pragma once

#include "velmot/platform/ToolRunner.hpp"
#include "velmot/platform/Types.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Puts the application icon into an app bundle being assembled and names it in the bundle's
// information dictionary: always the classic icon drawn from BrandMark ("velmot.icns"), and, for
// an executable built in a source checkout that carries the layered icon, the compiled asset
// catalogue. Synchronous, on the caller's thread; it blocks while the icon tools run.
namespace velmot::AppIcon {

// A system tool run to its end: its exit status (nothing when it could not start) and its
// standard output and standard error together.
struct ToolRun {
    std::optional<int> status;
    std::string output;
};
using RunTool = std::function<ToolRun(const std::filesystem::path& tool, const std::vector<std::string>& args)>;

// The icon tools as `tools` runs them (the system's tool runner: its iconutil; an asset compiler
// that cannot start reads as no status). `tools` must outlive the runner.
RunTool through(platform::ToolRunner& tools);

// One image of the iconset: its file name and its side in pixels.
struct IconsetImage {
    std::string_view name;
    int pixels;
};
inline constexpr std::array<IconsetImage, 10> kIconsetImages = { {
    { "icon_16x16.png", 16 },
    { "icon_16x16@2x.png", 32 },
    { "icon_32x32.png", 32 },
    { "icon_32x32@2x.png", 64 },
    { "icon_128x128.png", 128 },
    { "icon_128x128@2x.png", 256 },
    { "icon_256x256.png", 256 },
    { "icon_256x256@2x.png", 512 },
    { "icon_512x512.png", 512 },
    { "icon_512x512@2x.png", 1024 },
} };

inline constexpr std::string_view kIconFile = "velmot.icns";

// Sets CFBundleIconFile when the icon file was made, and CFBundleIconName with NSAccentColorName
// when the layered icon was compiled; drops all three first, so keys copied from another bundle
// do not survive. Reports no error: a failure only leaves its key unset (a failed compile writes
// a note to `err`).
void add(platform::PropertyDict& info, const std::filesystem::path& resources, const std::filesystem::path& binary,
    const RunTool& run, std::ostream& err = std::cerr);

// Draws the iconset into resources/velmot.iconset and packs it into resources/velmot.icns.
// Gives "velmot.icns", or nothing when any step failed. The iconset folder is always removed.
std::optional<std::string> write(const std::filesystem::path& resources, const RunTool& run);

// The checkout's Branding/Velmot.icon for an executable built under the checkout's ".build"
// folder, when it exists.
std::optional<std::filesystem::path> layeredSource(const std::filesystem::path& binary);

// Compiles the layered icon and the accent colours beside it into resources/Assets.car. Gives the
// icon's name, or nothing after writing a note with the compiler's reason to `err`.
std::optional<std::string> compile(const std::filesystem::path& icon, const std::filesystem::path& resources,
    const std::string& minimum, const RunTool& run, std::ostream& err = std::cerr);

} // namespace velmot::AppIcon
