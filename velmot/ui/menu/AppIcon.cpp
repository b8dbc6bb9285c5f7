/*
 * Gives an app bundle its icons by two routes. The classic one paints the iconset's images in
 * memory, writes them as PNG files into a folder and has iconutil pack them; the layered one hands
 * an icon source from the checkout to actool and copies out the compiled catalogue. add() runs
 * them in that order and enters a key only after the file it refers to was made. A failed step
 * shows as an empty optional, so either route can fail without undoing the other.
 */
#include "velmot/ui/menu/AppIcon.hpp"

#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/platform/TemporaryFolder.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/ui/menu/BrandMark.hpp"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QPainter>

#include <unicode/unistr.h>

#include <algorithm>
#include <unistd.h>

namespace velmot::AppIcon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIconFileKey = "CFBundleIconFile";
constexpr std::string_view kIconNameKey = "CFBundleIconName";
constexpr std::string_view kAccentKey = "NSAccentColorName";
constexpr std::string_view kMinimumKey = "LSMinimumSystemVersion";
constexpr std::string_view kAccentColor = "AccentColor";
constexpr std::string_view kDefaultMinimum = "26.0";

constexpr std::string_view kIconutil = "/usr/bin/iconutil";
constexpr std::string_view kXcrun = "/usr/bin/xcrun";

// remove_all counts a missing path as no error, and the error code keeps a failed removal from
// throwing.
void removeQuietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::optional<std::string> pngOfIcon(int pixels)
{
    QImage bitmap(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return std::nullopt;
    bitmap.setColorSpace(QColorSpace::SRgb);
    // A new QImage holds uninitialised memory, so it is cleared before the painter blends onto it.
    bitmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        BrandMark::drawIcon(&painter, QRectF(0, 0, pixels, pixels), BrandMark::kAppIconLook);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !bitmap.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes.toStdString();
}

bool drawIconset(const fs::path& iconset)
{
    for (const auto& image : kIconsetImages) {
        auto png = pngOfIcon(image.pixels);
        if (!png)
            return false;
        try {
            PrivateFile::write(*png, iconset / image.name);
        } catch (const std::exception&) {
            // A write error becomes false here, so that write() still gets to remove the
            // half-filled folder.
            return false;
        }
    }
    return true;
}

std::string validUtf8(const std::string& bytes)
{
    // Ill-formed bytes come out of the round trip as U+FFFD, so the compiler's output enters the
    // note as valid UTF-8.
    std::string text;
    return icu::UnicodeString::fromUTF8(bytes).toUTF8String(text);
}

// The first line that mentions an error, else everything the compiler said.
std::string reasonOf(const std::string& output)
{
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string_view line(output.data() + start, end - start);
        if (!line.empty() && line.find("error") != std::string_view::npos)
            return std::string(line);
        start = end + 1;
    }
    return output;
}

} // namespace

RunTool through(platform::ToolRunner& tools)
{
    return [&tools](const fs::path& tool, const std::vector<std::string>& args) -> ToolRun {
        auto result = tools.run(tool, args, platform::Stdio::pipe, platform::Stdio::pipe);
        // A status of -1 stands for a tool that did not start; compile() tells this apart from one
        // that ran and failed.
        if (result.status == -1)
            return { std::nullopt, {} };
        return { result.status, result.out + result.err };
    };
}

void add(platform::PropertyDict& info, const fs::path& resources, const fs::path& binary, const RunTool& run,
    std::ostream& err)
{
    // A dictionary copied from another bundle must not name icons this bundle will not have.
    info.erase(std::string(kIconFileKey));
    info.erase(std::string(kIconNameKey));
    info.erase(std::string(kAccentKey));
    if (auto file = write(resources, run))
        info[std::string(kIconFileKey)] = *file;

    auto icon = layeredSource(binary);
    if (!icon)
        return;
    // The catalogue is compiled for the system version the bundle itself declares, or for 26.0
    // when it declares none.
    auto minimum = platform::valueOf<std::string>(info, kMinimumKey).value_or(std::string(kDefaultMinimum));
    if (auto name = compile(*icon, resources, minimum, run, err)) {
        info[std::string(kIconNameKey)] = *name;
        info[std::string(kAccentKey)] = std::string(kAccentColor);
    }
}

