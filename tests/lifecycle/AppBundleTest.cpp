/*
 * These tests run the app bundle builder on a simulated machine, with files in its home folder and
 * simulated signing and architecture tools that log their calls. The builder assembles and signs
 * the bundle in a staging folder beside the destination and moves it into place once the checks
 * pass, so a failed step leaves an older bundle as it was. The tests compare the finished layout,
 * the signature record, the order of the tool calls and the text on the error stream. The later
 * ones cover the architecture scan, thinning, and the removal of a stray copy in the home
 * Applications folder.
 */
#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/tools/BundleTools.hpp"
#include "velmot/platform/sim/tools/Codesign.hpp"
#include "velmot/platform/sim/tools/Lipo.hpp"

#include "SigningFixtures.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// The builder on the simulated machine, with a small executable in a build folder that has the
// update framework beside it.
class AppBundleTest : public ::testing::Test {
protected:
    AppBundleTest()
    {
        writeFile(build / "velmot", test::elfBinary());
        writeFile(build / "VelmotUpdate.framework/Versions/B/VelmotInstaller", test::elfBinary());
        // The link is relative, as in a versioned framework, so it still leads to B after the
        // framework is copied into the bundle.
        fs::create_directory_symlink("B", build / "VelmotUpdate.framework/Versions/Current");
        env.files().setRoots({ env.home() / "Applications-root", env.home() / "bin-root" });
        fs::create_directories(env.home() / "Applications-root");
    }

    Install::BundleSystem system()
    {
        return {
            .tools = env.tools(),
            .bundle = env.bundle(),
            .files = env.files(),
            .addIcon =
                [](platform::PropertyDict& info, const fs::path& resources, const fs::path&) {
                    // The callback both writes the icon and names it in the dictionary it is
                    // given. The builder has to write Info.plist after calling it, or the icon's
                    // name would be absent from the file.
                    writeFile(resources / "velmot.icns", "icon", false);
                    info["CFBundleIconFile"] = std::string("velmot.icns");
                },
            .firstArgument = (build / "velmot").string(),
            .err = err,
        };
    }

    // The build's exit status, 0 when it returned.
    int build_(const fs::path& destination, const std::string& identity = "-")
    {
        // The builder reports a failed step by throwing ExitCode, with the message already on the
        // error stream. Turning it into a number lets the tests check status and text together; an
        // exception of another type passes through and fails the test.
        try {
            EXPECT_EQ(Install::makeAppBundle(system(), build / "velmot", destination, identity), destination);
            return 0;
        } catch (const ExitCode& exit) {
            return exit.status();
        }
    }

    std::vector<std::string> codesignCalls()
    {
        // Lists what was signed, in order, by the last path component. Verification calls are left
        // out because they sign nothing, and the path is the last argument of a signing call.
        std::vector<std::string> items;
        for (const auto& call : env.tools().toolLog())
            if (call.exe == "/usr/bin/codesign" && call.args.front() != "--verify")
                items.push_back(fs::path(call.args.back()).filename().string());
        return items;
    }

    // The environment has to be declared first, since both paths below are derived from its home
    // folder.
    platform::sim::SimEnvironment env;
    fs::path build = env.home() / "checkout/.build/release";
    fs::path destination = env.home() / "Applications-root/velmot.app";
    std::ostringstream err;
};

