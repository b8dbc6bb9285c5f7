/*
 * Checks how AppIcon draws and packs velmot.icns, compiles a layered icon into Assets.car and
 * records the results in a bundle's property dictionary. Each test that runs tools passes AppIcon
 * a runner from ToolLog, which records the call and then asks a replaceable answer for the result,
 * so exact command lines and failures can be tested. Files go into a TempFolder made anew for each
 * case, so one case's leftovers cannot satisfy another's checks. The tests that draw images call
 * test::qtApp() first; those that only compile or look for the layered icon do not.
 */
#include "BuildPaths.hpp"
#include "velmot/ui/menu/AppIcon.hpp"

#include "ui/BrandRender.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/platform/sim/SimToolRunner.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::PropertyDict;
using platform::PropertyValue;

// The icon tools of the simulated machine, as the bundle builder runs them.
AppIcon::ToolRun standInTools(const fs::path& tool, const std::vector<std::string>& args)
{
    // One simulated runner, built on the first call and shared by all tests in the process.
    static platform::sim::SimToolRunner tools;
    return AppIcon::through(tools)(tool, args);
}

// Owns a folder of its own for as long as the object lives. The UUID in its name keeps test
// processes that run side by side apart.
class TempFolder {
public:
    TempFolder()
        : path_(fs::temp_directory_path() / ("velmot-appicon-test-" + uuidString()))
    {
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        // With an error code, remove_all reports a failure instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Records every tool run, then answers with `answer` (by default, the system's stand-ins).
struct ToolLog {
    struct Call {
        fs::path tool;
        std::vector<std::string> args;
    };
    // In the order the tools ran, so a test can check both the number of runs and the arguments of
    // a given one.
    std::vector<Call> calls;
    // Read afresh at each tool run, so a test may replace it before or after it has called
    // runner().
    AppIcon::RunTool answer = standInTools;

    AppIcon::RunTool runner()
    {
        // The function keeps a pointer to this ToolLog, which must therefore outlive it and stay
        // where it is.
        return [this](const fs::path& tool, const std::vector<std::string>& args) {
            // Recorded before the answer is asked for, so a tool that fails still counts as run.
            calls.push_back({ tool, args });
            return answer(tool, args);
        };
    }
    // Gives the first run of this tool, or null if it never ran. The pointer leads into `calls`,
    // so a further tool run may leave it dangling.
    const Call* find(const fs::path& tool) const
    {
        for (const auto& call : calls) {
            if (call.tool == tool)
                return &call;
        }
        return nullptr;
    }
};

// Null for a missing key, so a test can assert that the entry is there before it reads the text.
const std::string* text(const PropertyDict& info, const std::string& key)
{
    auto found = info.find(key);
    return found == info.end() ? nullptr : found->second.get<std::string>();
}

void touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the byte is in the file
    // before touch returns.
    std::ofstream(path) << "x";
}

TEST(AppIconTest, writeDrawsTheTenIconsetImagesAndPacksThemIntoOneIconFile)
{
    test::qtApp();
    TempFolder resources;
    std::map<std::string, QImage> iconset;
    ToolLog log;
    log.answer = [&](const fs::path& tool, const std::vector<std::string>& args) {
        for (const auto& entry : fs::directory_iterator(args.at(2)))
            iconset[entry.path().filename().string()] = QImage(QString::fromStdString(entry.path().string()));
        return standInTools(tool, args);
    };

    EXPECT_EQ(AppIcon::write(resources.path(), log.runner()), "velmot.icns");

    ASSERT_EQ(log.calls.size(), 1u);
    auto folder = resources.path() / "velmot.iconset";
    auto icns = resources.path() / "velmot.icns";
    EXPECT_EQ(log.calls[0].tool, "/usr/bin/iconutil");
    EXPECT_EQ(log.calls[0].args, (std::vector<std::string> { "-c", "icns", folder.string(), "-o", icns.string() }));
    // Checked before the loop, because looking up a missing name there would add an empty image to
    // the map. Such an image would then fail the size check.
    ASSERT_EQ(iconset.size(), 10u);
    for (const auto& image : AppIcon::kIconsetImages) {
        SCOPED_TRACE(std::string(image.name));
        const auto& png = iconset[std::string(image.name)];
        EXPECT_EQ(png.size(), QSize(image.pixels, image.pixels));
    }
    // The 16-pixel image has the square-ended mark made for its pixels; 32 pixels the rounded one.
    const auto& small = iconset["icon_16x16.png"];
    EXPECT_EQ(test::rgbAt(small, 3, test::rowOf(small, 9)), 0xDDE3FFu);
    const auto& larger = iconset["icon_32x32.png"];
    // The same spot as above with both coordinates doubled: 3, 9 becomes 6, 18. Here the rounded
    // bar end does not fill the pixel with the bar's colour.
    EXPECT_NE(test::rgbAt(larger, 6, test::rowOf(larger, 18)), 0xDDE3FFu);

    EXPECT_FALSE(fs::exists(folder)) << "the iconset is removed";
    QImageReader reader(QString::fromStdString(icns.string()), "icns");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    // A multiset, since 32, 256 and 512 each occur twice, and since the order of the images in the
    // file does not matter.
    std::multiset<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        auto image = reader.read();
        EXPECT_EQ(image.width(), image.height());
        sides.insert(image.width());
    }
    EXPECT_EQ(sides, (std::multiset<int> { 16, 32, 32, 64, 128, 256, 256, 512, 512, 1024 }));
}

