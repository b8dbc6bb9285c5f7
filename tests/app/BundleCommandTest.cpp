/*
 * Checks what the bundle command builds, signs, prints and refuses. The fixture lays out a
 * checkout on a simulated machine, and its bundle() runs the command in this process and returns
 * status, output and errors. Tests first arrange certificates and, where a release should succeed,
 * an asset compiler, then look at the printed text, the files made, the tool log and the recorded
 * signature. The last test instead runs a copy of the built program through a shell.
 */
#include "BuildPaths.hpp"
#include "velmot/app/BundleCommand.hpp"

#include "app/CommandOutcome.hpp"
#include "ProcessOutcome.hpp"
#include "ProgramCopy.hpp"
#include "SigningFixtures.hpp"
#include "ui/QtTestApp.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/tools/Codesign.hpp"
#include "velmot/ui/menu/AppIcon.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// The team comes from Install, so this name follows the identifier the program itself holds.
const std::string kDeveloperID = "Developer ID Application: Test Person (" + std::string(Install::kTeamIdentifier) + ")";

// `velmot bundle` in this process, on a simulated machine, for an executable in the build folder
// of a checkout that carries the brand sources, with the real app icon code.
class BundleCommandTest : public ::testing::Test {
protected:
    // Lays out the build folder and the icon source before telling the simulated machine which
    // executable is running. The bundle and the process arguments must name the same file, and the
    // roots are moved under the simulated home.
    BundleCommandTest()
    {
        test::qtApp();
        writeFile(build / "velmot", test::elfBinary());
        writeFile(build / "VelmotUpdate.framework/Versions/B/VelmotInstaller", test::elfBinary());
        fs::create_directories(checkout / "Branding/Velmot.icon");
        env.bundle().setExecutable(build / "velmot");
        env.process().setArguments({ (build / "velmot").string() });
        env.files().setRoots({ env.home() / "root/Applications", env.home() / "root/bin" });
    }

    // Parsing happens outside the try block, so a parser error leaves this method as an exception
    // and does not become an outcome. Tests of the parser's own refusals go through test::invoke
    // for that reason.
    test::CommandOutcome bundle(const std::vector<std::string>& args)
    {
        // The command gets its platform and its icon step from this lambda: the platform is the
        // simulated one, while AppIcon::add does its real work with tools from the same simulated
        // machine.
        BundleCommand command([&](CommandContext& context, const auto& body) {
            body(env.platform(), [&](platform::PropertyDict& info, const fs::path& resources, const fs::path& binary) {
                AppIcon::add(info, resources, binary, AppIcon::through(env.tools()), context.err);
            });
        });
        CLI::App app;
        command.configure(app);
        // CLI11 takes a vector of arguments in reverse order, last one first, hence the reverse
        // iterators.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
        std::ostringstream out, err;
        CommandContext context { out, err };
        int status = 0;
        try {
            command.run(context);
        } catch (const ExitCode& exit) {
            // A refusal that the command words itself ends in ExitCode and adds nothing to err, so
            // its text starts with "✗". Other exceptions get the "Error: " prefix below, which is
            // why the expected texts differ between tests.
            status = exit.status();
        } catch (const std::exception& error) {
            // As the command line ends a command that throws.
            err << "Error: " << error.what() << "\n";
            status = 1;
        }
        return { status, out.str(), err.str() };
    }

    // An asset compiler for this machine, which has none: writes the catalogue it is asked for.
    void giveTheMachineAnAssetCompiler()
    {
        env.tools().setStandIn("/usr/bin/xcrun", [](const std::vector<std::string>& args, std::string&, std::string&) {
            // The fifth argument is taken as the folder to write into; at() throws if the call has
            // fewer.
            writeFile(fs::path(args.at(4)) / "Assets.car", "catalogue", false);
            return 0;
        });
    }