TEST_F(AppBundleTest, buildsTheLayoutSignsFromTheInsideOutAndVerifies)
{
    ASSERT_EQ(build_(destination), 0) << err.str();

    for (auto part : { "Contents/MacOS/velmot", "Contents/Resources/velmot.icns", "Contents/Info.plist",
             "Contents/_CodeSignature/CodeResources",
             "Contents/Frameworks/VelmotUpdate.framework/Versions/B/VelmotInstaller" })
        EXPECT_TRUE(fs::exists(destination / part)) << part;
    EXPECT_FALSE(fs::exists(destination.parent_path() / ".velmot.app.staging"));

    auto info = PropertyList::parse(test::readFile(destination / "Contents/Info.plist"));
    ASSERT_TRUE(info && info->get<platform::PropertyDict>());
    const auto& dict = *info->get<platform::PropertyDict>();
    EXPECT_EQ(dict.at("CFBundleIdentifier"), platform::PropertyValue(std::string("com.velmot.Velmot")));
    EXPECT_EQ(dict.at("CFBundleExecutable"), platform::PropertyValue(std::string("velmot")));
    EXPECT_EQ(dict.at("CFBundlePackageType"), platform::PropertyValue(std::string("APPL")));
    EXPECT_EQ(dict.at("LSUIElement"), platform::PropertyValue(true));
    EXPECT_EQ(dict.at("CFBundleIconFile"), platform::PropertyValue(std::string("velmot.icns")));
    // The reason for using the microphone is copied from the running program's own bundle, so the
    // two cannot differ.
    EXPECT_EQ(dict.at("NSMicrophoneUsageDescription"), env.bundle().info("NSMicrophoneUsageDescription"));

    // A signature covers the code nested inside, so the installer comes first, then the
    // framework's version folder B, then the app. Signing an inner part last would break the outer
    // seal. The app appears under its staging name, which shows that it is signed before it is
    // moved into place.
    EXPECT_EQ(codesignCalls(), (std::vector<std::string> { "VelmotInstaller", "B", ".velmot.app.staging" }));
    auto record = platform::sim::signatureOf(destination);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->identifier, "com.velmot.Velmot");
    EXPECT_EQ(record->requirements, Install::designatedRequirement("-"));
    EXPECT_EQ(record->flags, std::vector<std::string> { "runtime" });
    EXPECT_NE(record->entitlements.find("com.apple.security.device.audio-input"), std::string::npos);
    // The executable is in Contents/MacOS, so this run-path leads to Contents/Frameworks, where
    // the loader finds the update framework.
    EXPECT_EQ(record->runPaths, std::vector<std::string> { "@executable_path/../Frameworks" });

    // The entitlements file was in the per-user temporary folder and is gone.
    for (const auto& call : env.tools().toolLog())
        if (call.exe == "/usr/bin/codesign" && call.args.size() > 4 && call.args[3] == "--entitlements") {
            EXPECT_NE(call.args[4].find("/velmot-" + std::to_string(::getuid()) + "/velmot-entitlements-"),
                std::string::npos);
            EXPECT_FALSE(fs::exists(call.args[4]));
        }

    EXPECT_EQ(env.tools().run("/usr/bin/codesign", { "--verify", "--strict", destination.string() },
                  platform::Stdio::null, platform::Stdio::null).status, 0);
    // One letter changes and the length stays the same, so verification has to notice the content
    // itself.
    writeFile(destination / "Contents/Resources/velmot.icns", "icoN", false);
    EXPECT_EQ(env.tools().run("/usr/bin/codesign", { "--verify", "--strict", destination.string() },
                  platform::Stdio::null, platform::Stdio::null).status, 1);

    // A rebuild from a copy that already carries the run-path goes through.
    fs::copy_file(destination / "Contents/MacOS/velmot", build / "velmot", fs::copy_options::overwrite_existing);
    // Adding a run-path that is already present makes install_name_tool fail, and the build has to
    // accept that one failure. The destination also exists by now, with its altered icon, and is
    // replaced as a whole.
    EXPECT_EQ(build_(destination), 0) << err.str();
}

TEST_F(AppBundleTest, aLeftOverStagingFolderIsClearedFirst)
{
    // The staging folder becomes the bundle, so a file left there by an interrupted build would
    // otherwise be installed with it.
    writeFile(destination.parent_path() / ".velmot.app.staging/Contents/MacOS/stale", "old", false);
    ASSERT_EQ(build_(destination), 0) << err.str();
    EXPECT_FALSE(fs::exists(destination / "Contents/MacOS/stale"));
    EXPECT_FALSE(fs::exists(destination.parent_path() / ".velmot.app.staging"));
}