TEST(AppIconTest, aFailedIconToolLeavesNoIconFile)
{
    // An answer holds the exit status, or nullopt if the tool never started, and its output. The
    // last case shows that status 0 is not enough: write must also find the file.
    struct Case {
        const char* name;
        AppIcon::ToolRun answer;
    };
    const Case cases[] = {
        { "the tool cannot start", { std::nullopt, "" } },
        { "the tool fails", { 1, "velmot.iconset: Invalid Iconset.\n" } },
        { "the tool succeeds without writing the file", { 0, "" } },
    };
    test::qtApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder resources;
        ToolLog log;
        // Takes the place of the simulated tools, so nothing writes velmot.icns in these cases.
        log.answer = [&](const fs::path&, const std::vector<std::string>&) { return c.answer; };
        EXPECT_EQ(AppIcon::write(resources.path(), log.runner()), std::nullopt);
        // One run only: a failure is not tried again.
        EXPECT_EQ(log.calls.size(), 1u);
        EXPECT_FALSE(fs::exists(resources.path() / "velmot.iconset"));
        EXPECT_FALSE(fs::exists(resources.path() / "velmot.icns"));
    }

    // The same failure seen through add, which has to take out a key that was there before rather
    // than merely not set it.
    TempFolder resources;
    ToolLog log;
    log.answer = [](const fs::path&, const std::vector<std::string>&) { return AppIcon::ToolRun { 1, "" }; };
    // As copied from a bundle that had the icon file: the new bundle does not.
    PropertyDict info = { { "CFBundleIconFile", std::string("velmot.icns") } };
    AppIcon::add(info, resources.path(), "/Applications/velmot.app/Contents/MacOS/velmot", log.runner());
    EXPECT_EQ(info.count("CFBundleIconFile"), 0u) << "the dictionary never names an icon file the bundle lacks";
}

TEST(AppIconTest, anIconsetThatCannotBeWrittenLeavesNoIconFile)
{
    struct Case {
        const char* name;
        fs::path failing; // below the resources folder
        platform::FileOp op;
    };
    // The faults strike at three stages: before the folder exists, with the folder still empty,
    // and with part of the images in it. The last two leave something behind that write has to
    // clear away.
    const Case cases[] = {
        { "the iconset folder", "velmot.iconset", platform::FileOp::create },
        { "every image", "velmot.iconset", platform::FileOp::write },
        { "the fifth image, after four were written", "velmot.iconset/icon_128x128.png", platform::FileOp::rename },
    };
    test::qtApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder resources;
        platform::FaultPlan plan;
        // Declared after the plan and the folder, so it ends before either of them: the plan is
        // still alive while the faults are active, and the folder is removed without them.
        platform::FileFaults::Scope scope(plan);
        plan.fail(resources.path() / c.failing, c.op, EACCES);
        ToolLog log;
        EXPECT_EQ(AppIcon::write(resources.path(), log.runner()), std::nullopt);
        EXPECT_TRUE(log.calls.empty()) << "iconutil never runs";
        EXPECT_FALSE(fs::exists(resources.path() / "velmot.iconset"));
        EXPECT_FALSE(fs::exists(resources.path() / "velmot.icns"));
    }
}

