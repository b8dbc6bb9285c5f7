/*
 * Runs the simulated `lipo`, `ditto`, `install_name_tool`, `security` and `codesign` against files
 * and certificates made up on the spot, and checks exit status, messages and what ends up on disk.
 * Commands go through the fixture's `tool`, while `architecturesOf` and `signatureOf` are also
 * called directly to see results that the command output does not show. The tests share state
 * through the environment's home folder and the certificate store, so steps within a test often
 * build on the ones before. Bundles have to be signed from the inside out: helper, framework
 * version, then the bundle itself.
 */
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/tools/Codesign.hpp"
#include "velmot/platform/sim/tools/Lipo.hpp"

#include "SigningFixtures.hpp"

#include <gtest/gtest.h>

namespace velmot::platform::sim {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The signing tools as a script would meet them: through the simulated machine's tool runner.
class SigningToolsTest : public ::testing::Test {
protected:
    // Both streams are piped so that the tests can read `out` and `err` from the result.
    ToolResult tool(const std::string& name, const std::vector<std::string>& args)
    {
        return env.tools().run("/usr/bin/" + name, args, Stdio::pipe, Stdio::pipe);
    }

    // A bundle with a main executable, a resource and a framework version holding a helper.
    fs::path makeBundle()
    {
        // The bundle comes back unsigned. Tests that need a valid one must sign the helper, then
        // `Versions/B`, then the bundle.
        fs::path bundle = env.home() / "Out" / "Thing.app";
        writeFile(bundle / "Contents/MacOS/thing", test::elfBinary());
        writeFile(bundle / "Contents/Info.plist",
            R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleExecutable</key><string>thing</string><key>CFBundleIdentifier</key><string>com.example.thing</string></dict></plist>)",
            false);
        writeFile(bundle / "Contents/Resources/words.txt", "hello", false);
        writeFile(bundle / "Contents/Frameworks/Kit.framework/Versions/B/Helper", test::elfBinary());
        // The link target is relative, so `Current` leads to the `B` beside it wherever the bundle
        // lies.
        fs::create_directory_symlink("B", bundle / "Contents/Frameworks/Kit.framework/Versions/Current");
        return bundle;
    }

    // GoogleTest builds a new fixture for each test, so each starts with its own environment
    // object.
    SimEnvironment env;
};