    // Must stay the first member: the paths below are built from its home, and members are
    // initialised in the order they are declared.
    platform::sim::SimEnvironment env;
    fs::path checkout = env.home() / "checkout";
    fs::path build = checkout / ".build/release";
    // Several levels that do not exist yet, so a successful run has to make the parents too, and a
    // missing "dist" shows that a refused run made none of them.
    fs::path output = env.home() / "dist/nested/deeper";
};

TEST_F(BundleCommandTest, anIdentityThatCannotBeNotarizedIsRefusedBeforeAnythingIsMade)
{
    struct Case {
        const char* name;
        std::vector<std::string> identity;
        std::function<void()> arrange;
        std::string named;
    };
    // The rows share one keychain, and what a row stores stays there. The row that stores
    // velmot-dev must come last, or "nothing in the keychain" would find that certificate. An
    // empty keychain ends up as "-", the ad hoc identity.
    const Case cases[] = {
        { "given velmot-dev", { "--identity", "velmot-dev" }, [] {}, "velmot-dev" },
        { "given ad hoc", { "--identity", "-" }, [] {}, "-" },
        { "nothing in the keychain", {}, [] {}, "-" },
        { "only the development certificate", {}, [] { test::storeCertificate("velmot-dev", test::daysAgo(1)); },
            "velmot-dev" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto args = c.identity;
        args.insert(args.begin(), { "--output", output.string() });
        auto outcome = bundle(args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "✗ refusing to bundle a release build: " + c.named
                + " cannot be notarized\n  need a Developer ID Application identity — pass --identity\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(fs::exists(env.home() / "dist"));
    }
    // Forty hex digits have the form of a SHA-1 fingerprint, which does not tell the kind of
    // certificate, so the name check alone has no objection.
    EXPECT_EQ(BundleCommand::releaseBlocker("0123456789ABCDEF0123456789ABCDEF01234567"), std::nullopt);
}

// Only a valid certificate is an identity to sign with: one named by --identity that is revoked,
// expired or not valid yet is refused, saying which, before anything is made.
TEST_F(BundleCommandTest, anIdentityThatIsNotValidNowIsRefusedWithTheValidOnesListed)
{
    // The valid rows must end with status 0, and without a catalogue a release build is refused
    // even with a good identity.
    giveTheMachineAnAssetCompiler();
    auto valid = test::storeCertificate(kDeveloperID, test::daysAgo(7));
    auto revoked = test::storeCertificate("Developer ID Application: Gone (VLM7T2Q9KD)", test::daysAgo(5));
    fs::create_directories(platform::revokedCertificateFolder());
    // A certificate counts as revoked when this folder holds a file named after its fingerprint;
    // the file can be empty.
    writeFile(platform::revokedCertificateFolder() / revoked, "", false);
    // The last two arguments are the start of validity and its length in days: begun 400 days ago
    // and valid for 30, it ended 370 days ago. The next one has a negative age, so it starts 30
    // days from now.
    auto expired = test::storeCertificate("Developer ID Application: Old (VLM7T2Q9KD)", test::daysAgo(400), 30);
    auto early = test::storeCertificate("Developer ID Application: Early (VLM7T2Q9KD)", test::daysAgo(-30));
    auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    struct Case {
        const char* name;
        std::string identity;
        bool refused;
        std::string why; // said before "Valid ones"
    };
    // An identity can be given as a fingerprint in either case or as the beginning of a name,
    // without the team. The refusal repeats it as typed. The unknown fingerprint matches no
    // certificate, so there is no reason to add and the message goes straight on to the valid
    // ones.
    const Case cases[] = {
        { "revoked", revoked, true, ": its certificate is revoked" },
        { "revoked, by its name", "Developer ID Application: Gone", true, ": its certificate is revoked" },
        { "expired", lower(expired), true, ": its certificate has expired" },
        { "not valid yet", early, true, ": its certificate is not valid yet" },
        { "not valid yet, by its name", "Developer ID Application: Early", true, ": its certificate is not valid yet" },
        { "unknown", std::string(40, 'A'), true, "" },
        { "valid, in lower case", lower(valid), false, "" },
        { "valid, by its name", kDeveloperID, false, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid row leaves a bundle behind, so each row starts without the folder.
        fs::remove_all(env.home() / "dist");
        auto outcome = bundle({ "--output", output.string(), "--identity", c.identity });
        if (!c.refused) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_TRUE(platform::sim::signatureOf(output / "velmot.app"));
            continue;
        }
        EXPECT_EQ(outcome.status, 1);
        // Four certificates are stored, but the list holds just the one that can sign now, as
        // fingerprint, two blanks and name.
        EXPECT_EQ(outcome.err, "Error: --identity " + c.identity + " is not a valid code-signing identity" + c.why
                + ". Valid ones:\n  " + valid + "  " + kDeveloperID + "\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(fs::exists(env.home() / "dist"));
    }

    // The signing tool itself finds no identity in a certificate that cannot sign.
    auto item = env.home() / "item";
    writeFile(item, "code", false);
    auto signing = env.tools().run("/usr/bin/codesign", { "--force", "--sign", revoked, item.string() },
        platform::Stdio::null, platform::Stdio::pipe);
    EXPECT_EQ(signing.status, 1);
    EXPECT_EQ(signing.err, revoked + ": no identity found\n");
}

TEST_F(BundleCommandTest, withoutAnOutputTheParserRefuses)
{
    auto outcome = test::invoke({ "bundle", "--identity", "-" });
    EXPECT_NE(outcome.status, 0);
    EXPECT_NE(outcome.err.find("--output is required"), std::string::npos) << outcome.err;
}

// An output that cannot be a folder is refused in one line of ours, before anything is signed.
TEST_F(BundleCommandTest, anOutputThatCannotBeAFolderIsRefusedInOneLine)
{
    // With a valid identity in place, the output folder is the only thing left to refuse.
    test::storeCertificate(kDeveloperID, test::daysAgo(7));
    auto file = env.home() / "dist/notes.txt";
    writeFile(file, "a file, not a folder");
    struct Case {
        const char* name;
        std::string output;
        std::string err;
    };
    const Case cases[] = {
        { "empty", "", "✗ --output is empty: name the folder to write velmot.app into\n" },
        { "a file", file.string(), "✗ cannot make the output folder " + file.string() + ": a file is in the way\n" },
        { "beneath a file", (file / "deeper").string(),
            "✗ cannot make the output folder " + (file / "deeper").string() + ": a file is in the way\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = bundle({ "--output", c.output });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
        // The log is not cleared between rows, so this covers the calls of earlier rows as well.
        for (const auto& call : env.tools().toolLog())
            EXPECT_NE(call.exe, "/usr/bin/codesign");
    }
    EXPECT_EQ(test::readFile(file), "a file, not a folder");
}

TEST_F(BundleCommandTest, aDeveloperIDBuildWithACatalogueReportsItsThreeLines)
{
    auto sha1 = test::storeCertificate(kDeveloperID, test::daysAgo(7));
    giveTheMachineAnAssetCompiler();

    auto outcome = bundle({ "--output", output.string() });
    auto app = output / "velmot.app";
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
        "✓ " + app.string() + "\n  signed by: " + kDeveloperID + " (" + sha1
            + ")\n  icon: Assets.car (Velmot), velmot.icns as the fallback\n");

    for (auto part : { "Contents/MacOS/velmot", "Contents/Resources/velmot.icns", "Contents/Resources/Assets.car",
             "Contents/Frameworks/VelmotUpdate.framework/Versions/B/VelmotInstaller", "Contents/Info.plist" })
        EXPECT_TRUE(fs::exists(app / part)) << part;
    bool packed = false;
    // The last argument of iconutil is the file it writes. It shows that the bundle is put
    // together in a staging folder beside the output, not in velmot.app itself.
    for (const auto& call : env.tools().toolLog())
        packed |= call.exe == "/usr/bin/iconutil" && call.args.back() == (app.parent_path() / ".velmot.app.staging/Contents/Resources/velmot.icns").string();
    EXPECT_TRUE(packed);

    auto record = platform::sim::signatureOf(app);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->authority, kDeveloperID);
    EXPECT_EQ(record->timestamp, "requested");
    // The requirement is tied to the fingerprint of the certificate that signed, not to its name.
    EXPECT_EQ(record->requirements, Install::designatedRequirement(sha1));

    auto verify = [&] {
        return env.tools().run("/usr/bin/codesign", { "--verify", "--strict", app.string() }, platform::Stdio::null,
            platform::Stdio::pipe);
    };
    EXPECT_EQ(verify().status, 0);
    auto icns = test::readFile(app / "Contents/Resources/velmot.icns");
    // Flips one bit in the middle byte and keeps the length, so only a check of the contents can
    // notice the change.
    icns[icns.size() / 2] ^= 1;
    writeFile(app / "Contents/Resources/velmot.icns", icns, false);
    auto broken = verify();
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("file modified: " + (app / "Contents/Resources/velmot.icns").string()), std::string::npos);
}

TEST_F(BundleCommandTest, withoutACatalogueTheBuiltBundleStaysAndTheReleaseIsRefused)
{
    test::storeCertificate(kDeveloperID, test::daysAgo(7));
    // No asset compiler is set up here. Unlike a bad identity, a missing catalogue shows only once
    // the bundle is built, so the refusal comes after the files exist.
    auto outcome = bundle({ "--output", output.string() });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
        "note: no Assets.car, the app icon is velmot.icns only. actool: xcrun did not start\n"
        "✗ refusing to bundle a release build: no Assets.car (Xcode's actool)\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(fs::exists(output / "velmot.app/Contents/Resources/velmot.icns"));
}

// The executable itself, as a person runs it: the real signing tools, the real icon.
TEST_F(BundleCommandTest, theExecutableBuildsAndSignsItsOwnBundle)
{
    auto tree = env.home() / "tree";
    fs::create_directories(tree / ".build");
    fs::create_directories(tree / "Branding/Velmot.icon");
    test::placeProgram(tree / ".build/velmot");
    // Links are copied as links, so the framework keeps its own layout in the copy.
    fs::copy(fs::path(VELMOT_BUILD_DIR) / "VelmotUpdate.framework", tree / ".build/VelmotUpdate.framework",
        fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    test::storeCertificate(kDeveloperID, test::daysAgo(7));

    auto velmot = (tree / ".build/velmot").string();
    auto app = (env.home() / "out/velmot.app").string();
    // Offscreen lets Qt run without a display. Both streams are joined and the exit status is
    // echoed last, so one captured text carries everything, and the ends_with check below proves
    // that nothing follows the refusal.
    auto run = test::runShell("QT_QPA_PLATFORM=offscreen '" + velmot + "' bundle --output '" + env.home().string()
        + "/out' 2>&1; echo \"status $?\"");
    EXPECT_NE(run.out.find("actool: xcrun did not start\n"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("✗ refusing to bundle a release build: no Assets.car (Xcode's actool)\nstatus 1\n"))
        << run.out;
    // Run through a link named codesign, the program acts as the signing tool. The bundle it
    // checks is the one left behind by the refused run above.
    auto verified = test::runShell("cd '" + env.home().string() + "' && ln -s '" + velmot
        + "' codesign && ./codesign --verify --strict '" + app + "' 2>&1; echo \"status $?\"");
    EXPECT_EQ(verified.out, "status 0\n");
    // The program needs these libraries next to it, so the bundle must carry them in the same
    // folder as the executable.
    for (auto library : platform::kLibrariesBeside) {
        SCOPED_TRACE(library);
        EXPECT_TRUE(fs::exists(app + "/Contents/MacOS/" + std::string(library)));
    }
}

} // namespace
} // namespace velmot