TEST(AppIconTest, anInstalledCopyGetsTheDrawnIconAndLosesCopiedCatalogueKeys)
{
    test::qtApp();
    TempFolder resources;
    // As copied from a bundle that had a compiled catalogue. The last two keys name things inside
    // Assets.car, which this bundle will not have.
    PropertyDict info = {
        { "CFBundleIdentifier", std::string("com.velmot.Velmot") },
        { "LSMinimumSystemVersion", std::string("26.0") },
        { "CFBundleIconName", std::string("Velmot") },
        { "NSAccentColorName", std::string("AccentColor") },
    };
    ToolLog log;
    std::ostringstream err;
    // No build folder occurs in this path, so there is no layered icon to look for and only the
    // drawn icon is made.
    AppIcon::add(info, resources.path(), "/Applications/velmot.app/Contents/MacOS/velmot", log.runner(), err);

    ASSERT_NE(text(info, "CFBundleIconFile"), nullptr);
    EXPECT_EQ(*text(info, "CFBundleIconFile"), "velmot.icns");
    EXPECT_TRUE(fs::exists(resources.path() / "velmot.icns"));
    EXPECT_EQ(info.count("CFBundleIconName"), 0u);
    EXPECT_EQ(info.count("NSAccentColorName"), 0u);
    EXPECT_EQ(*text(info, "CFBundleIdentifier"), "com.velmot.Velmot");
    EXPECT_EQ(log.find("/usr/bin/xcrun"), nullptr) << "a copy outside a checkout never runs actool";
    // Having no layered icon is no failure, so nothing is reported, unlike a compile that was
    // tried and failed.
    EXPECT_EQ(err.str(), "");
}

// Stands in for a working asset compiler: writes Assets.car into the folder it was told to.
AppIcon::ToolRun compilingTool(const fs::path& tool, const std::vector<std::string>& args)
{
    if (tool != "/usr/bin/xcrun")
        return standInTools(tool, args);
    // Argument 4 is the folder that follows `--compile`, after actool, the icon and the accent
    // catalogue.
    touch(fs::path(args.at(4)) / "Assets.car");
    return { 0, "/* com.apple.actool.compilation-results */\n" };
}

TEST(AppIconTest, aBuildInACheckoutCompilesTheLayeredIcon)
{
    struct Case {
        const char* name;
        // With nullopt the key is left out of the dictionary altogether.
        std::optional<PropertyValue> minimum;
        std::string expected;
    };
    // The minimum is passed on only if it is text, so "15.4" arrives unchanged, while a missing
    // key and the number 15 both give the default "26.0".
    const Case cases[] = {
        { "no minimum system version", std::nullopt, "26.0" },
        { "a minimum system version", PropertyValue(std::string("15.4")), "15.4" },
        { "a minimum that is not text", PropertyValue(int64_t(15)), "26.0" },
    };
    test::qtApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder scratch;
        auto checkout = scratch.path() / "checkout";
        // The folder alone makes this a checkout with a layered icon. The binary's path below is
        // never created; only its position under the checkout counts.
        fs::create_directories(checkout / "Branding/Velmot.icon");
        auto resources = scratch.path() / "Velmot.app/Contents/Resources";
        fs::create_directories(resources);
        PropertyDict info;
        if (c.minimum)
            info["LSMinimumSystemVersion"] = *c.minimum;
        ToolLog log;
        log.answer = compilingTool;
        std::ostringstream err;

        AppIcon::add(info, resources, checkout / ".build/arm64-apple-macosx/release/velmot", log.runner(), err);

        const auto* xcrun = log.find("/usr/bin/xcrun");
        ASSERT_NE(xcrun, nullptr);
        auto icon = (checkout / "Branding/Velmot.icon").string();
        // The folder's name is different on each run, so it is taken from the recorded call and
        // its form is checked below.
        const auto& working = xcrun->args.at(4);
        EXPECT_EQ(xcrun->args,
            (std::vector<std::string> { "actool", icon, (checkout / "Branding/Accent.xcassets").string(), "--compile",
                working, "--platform", "macosx", "--minimum-deployment-target", c.expected, "--app-icon", "Velmot",
                "--accent-color", "AccentColor", "--output-partial-info-plist", working + "/partial.plist",
                "--output-format", "human-readable-text" }));
        EXPECT_TRUE(fs::path(working).filename().string().starts_with("velmot-icon-"));
        // A UUID as text has 36 characters, 32 digits and 4 hyphens, which makes 48 with the 12 of
        // the prefix.
        EXPECT_EQ(fs::path(working).filename().string().size(), std::string("velmot-icon-").size() + 36);
        EXPECT_FALSE(fs::exists(working)) << "the working folder is removed";
        // The tool wrote the catalogue into the working folder, so it must reach the resources
        // before that folder goes.
        EXPECT_TRUE(fs::exists(resources / "Assets.car"));
        ASSERT_NE(text(info, "CFBundleIconName"), nullptr);
        EXPECT_EQ(*text(info, "CFBundleIconName"), "Velmot");
        ASSERT_NE(text(info, "NSAccentColorName"), nullptr);
        EXPECT_EQ(*text(info, "NSAccentColorName"), "AccentColor");
        // The drawn icon is named as well; the catalogue does not replace it.
        EXPECT_EQ(*text(info, "CFBundleIconFile"), "velmot.icns");
        EXPECT_EQ(err.str(), "");
    }
}