TEST_F(AppBundleTest, aFailedStepKeepsTheOldBundleAndLeavesNoStaging)
{
    writeFile(destination / "Contents/MacOS/velmot", "the old one", false);
    // One way for the build to fail: arrange sets it up just before the build, and err is the
    // start of the expected message. The identity stays "-" unless a case is about the identity
    // itself.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string err;
        std::string identity = "-";
    };
    const Case cases[] = {
        { "an unknown identity", [] {}, "codesign failed for VelmotInstaller:\nnobody: no identity found\n\n", "nobody" },
        { "the bundle's signature fails",
            [&] {
                // Only the call that signs the app itself has "--entitlements" as its fourth
                // argument. The nested parts therefore sign without trouble, and the failure comes
                // at the outer signature.
                env.tools().setStandIn("/usr/bin/codesign", [](const std::vector<std::string>& args, std::string&, std::string& e) {
                    if (args[3] != "--entitlements")
                        return 0;
                    e = "boom\n";
                    return 3;
                });
            },
            "codesign exited 3:\nboom\n\n" },
        { "verification fails",
            [&] {
                // Here signing succeeds and the check afterwards fails, so even a fully signed
                // staging folder must not replace the old bundle.
                env.tools().setStandIn("/usr/bin/codesign", [](const std::vector<std::string>& args, std::string&, std::string& e) {
                    if (args[0] != "--verify")
                        return 0;
                    e = "broken\n";
                    return 1;
                });
            },
            "codesign --verify failed:\nbroken\n\n" },
        { "a universal executable",
            [&] { writeFile(build / "velmot", test::universalMachO({ test::kArm64, test::kX86_64 })); },
            "expected arm64 only:\n" },
        { "install_name_tool fails otherwise",
            [&] {
                // This message is not about a run-path that is already there, so the build must
                // stop and not carry on as it does for a rebuild.
                env.tools().setStandIn("/usr/bin/install_name_tool", [](const std::vector<std::string>&, std::string&, std::string& e) {
                    e = "no room\n";
                    return 1;
                });
            },
            "install_name_tool failed:\nno room\n\n" },
        { "no framework anywhere", [&] { fs::remove_all(build / "VelmotUpdate.framework"); },
            "VelmotUpdate.framework not found beside " + build.string() + " or in " + destination.string() + "\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream collects text over all the cases, so it is emptied before the start of the
        // message is compared.
        err.str("");
        c.arrange();
        // The build exits with 1 in each case, even where the tool itself returned 3; the tool's
        // own status appears in the message.
        EXPECT_EQ(build_(destination, c.identity), 1);
        EXPECT_TRUE(err.str().starts_with(c.err)) << err.str();
        EXPECT_EQ(test::readFile(destination / "Contents/MacOS/velmot"), "the old one");
        EXPECT_FALSE(fs::exists(destination.parent_path() / ".velmot.app.staging"));
        // Put the machine back for the next case.
        writeFile(build / "velmot", test::elfBinary());
        writeFile(build / "VelmotUpdate.framework/Versions/B/VelmotInstaller", test::elfBinary());
        env.tools().setStandIn("/usr/bin/codesign", platform::sim::codesign);
        env.tools().setStandIn("/usr/bin/install_name_tool", platform::sim::installNameTool);
    }
}

TEST_F(AppBundleTest, theArchitectureReportNamesEachOffenderOrSaysThereIsNoBinary)
{
    auto folder = env.home() / "scan";
    writeFile(folder / "notes.txt", "words", false);
    writeFile(folder / "Info.plist", "<plist/>", false);
    // A folder without any binary is reported as a problem, so an empty list means that binaries
    // were found and all of them are arm64.
    EXPECT_EQ(Install::nonArm64Binaries(env.tools(), folder),
        std::vector<std::string> { "lipo found no binary in " + folder.string() });

    writeFile(folder / "good", test::elfBinary());
    writeFile(folder / "fat", test::universalMachO({ test::kArm64, test::kX86_64 }));
    writeFile(folder / "intel", test::thinMachO(test::kX86_64));
    // The link leads to a universal file but does not appear in the report, so the scan passes
    // over links and names the file once.
    fs::create_symlink(folder / "fat", folder / "link");
    auto report = Install::nonArm64Binaries(env.tools(), folder);
    // Folders are listed in no fixed order, so the report is sorted before it is compared.
    std::sort(report.begin(), report.end());
    EXPECT_EQ(report,
        (std::vector<std::string> { (folder / "fat").string() + ": arm64 x86_64", (folder / "intel").string() + ": x86_64" }));

    // Thinning strips the universal file; a thin file of another machine cannot be thinned.
    fs::remove(folder / "intel");
    // The x86_64 file had to go first, because thinning throws at a file with no arm64 part. The
    // universal file is rewritten in place and the one that already passes is left usable, so the
    // second scan reports nothing.
    Install::thinToArm64(env.tools(), folder, err);
    EXPECT_TRUE(Install::nonArm64Binaries(env.tools(), folder).empty());
    writeFile(folder / "intel", test::thinMachO(test::kX86_64));
    EXPECT_THROW(Install::thinToArm64(env.tools(), folder, err), ExitCode);
    EXPECT_TRUE(err.str().starts_with("lipo -thin arm64 failed for " + (folder / "intel").string() + ":\n")) << err.str();
}