TEST_F(SigningToolsTest, lipoReadsArchitecturesFromHeaders)
{
    struct Case {
        const char* name;
        std::string bytes;
        // `nullopt` means that the bytes name no architecture at all, which is distinct from a
        // list of names.
        std::optional<std::vector<std::string>> archs;
    };
    // The second case picks whichever ELF machine number is not this build's own: where that is 62
    // it asks for 183 and expects `aarch64`, otherwise it asks for 62 and expects `x86_64`. Only
    // the build's own number is presented as `arm64`. In the truncated case, the universal header
    // takes 8 bytes and its single table entry 20, so cutting at 40 keeps the table whole but
    // loses the end of the slice it describes.
    const Case cases[] = {
        { "an ELF of this machine is the simulated Mac's own", test::elfBinary(), std::vector<std::string> { "arm64" } },
        { "another machine's ELF keeps its name", test::elfBinary(test::kOwnElfMachine == 62 ? 183 : 62),
            std::vector<std::string> { test::kOwnElfMachine == 62 ? "aarch64" : "x86_64" } },
        { "thin Mach-O", test::thinMachO(test::kX86_64), std::vector<std::string> { "x86_64" } },
        { "arm64e alone", test::thinMachO(test::kArm64e), std::vector<std::string> { "arm64e" } },
        { "universal Mach-O", test::universalMachO({ test::kArm64, test::kX86_64 }),
            std::vector<std::string> { "arm64", "x86_64" } },
        { "text", "just words\n", std::nullopt },
        { "a universal header whose slice runs past the end", test::universalMachO({ test::kArm64 }).substr(0, 40),
            std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(architecturesOf(c.bytes, c.bytes.size()), c.archs);
    }
}

TEST_F(SigningToolsTest, lipoThinsAUniversalFileInPlace)
{
    fs::path file = env.home() / "fat";
    writeFile(file, test::universalMachO({ test::kX86_64, test::kArm64 }));

    auto archs = tool("lipo", { "-archs", file.string() });
    EXPECT_EQ(archs.status, 0);
    // The names come in the order of the slices in the file, not sorted: `x86_64` was put first.
    EXPECT_EQ(archs.out, "x86_64 arm64\n");

    // Input and output are the same path, so the slice has to be read before the file is replaced.
    // The result must be the bare `arm64` slice with no universal header around it, and still
    // executable by its owner.
    EXPECT_EQ(tool("lipo", { file.string(), "-thin", "arm64", "-output", file.string() }).status, 0);
    EXPECT_EQ(readFile(file), test::thinMachO(test::kArm64));
    EXPECT_TRUE((fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // The previous command left a thin file here, so the identical command now has nothing to
    // choose from and is refused.
    auto again = tool("lipo", { file.string(), "-thin", "arm64", "-output", file.string() });
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("must be a fat file"), std::string::npos);

    writeFile(env.home() / "text", "words", false);
    auto text = tool("lipo", { "-archs", (env.home() / "text").string() });
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("can't figure out the architecture type of"), std::string::npos);
}

// A universal header whose slice holds no bytes, or starts inside the header, names no
// architecture: both commands refuse it with one line instead of writing an empty file.
TEST_F(SigningToolsTest, lipoRefusesASliceThatIsEmptyOrOverlapsTheHeader)
{
    // Patches the only table entry of an otherwise good file. The entry starts at byte 8, with its
    // slice offset at 16 and its size at 20, both with the highest byte first: an offset of 28 is
    // stored as 00 00 00 1C.
    auto header = [](uint32_t offset, uint32_t size) {
        std::string bytes = test::universalMachO({ test::kArm64 });
        for (int i = 0; i < 4; ++i) {
            bytes[16 + i] = static_cast<char>(offset >> (24 - 8 * i));
            bytes[20 + i] = static_cast<char>(size >> (24 - 8 * i));
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In the first case the explicit length 16 keeps the literal's NUL bytes, and the 16 zeros
    // after it supply the offset and size fields. With one entry the header ends at byte 28, so
    // `header(28, 0)` starts at a permitted place but holds nothing, while `header(4, 24)` covers
    // bytes 4 to 27, entirely inside the header.
    const Case cases[] = {
        { "offset 0, size 0", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x01\x00\x60\x40\x00\x01\x5f\x10\x00", 16)
                + std::string(16, '\0') },
        { "an empty slice after the header", header(28, 0) },
        { "a slice over the header", header(4, 24) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(architecturesOf(c.bytes, c.bytes.size()), std::nullopt);
        fs::path file = env.home() / "fat";
        writeFile(file, c.bytes);
        // The thinning command writes to a separate path that does not exist beforehand, so
        // finding `thin` afterwards would mean that a refused file still produced output.
        for (const auto& args : { std::vector<std::string> { "-archs", file.string() },
                 std::vector<std::string> { file.string(), "-thin", "arm64", "-output", (env.home() / "thin").string() } }) {
            auto result = tool("lipo", args);
            EXPECT_EQ(result.status, 1);
            // The whole text is compared, not just a part, so a second line of complaint would
            // fail here.
            EXPECT_EQ(result.err, "fatal error: /usr/bin/lipo: truncated or malformed fat file (a slice is empty, overlaps "
                                  "the header or runs past the end): "
                    + file.string() + "\n");
            EXPECT_FALSE(fs::exists(env.home() / "thin"));
        }
    }
}

TEST_F(SigningToolsTest, dittoWithAnArchKeepsOnlyThatSliceAndKeepsLinks)
{
    fs::path from = env.home() / "Kit.framework";
    writeFile(from / "Versions/B/Kit", test::universalMachO({ test::kArm64, test::kX86_64 }));
    writeFile(from / "Versions/B/Resources/notes.txt", "notes", false);
    fs::create_directory_symlink("B", from / "Versions/Current");
    fs::path to = env.home() / "Copy/Kit.framework";

    // The destination's parent `Copy` does not exist yet, so `ditto` has to create it. With
    // `--arch`, the universal file is reduced to one slice, while the text file, which has no
    // slices, is copied as it is.
    ASSERT_EQ(tool("ditto", { "--arch", "arm64", from.string(), to.string() }).status, 0);
    EXPECT_EQ(readFile(to / "Versions/B/Kit"), test::thinMachO(test::kArm64));
    EXPECT_EQ(readFile(to / "Versions/B/Resources/notes.txt"), "notes");
    // Reading the link itself shows that it was copied as a link with its relative target, not
    // followed and turned into a second folder.
    EXPECT_EQ(fs::read_symlink(to / "Versions/Current"), "B");

    auto missing = tool("ditto", { (env.home() / "nothing").string(), to.string() });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos);
}

TEST_F(SigningToolsTest, dittoWithHfsCompressionStoresBlocksOfZerosAsHolesAndKeepsTheBytes)
{
    // The content is 100,000 letters, 1,900,000 zeros and 3 closing bytes, 2,000,003 in all. With
    // the zeros left as holes, little more than the letters takes up space, so 200,000 is a bound
    // with room for rounding to whole blocks. The plain copy must occupy at least 2,000,000.
    const std::string bytes = std::string(100'000, 'A') + std::string(1'900'000, '\0') + "end";
    fs::path from = env.home() / "plain.txt";
    writeFile(from, bytes, false);
    // Asks for the space a file occupies, since its length is the same with or without holes.
    auto stored = [&](const fs::path& file) { return env.files().allocatedSize(file).value_or(-1); };

    ASSERT_EQ(tool("ditto", { "--hfsCompression", from.string(), (env.home() / "small/copy.txt").string() }).status, 0);
    ASSERT_EQ(tool("ditto", { from.string(), (env.home() / "plain-copy.txt").string() }).status, 0);
    EXPECT_EQ(readFile(env.home() / "small/copy.txt"), bytes);
    EXPECT_LT(stored(env.home() / "small/copy.txt"), 200'000);
    EXPECT_GE(stored(env.home() / "plain-copy.txt"), 2'000'000);

    // A file that ends in zeros keeps its whole length.
    writeFile(from, std::string(10, 'A') + std::string(50'000, '\0'), false);
    // Here no data follows the zeros, so a copy that merely skipped them would end short of the
    // full 50,010 bytes.
    ASSERT_EQ(tool("ditto", { "--hfsCompression", from.string(), (env.home() / "tail.txt").string() }).status, 0);
    EXPECT_EQ(readFile(env.home() / "tail.txt"), readFile(from));
    EXPECT_EQ(tool("ditto", { "--squash", from.string(), (env.home() / "x").string() }).status, 1);
}

TEST_F(SigningToolsTest, aRunPathIsAddedOnceAndTravelsWithTheFile)
{
    fs::path exe = env.home() / "exe";
    writeFile(exe, test::elfBinary());
    // The same arguments are used twice, so the second run asks for a path that the file already
    // has.
    const std::vector<std::string> add = { "-add_rpath", "@executable_path/../Frameworks", exe.string() };

    EXPECT_EQ(tool("install_name_tool", add).status, 0);
    auto repeat = tool("install_name_tool", add);
    EXPECT_EQ(repeat.status, 1);
    EXPECT_NE(repeat.err.find("would duplicate path"), std::string::npos);
    EXPECT_EQ(tool("install_name_tool", { "-add_rpath", "@loader_path", exe.string() }).status, 0);

    // The executable's own bytes are untouched; the architecture still reads.
    EXPECT_EQ(readFile(exe).substr(0, 64), test::elfBinary());
    EXPECT_EQ(tool("lipo", { "-archs", exe.string() }).out, "arm64\n");

    // The copy is never given a run path of its own, so the two in its signature record must have
    // come along with the file. They appear in the order they were added, and the refused repeat
    // has left no second entry.
    fs::copy_file(exe, env.home() / "copy");
    EXPECT_EQ(tool("codesign", { "--sign", "-", (env.home() / "copy").string() }).status, 0);
    auto record = signatureOf(env.home() / "copy");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->runPaths, (std::vector<std::string> { "@executable_path/../Frameworks", "@loader_path" }));
}

TEST_F(SigningToolsTest, securityListsTheStoreInTheSystemsForm)
{
    auto empty = tool("security", { "find-identity", "-v", "-p", "codesigning" });
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "     0 valid identities found\n");

    // `storeCertificate` returns the fingerprint that the listing prints and that `codesign`
    // accepts as an identity. The expired one dates from 400 days ago and is given 30 as its last
    // argument, and `daysAgo(-30)` lies 30 days ahead, so that certificate is not valid yet.
    auto valid = test::storeCertificate("Developer ID Application: A Person (VLM7T2Q9KD)", test::daysAgo(10));
    auto expired = test::storeCertificate("velmot-dev", test::daysAgo(400), 30);
    auto revoked = test::storeCertificate("Developer ID Application: Gone (VLM7T2Q9KD)", test::daysAgo(5));
    auto early = test::storeCertificate("Developer ID Application: Early (VLM7T2Q9KD)", test::daysAgo(-30));
    fs::create_directories(platform::revokedCertificateFolder());
    // An empty file named after the fingerprint is enough to mark a certificate as revoked.
    writeFile(platform::revokedCertificateFolder() / revoked, "", false);

    auto listing = tool("security", { "find-identity", "-v", "-p", "codesigning" }).out;
    // The search starts at the bracket after the entry's number, so the test does not depend on
    // the order of the listing.
    EXPECT_NE(listing.find(") " + early + " \"Developer ID Application: Early (VLM7T2Q9KD)\" (CSSMERR_TP_CERT_NOT_VALID_YET)\n"),
        std::string::npos);
    EXPECT_NE(listing.find(") " + valid + " \"Developer ID Application: A Person (VLM7T2Q9KD)\"\n"), std::string::npos);
    EXPECT_NE(listing.find(") " + expired + " \"velmot-dev\" (CSSMERR_TP_CERT_EXPIRED)\n"), std::string::npos);
    EXPECT_NE(listing.find(") " + revoked + " \"Developer ID Application: Gone (VLM7T2Q9KD)\" (CSSMERR_TP_CERT_REVOKED)\n"),
        std::string::npos);
    // Four certificates are listed but the closing count is 1, because entries with an error code
    // are shown without being counted.
    EXPECT_TRUE(listing.ends_with("\n     1 valid identities found\n")) << listing;

    EXPECT_EQ(tool("security", { "find-certificate", "-c", "velmot-dev" }).status, 0);
    // A name that matches nothing has its own status, 44, rather than the general 1.
    EXPECT_EQ(tool("security", { "find-certificate", "-c", "someone-else" }).status, 44);
}

TEST_F(SigningToolsTest, aSignedBundleVerifiesUntilAnythingInItChanges)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string complaint;
    };
    // Replacing `hello` with `hellO` keeps the length at five bytes, so only a check of the
    // content can notice it. The helper's change is reported as a subcomponent because the bundle
    // is verified from the outside and the fault lies in code with its own signature.
    const Case cases[] = {
        { "one byte of a resource", [](const fs::path& b) { writeFile(b / "Contents/Resources/words.txt", "hellO", false); },
            "file modified: " },
        { "an added file", [](const fs::path& b) { writeFile(b / "Contents/Resources/more.txt", "x", false); },
            "file added: " },
        { "a removed file", [](const fs::path& b) { fs::remove(b / "Contents/Resources/words.txt"); }, "file missing: " },
        { "the main executable", [](const fs::path& b) { writeFile(b / "Contents/MacOS/thing", test::elfBinary() + "x"); },
            "file modified: " },
        { "the nested helper",
            [](const fs::path& b) { writeFile(b / "Contents/Frameworks/Kit.framework/Versions/B/Helper", test::elfBinary() + "x"); },
            "In subcomponent: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bundle = makeBundle();
        auto version = bundle / "Contents/Frameworks/Kit.framework/Versions/B";
        // The order matters: signing the version needs a signed helper, and signing the bundle
        // needs a signed version. Swapping these steps makes `codesign` refuse.
        ASSERT_EQ(tool("codesign", { "--force", "--sign", "-", (version / "Helper").string() }).status, 0);
        ASSERT_EQ(tool("codesign", { "--force", "--sign", "-", version.string() }).status, 0);
        auto signing = tool("codesign", { "--force", "--options", "runtime", "--sign", "-", "--identifier",
            "com.example.thing", "--requirements", "=designated => identifier \"com.example.thing\"", "--timestamp=none",
            bundle.string() });
        ASSERT_EQ(signing.status, 0) << signing.err;
        // Verifying before the change shows that the later complaint comes from the change and not
        // from the signing.
        EXPECT_EQ(tool("codesign", { "--verify", "--strict", bundle.string() }).status, 0);

        c.change(bundle);
        auto verified = tool("codesign", { "--verify", "--strict", bundle.string() });
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.err.find(c.complaint), std::string::npos) << verified.err;
        // The next case builds its bundle at the same path, so a file added in this one must not
        // be left behind.
        fs::remove_all(bundle);
    }
}

TEST_F(SigningToolsTest, nestedCodeMustBeSignedFirst)
{
    auto bundle = makeBundle();
    auto version = bundle / "Contents/Frameworks/Kit.framework/Versions/B";

    // The framework's version before its helper: refused, naming the helper.
    auto outerFirst = tool("codesign", { "--force", "--sign", "-", version.string() });
    EXPECT_EQ(outerFirst.status, 1);
    EXPECT_NE(outerFirst.err.find("In subcomponent: " + (version / "Helper").string()), std::string::npos);

    // A bundle whose framework is unsigned is refused too, and an unsigned bundle does not verify.
    EXPECT_EQ(tool("codesign", { "--force", "--sign", "-", bundle.string() }).status, 1);
    // The refused signing just above must not have left a signature on the bundle, so verifying
    // finds none.
    auto unsigned_ = tool("codesign", { "--verify", "--strict", bundle.string() });
    EXPECT_EQ(unsigned_.status, 1);
    EXPECT_NE(unsigned_.err.find("code object is not signed at all"), std::string::npos);

    // The commands refused above now succeed on the same files, with only the order changed to
    // inside out.
    EXPECT_EQ(tool("codesign", { "--force", "--sign", "-", (version / "Helper").string() }).status, 0);
    EXPECT_EQ(tool("codesign", { "--force", "--sign", "-", version.string() }).status, 0);
    EXPECT_EQ(tool("codesign", { "--force", "--sign", "-", bundle.string() }).status, 0);
    EXPECT_EQ(tool("codesign", { "--verify", "--strict", bundle.string() }).status, 0);
}

TEST_F(SigningToolsTest, anIdentityMustNameOneCertificate)
{
    auto file = env.home() / "exe";
    writeFile(file, test::elfBinary());
    auto sha1 = test::storeCertificate("Developer ID Application: A Person (VLM7T2Q9KD)", test::daysAgo(3));
    test::storeCertificate("velmot-dev", test::daysAgo(3));
    // This name contains `velmot-dev`, so that identity matches two certificates and is refused,
    // even though it is the full name of one of them.
    test::storeCertificate("velmot-dev-old", test::daysAgo(30));

    struct Case {
        const char* name;
        std::string identity;
        int status;
        std::string authority;
    };
    std::string lower = sha1;
    // The cast to `unsigned char` is needed because `std::tolower` is undefined for negative
    // values other than `EOF`.
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const Case cases[] = {
        { "by SHA-1", sha1, 0, "Developer ID Application: A Person (VLM7T2Q9KD)" },
        { "by SHA-1 in lower case", lower, 0, "Developer ID Application: A Person (VLM7T2Q9KD)" },
        { "by a part of one name", "A Person", 0, "Developer ID Application: A Person (VLM7T2Q9KD)" },
        { "ad hoc", "-", 0, "" },
        { "a part of two names", "velmot-dev", 1, "" },
        { "unknown", "nobody", 1, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases sign the same file in turn, so `--force` is needed to replace the signature
        // left by the one before.
        auto result = tool("codesign", { "--force", "--sign", c.identity, "--timestamp", file.string() });
        EXPECT_EQ(result.status, c.status) << result.err;
        // A refused case ends here, because the file can still carry the record of an earlier
        // success.
        if (c.status != 0)
            continue;
        auto record = signatureOf(file);
        ASSERT_TRUE(record);
        // Ad hoc signing has no certificate behind it, so its authority is empty, yet the
        // timestamp request is recorded just the same.
        EXPECT_EQ(record->authority, c.authority);
        EXPECT_EQ(record->timestamp, "requested");
    }
    EXPECT_EQ(tool("codesign", { "--force", "--sign", "nobody", file.string() }).err, "nobody: no identity found\n");
}

} // namespace
} // namespace velmot::platform::sim