TEST(AppIconTest, aFailedCompileLeavesTheKeysUnsetWithOneNote)
{
    struct Case {
        const char* name;
        AppIcon::RunTool answer;
        bool catalogueAlreadyThere;
        // What the note must say after "actool: ".
        std::string reason;
    };
    auto answering = [](AppIcon::ToolRun run) {
        // Holds its own copy of the result, so the function stays valid after `answering` has
        // returned.
        return [run](const fs::path&, const std::vector<std::string>&) { return run; };
    };
    // The reason is the first line that mentions an error, without its line break: "warning: slow"
    // is passed over and "second error" ignored. With no such line the whole output is given
    // unchanged, including a final line break, as with "done\n". A byte that is not valid UTF-8
    // becomes the replacement character.
    const Case cases[] = {
        { "no asset compiler on this system", standInTools, false, "xcrun did not start" },
        { "the line that mentions an error",
            answering({ 1, "warning: slow\nVelmot.icon: error: unreadable layer\nsecond error\n" }), false,
            "Velmot.icon: error: unreadable layer" },
        { "no line mentions an error: all of it", answering({ 1, "something odd\n\nhappened" }), false,
            "something odd\n\nhappened" },
        { "invalid text is replaced", answering({ 2, "error: bad \xff byte\n" }), false, "error: bad \xEF\xBF\xBD byte" },
        { "success without a catalogue", answering({ 0, "done\n" }), false, "done\n" },
        { "a catalogue already in the bundle", compilingTool, true, "/* com.apple.actool.compilation-results */\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder scratch;
        auto icon = scratch.path() / "Branding/Velmot.icon";
        fs::create_directories(icon);
        auto resources = scratch.path() / "Resources";
        fs::create_directories(resources);
        // Here the tool does its work, yet compile must still report failure because the resources
        // already hold an Assets.car.
        if (c.catalogueAlreadyThere)
            touch(resources / "Assets.car");
        ToolLog log;
        log.answer = c.answer;
        std::ostringstream err;

        EXPECT_EQ(AppIcon::compile(icon, resources, "26.0", log.runner(), err), std::nullopt);
        EXPECT_EQ(err.str(), "note: no Assets.car, the app icon is velmot.icns only. actool: " + c.reason + "\n");
        // Stops the test if there was no run, since the next line reads the first one.
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_FALSE(fs::exists(log.calls[0].args.at(4))) << "the working folder is removed";
    }
}

// The compiler's working folder lives in this user's own temporary folder; one that another
// user could have planted (a link, or a folder others may write to) is not used.
TEST(AppIconTest, theWorkingFolderIsNeverInAFolderOthersControl)
{
    struct Case {
        const char* name;
        // Puts something unsuitable at `own`, the path where compile expects its folder.
        // `elsewhere` is an existing empty folder for a link to lead to.
        std::function<void(const fs::path& own, const fs::path& elsewhere)> plant;
    };
    const Case cases[] = {
        { "a link to another folder", [](const fs::path& own, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, own);
         } },
        { "a folder others may write to", [](const fs::path& own, const fs::path&) {
             fs::create_directories(own);
             // Set separately because the process's umask takes permissions away from a folder
             // when it is created.
             fs::permissions(own, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
         } },
        { "a file", [](const fs::path& own, const fs::path&) { touch(own); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder scratch;
        // Moves the temporary folder into the scratch folder, so that the path planted below,
        // `velmot-` and the user's number, is the one compile will look at.
        platform::ScopedEnv tmpdir("TMPDIR", scratch.path().string());
        fs::create_directories(scratch.path() / "elsewhere");
        c.plant(scratch.path() / ("velmot-" + std::to_string(::getuid())), scratch.path() / "elsewhere");
        auto icon = scratch.path() / "Branding/Velmot.icon";
        fs::create_directories(icon);
        ToolLog log;
        log.answer = compilingTool;
        std::ostringstream err;

        EXPECT_EQ(AppIcon::compile(icon, scratch.path(), "26.0", log.runner(), err), std::nullopt);
        EXPECT_TRUE(log.calls.empty());
        // The note is the same as for a tool that cannot start, since the tool is not run at all.
        EXPECT_EQ(err.str(), "note: no Assets.car, the app icon is velmot.icns only. actool: xcrun did not start\n");
        // Nothing was written through the link.
        EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
    }
}

TEST(AppIconTest, theLayeredIconIsFoundBesideTheLastBuildFolder)
{
    TempFolder scratch;
    const auto& root = scratch.path();
    fs::create_directories(root / "checkout/Branding/Velmot.icon");
    fs::create_directories(root / "outer/Branding/Velmot.icon");
    fs::create_directories(root / "bare");
    // A real file, so that the link made below has something to resolve to.
    touch(root / "checkout/.build/release/velmot");
    fs::create_directories(root / "bin");
    fs::create_symlink(root / "checkout/.build/release/velmot", root / "bin/velmot");

    struct Case {
        const char* name;
        fs::path binary;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        { "an installed copy", "/Applications/velmot.app/Contents/MacOS/velmot", std::nullopt },
        { "a build in a checkout", root / "checkout/.build/arm64-apple-macosx/release/velmot",
            root / "checkout/Branding/Velmot.icon" },
        { "the last of two build folders", root / "outer/.build/x/checkout/.build/release/velmot",
            root / "outer/.build/x/checkout/Branding/Velmot.icon" },
        { "a checkout without the layered icon", root / "bare/.build/release/velmot", std::nullopt },
        { "a link to a build in a checkout", root / "bin/velmot", root / "checkout/Branding/Velmot.icon" },
        { "this repository", fs::path(VELMOT_SOURCE_DIR) / ".build/release/velmot",
            fs::path(VELMOT_SOURCE_DIR) / "Branding/Velmot.icon" },
    };
    // The table above holds only paths, so this folder may be made after it, but it must exist
    // before the loop runs.
    fs::create_directories(root / "outer/.build/x/checkout/Branding/Velmot.icon");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resolves links in the part of the path that exists, as the temporary folder may itself
        // lie behind one; otherwise two spellings of one folder would compare as different.
        auto expected = c.expected ? std::optional(fs::weakly_canonical(*c.expected)) : std::nullopt;
        EXPECT_EQ(AppIcon::layeredSource(c.binary), expected);
    }
    // The path still contains two build folders, and the outer checkout still has its icon. Only
    // the last build folder is considered, so the answer is now nullopt.
    fs::remove_all(root / "outer/.build/x/checkout/Branding");
    EXPECT_EQ(AppIcon::layeredSource(root / "outer/.build/x/checkout/.build/release/velmot"), std::nullopt)
        << "an outer checkout's icon does not count";
}

} // namespace
} // namespace velmot