TEST_F(AppBundleTest, aFileTheArchitectureToolCannotStartOnFailsTheCheckWithItsReason)
{
    // The tool cannot start on the executable alone: every other file reads as arm64.
    const auto executable = (destination.parent_path() / ".velmot.app.staging/Contents/MacOS/velmot").string();
    // The path lies in the staging folder because the architecture check runs before the bundle is
    // moved. A result of -1 with a message stands for a tool that never started; calls for other
    // files go on to the simulated lipo.
    env.tools().setStandIn("/usr/bin/lipo", [executable](const std::vector<std::string>& args, std::string& out, std::string& err) {
        if (args.size() == 2 && args[0] == "-archs" && args[1] == executable) {
            err = "could not start /usr/bin/lipo: Too many open files";
            return -1;
        }
        return platform::sim::lipo(args, out, err);
    });
    EXPECT_EQ(build_(destination), 1);
    // The reason must reach the user with the file's name. If the failure were taken for "not a
    // binary", an unchecked executable could be installed.
    EXPECT_NE(err.str().find(executable + ": lipo could not run: could not start /usr/bin/lipo: Too many open files"),
        std::string::npos)
        << err.str();
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(AppBundleTest, aUniversalFrameworkIsCopiedArm64Only)
{
    // The x86_64 part comes first here, so the arm64 part has to be picked by its type and not by
    // its position. Unlike a universal main executable, which stops the build, a universal
    // framework is thinned on the way in.
    writeFile(build / "VelmotUpdate.framework/Versions/B/VelmotInstaller",
        test::universalMachO({ test::kX86_64, test::kArm64 }));
    ASSERT_EQ(build_(destination), 0) << err.str();
    EXPECT_EQ(test::readFile(destination / "Contents/Frameworks/VelmotUpdate.framework/Versions/B/VelmotInstaller"),
        test::thinMachO(test::kArm64));
}

TEST_F(AppBundleTest, aStrayCopyInTheHomeApplicationsIsRemovedUnlessItIsAnotherAppOrTheDestination)
{
    auto strayFolder = env.home() / "Applications";
    auto plist = [](const std::string& identifier) {
        return PropertyList::xml(platform::PropertyDict { { "CFBundleIdentifier", identifier } });
    };
    // Same identifier, different folder: this counts as a second copy of the app and is deleted
    // after a successful build to the usual destination.
    writeFile(strayFolder / "velmot.app/Contents/Info.plist", plist("com.velmot.Velmot"), false);
    ASSERT_EQ(build_(destination), 0) << err.str();
    EXPECT_FALSE(fs::exists(strayFolder / "velmot.app"));

    // The file name alone is not enough for removal. With another identifier in its Info.plist the
    // folder belongs to a different app and has to survive.
    writeFile(strayFolder / "velmot.app/Contents/Info.plist", plist("com.example.other"), false);
    ASSERT_EQ(build_(destination), 0) << err.str();
    EXPECT_TRUE(fs::exists(strayFolder / "velmot.app"));

    fs::remove_all(strayFolder / "velmot.app");
    // The destination is now the very place where stray copies are looked for, so the clean-up
    // must leave the bundle just built alone.
    ASSERT_EQ(build_(strayFolder / "velmot.app"), 0) << err.str();
    EXPECT_TRUE(fs::exists(strayFolder / "velmot.app/Contents/MacOS/velmot"));
}

} // namespace
} // namespace velmot