std::optional<std::string> write(const fs::path& resources, const RunTool& run)
{
    fs::path iconset = resources / "velmot.iconset";
    // Images left by an earlier run would be packed too.
    removeQuietly(iconset);
    if (platform::FileFaults::check(iconset, platform::FileOp::create))
        return std::nullopt;
    std::error_code failed;
    fs::create_directories(iconset, failed);
    if (failed)
        return std::nullopt;

    fs::path icns = resources / kIconFile;
    std::optional<std::string> result;
    if (drawIconset(iconset)) {
        auto outcome = run(fs::path(kIconutil), { "-c", "icns", iconset.string(), "-o", icns.string() });
        // A zero exit status is not enough: the file must exist before its name may go into the
        // dictionary.
        if (outcome.status == 0 && fs::exists(icns))
            result = std::string(kIconFile);
    }
    removeQuietly(iconset);
    return result;
}

std::optional<fs::path> layeredSource(const fs::path& binary)
{
    std::error_code failed;
    // Symbolic links are resolved, so a link to the executable from elsewhere still leads to its
    // checkout.
    fs::path resolved = fs::weakly_canonical(binary, failed);
    if (failed)
        resolved = binary;
    std::vector<fs::path> parts(resolved.begin(), resolved.end());
    // The search runs backwards and finds the last ".build" in the path, the one nearest to the
    // executable.
    auto build = std::find(parts.rbegin(), parts.rend(), fs::path(".build"));
    if (build == parts.rend())
        return std::nullopt;
    fs::path root;
    // base() points one past the match, so base() - 1 is ".build" itself, which is left out:
    // /src/velmot/.build/debug/app gives the root /src/velmot.
    for (auto part = parts.begin(); part != build.base() - 1; ++part)
        root /= *part;
    fs::path icon = root / "Branding" / "Velmot.icon";
    if (!fs::exists(icon, failed))
        return std::nullopt;
    return icon;
}

std::optional<std::string> compile(const fs::path& icon, const fs::path& resources, const std::string& minimum,
    const RunTool& run, std::ostream& err)
{
    std::string name = icon.stem().string();
    // Stays the reason in the note unless the compiler started and its own output replaces it.
    std::string output = "xcrun did not start";
    fs::path working;
    try {
        // A unique name keeps simultaneous runs apart. The partial plist lands here too and is
        // dropped unread with the folder.
        working = platform::userTemporaryFolder() / ("velmot-icon-" + uuidString());
        fs::create_directories(working);
        auto outcome = run(fs::path(kXcrun),
            {
                "actool",
                icon.string(),
                (icon.parent_path() / "Accent.xcassets").string(),
                "--compile",
                working.string(),
                "--platform",
                "macosx",
                "--minimum-deployment-target",
                minimum,
                "--app-icon",
                name,
                "--accent-color",
                std::string(kAccentColor),
                "--output-partial-info-plist",
                (working / "partial.plist").string(),
                "--output-format",
                "human-readable-text",
            });
        if (outcome.status) {
            output = validUtf8(outcome.output);
            std::error_code failed;
            if (*outcome.status == 0 && fs::copy_file(working / "Assets.car", resources / "Assets.car", failed)) {
                removeQuietly(working);
                return name;
            }
        }
    } catch (const fs::filesystem_error&) {
        // The working folder could not be made: the compiler never started.
    }
    err << "note: no Assets.car, the app icon is velmot.icns only. actool: " << reasonOf(output) << "\n";
    // The path is still empty when looking up the temporary folder threw.
    if (!working.empty())
        removeQuietly(working);
    return std::nullopt;
}

} // namespace velmot::AppIcon
