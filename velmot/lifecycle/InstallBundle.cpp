// The app-bundle builder of Install.
#include "velmot/lifecycle/Install.hpp"

#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/TemporaryFolder.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/Uuid.hpp"
#include "velmot/platform/posix/LibraryBeside.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ostream>

namespace velmot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDitto = "/usr/bin/ditto";
constexpr std::string_view kLipo = "/usr/bin/lipo";
constexpr std::string_view kInstallNameTool = "/usr/bin/install_name_tool";
constexpr std::string_view kStrip = "/usr/bin/strip";
constexpr std::string_view kRunPath = "@executable_path/../Frameworks";

using platform::RemovedOnExit;

// Throws rather than exiting, so guards such as the ones makeAppBundle holds on its temporary
// items run while the stack unwinds.
[[noreturn]] void fail(std::ostream& err, const std::string& text)
{
    err << text << std::flush;
    throw ExitCode(1);
}

// Puts `staging` where `destination` is in one step; the old item ends at `staging`.
void replaceInOneStep(const fs::path& staging, const fs::path& destination)
{
    if (!PrivateFile::somethingAt(destination)) {
        fs::rename(staging, destination);
        return;
    }
    // The exchange leaves no moment at which `destination` is missing, and the old item lands at
    // `staging` by itself.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0)
        return;
    // Only these three errors mean that the swap is not supported here and lead on to the
    // two-rename path below. On others, such as EACCES, both items are still where they were and
    // the error goes to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        throw fs::filesystem_error("replace", staging, destination, std::error_code(errno, std::generic_category()));
    // A volume that cannot swap two names: the old bundle steps aside and comes back on failure.
    fs::path aside = destination.parent_path() / (".velmot.app.old-" + uuidString());
    fs::rename(destination, aside);
    std::error_code failed;
    fs::rename(staging, destination, failed);
    // The rename back gets its own error code, so the exception still carries the reason for the
    // first failure and not that of the restore.
    if (failed) {
        std::error_code ignored;
        fs::rename(aside, destination, ignored);
        throw fs::filesystem_error("replace", staging, destination, failed);
    }
    // Ends in the same state as the exchange, with the old bundle at `staging`, where the caller's
    // guard covers it.
    fs::rename(aside, staging);
}

// A bundle carries its code without debug information: a build's executables keep theirs, which
// makes them many times larger than an update archive may be.
void stripDebugInfo(platform::ToolRunner& tools, const fs::path& binary, const std::string& label, std::ostream& err)
{
    auto stripped = Install::run(tools, std::string(kStrip), { "-S", binary.string() });
    if (stripped.status != 0)
        fail(err, "strip failed for " + label + ":\n" + stripped.stderrText + "\n");
}

// Compares the items on disk and not the spelling of their paths, so a folder reached through a
// link counts as the same one.
bool sameItem(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error);
}

} // namespace

// Builds and checks the whole bundle in a staging folder and swaps it in only at the end. A
// failure before the swap leaves what is installed at `destination` as it was. The order matters:
// copy, strip and embed first, then Info.plist, then the outer signature, because a later change
// to sealed content would break that signature.
fs::path Install::makeAppBundle(const BundleSystem& system, const fs::path& binary, const fs::path& destination,
    const std::string& identity)
{
    // A sibling of `destination`, so that the final rename stays on one volume. The name is fixed,
    // so whatever an interrupted run left there has to be cleared first; the copies below expect
    // empty folders.
    fs::path staging = destination.parent_path() / ".velmot.app.staging";
    if (PrivateFile::somethingAt(staging))
        fs::remove_all(staging);
    fs::create_directories(staging / "Contents" / "MacOS");
    fs::create_directories(staging / "Contents" / "Resources");
    // Serves both endings: on failure it covers the half-built bundle, and after a successful
    // replacement it covers the old bundle, which has been moved to this path.
    RemovedOnExit stagingGoes(staging);

    fs::path executable = staging / "Contents" / "MacOS" / "velmot";
    fs::copy_file(binary, executable);
    // Stripping rewrites the file, so it has to come before signing. The main executable is not
    // signed here on its own; it gets its signature when the bundle is signed as a whole.
    stripDebugInfo(system.tools, executable, "velmot", system.err);
    // The libraries the program loads from its own folder go with it, each signed as nested code.
    for (auto library : platform::kLibrariesBeside) {
        fs::path beside = binary.parent_path() / library;
        // A build may lack some of these libraries, and one that is absent is skipped without an
        // error.
        if (!PrivateFile::somethingAt(beside))
            continue;
        fs::path copy = executable.parent_path() / library;
        fs::copy_file(beside, copy);
        stripDebugInfo(system.tools, copy, std::string(library), system.err);
        sign(system.tools, copy, identity, std::string(library), system.err);
    }

    // Needs the executable already in place, because it adds a run path to it, and has to finish
    // before the outer signature is made.
    embedFrameworks(system, staging, identity);

    auto info = system.bundle.infoDictionary();
    info["CFBundleIdentifier"] = std::string(platform::kBundleIdentifier);
    info["CFBundleExecutable"] = std::string("velmot");
    info["CFBundlePackageType"] = std::string("APPL");
    info["LSUIElement"] = true;
    // Receives `info` by reference and may add to it, so it has to run before the dictionary is
    // written out.
    system.addIcon(info, staging / "Contents" / "Resources", binary);
    PrivateFile::write(PropertyList::xml(info), staging / "Contents" / "Info.plist",
        PrivateFile::Access::processDefault);

    // Kept outside the staging folder so that the file does not become part of the bundle being
    // sealed. The random part of the name keeps two runs from sharing it.
    fs::path entitlements = platform::userTemporaryFolder() / ("velmot-entitlements-" + uuidString() + ".plist");
    RemovedOnExit entitlementsGo(entitlements);
    PrivateFile::write(
        PropertyList::xml(platform::PropertyDict { { "com.apple.security.device.audio-input", true } }), entitlements);

    // The outer signature covers Info.plist, the resources and the nested code, so everything
    // above must be finished. The leading "=" tells codesign that the requirement follows as text
    // and is not the name of a file.
    auto signing = run(system.tools, std::string(Install::kCodesign),
        { "--force", "--options", "runtime", "--entitlements", entitlements.string(), "--sign", identity,
            "--identifier", std::string(platform::kBundleIdentifier), "--requirements",
            "=" + designatedRequirement(identity), timestampOption(identity), staging.string() });
    if (signing.status != 0)
        fail(system.err, "codesign exited " + std::to_string(signing.status) + ":\n" + signing.stderrText + "\n");

    auto verified = run(system.tools, std::string(Install::kCodesign), { "--verify", "--strict", staging.string() });
    if (verified.status != 0)
        fail(system.err, "codesign --verify failed:\n" + verified.stderrText + "\n");

    // A bundle whose identifier cannot be read fails here too, since an empty optional never
    // equals a string.
    if (system.bundle.identifierOfBundleAt(staging) != std::string(platform::kBundleIdentifier))
        fail(system.err, "staged bundle has no usable bundle identifier\n");

    // Looks through the whole bundle, including the executable and the libraries beside it, which
    // embedFrameworks does not thin. One binary with a further architecture stops the install
    // before anything is replaced.
    auto offending = nonArm64Binaries(system.tools, staging);
    if (!offending.empty()) {
        std::string lines = "expected arm64 only:\n";
        for (const auto& entry : offending)
            lines += entry + "\n";
        fail(system.err, lines);
    }

    replaceInOneStep(staging, destination);

    // A second copy in the home Applications folder is removed only when its identifier is this
    // program's and it is not the bundle just installed, which may itself live there. Failing to
    // remove it does not fail the install.
    fs::path stray = platform::Environment::home() / "Applications" / kBundleName;
    if (PrivateFile::somethingAt(stray) && !sameItem(stray, destination)
        && system.bundle.identifierOfBundleAt(stray) == std::string(platform::kBundleIdentifier)) {
        std::error_code ignored;
        fs::remove_all(stray, ignored);
    }
    return destination;
}

// Takes the framework from beside the running program or from the bundle already installed,
// reduces it to arm64, lets the executable find it, and signs its parts from the innermost
// outwards. Expects the executable to be in `staging` already.
void Install::embedFrameworks(const BundleSystem& system, const fs::path& staging, const std::string& identity)
{
    std::error_code error;
    // Resolving links matters when the program was started through one: the framework lies beside
    // the real file and not beside the link. Without a first argument the path is empty and the
    // search below passes over it.
    fs::path besideExecutable = system.firstArgument
        ? fs::weakly_canonical(*system.firstArgument, error).parent_path()
        : fs::path();
    fs::path installed = system.files.roots().applications / kBundleName;
    std::optional<fs::path> source;
    // The first match wins, so a framework beside the program takes precedence over the one in the
    // installed bundle. The second place lets a program that stands alone reuse what an earlier
    // install put there.
    for (const auto& folder : { besideExecutable, installed / "Contents" / "Frameworks" }) {
        if (!folder.empty() && PrivateFile::somethingAt(folder / kFrameworkFolder)) {
            source = folder / kFrameworkFolder;
            break;
        }
    }
    if (!source)
        fail(system.err, std::string(kFrameworkFolder) + " not found beside " + besideExecutable.string() + " or in "
                + installed.string() + "\n");

    fs::path frameworks = staging / "Contents" / "Frameworks";
    fs::create_directories(frameworks);
    fs::path framework = frameworks / kFrameworkFolder;
    if (PrivateFile::somethingAt(framework))
        fs::remove_all(framework);

    // The source may be a link, and `canonical` hands ditto the real folder to copy.
    auto copied = run(system.tools, std::string(kDitto),
        { "--arch", "arm64", fs::canonical(*source).string(), framework.string() });
    if (copied.status != 0)
        fail(system.err, "ditto could not copy " + std::string(kFrameworkFolder) + ":\n" + copied.stderrText + "\n");

    // Checks what ditto produced and thins whatever still holds another architecture. It changes
    // binaries, so it comes before the signing below.
    thinToArm64(system.tools, framework, system.err);

    auto runPath = run(system.tools, std::string(kInstallNameTool),
        { "-add_rpath", std::string(kRunPath), (staging / "Contents" / "MacOS" / "velmot").string() });
    // An executable that already has this run path makes the tool fail with this message. That is
    // the wanted state, so it counts as success.
    if (runPath.status != 0 && runPath.stderrText.find("would duplicate path") == std::string::npos)
        fail(system.err, "install_name_tool failed:\n" + runPath.stderrText + "\n");

    // From the inside out: the outer signature seals what is inside it.
    fs::path version = framework / "Versions" / "B";
    // Order of signing: the XPC services, the updater application, the installer program, and last
    // the version folder that contains them. Signing the folder earlier would seal contents that
    // then change.
    std::vector<fs::path> nested;
    for (fs::directory_iterator entry(version / "XPCServices", error), end; !error && entry != end;
         entry.increment(error))
        if (entry->path().extension() == ".xpc")
            nested.push_back(entry->path());
    nested.push_back(version / kUpdaterApplication);
    nested.push_back(version / platform::UpdateFramework::installerProcessName());
    nested.push_back(version);
    for (const auto& item : nested) {
        if (!PrivateFile::somethingAt(item))
            continue;
        // The .xpc services and the updater application are folders, which strip cannot take; only
        // an item that is a plain file is stripped, and that before it is signed.
        if (fs::is_regular_file(item, error))
            stripDebugInfo(system.tools, item, item.filename().string(), system.err);
        sign(system.tools, item, identity, item.filename().string(), system.err);
    }
}

// Returns one "path: reason" entry for each binary that is not purely arm64, and an empty list
// when all found are. A file reported as "x86_64 arm64" is listed; one reported as "arm64" is not.
// Finding no binary at all also gives an entry, so an empty or wrong folder does not pass.
std::vector<std::string> Install::nonArm64Binaries(platform::ToolRunner& tools, const fs::path& folder)
{
    std::vector<std::string> offending;
    bool anyBinary = false;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kind;
        // is_regular_file follows links, hence the separate test: a link to a binary would
        // otherwise have the same file reported twice.
        if (!entry->is_regular_file(kind) || entry->is_symlink(kind))
            continue;
        platform::ToolResult answer;
        try {
            answer = tools.run(std::string(kLipo), { "-archs", entry->path().string() }, platform::Stdio::pipe,
                platform::Stdio::pipe);
        } catch (const std::exception& error) {
            answer = { -1, "", error.what() };
        }
        // A tool that never ran said nothing about the file: it is not passed unchecked.
        if (answer.status == -1) {
            anyBinary = true;
            offending.push_back(entry->path().string() + ": lipo could not run: " + answer.err);
            continue;
        }
        // lipo fails on files that are no binaries, such as property lists and images, so a
        // non-zero status here means there is nothing to judge.
        if (answer.status != 0)
            continue;
        anyBinary = true;
        // The output ends in a newline, which would make the comparison with "arm64" fail.
        auto architectures = std::string(unicode::trimmed(unicode::toUtf8(unicode::fromUtf8(answer.out)), unicode::Spaces::whiteSpace));
        if (architectures != "arm64")
            offending.push_back(entry->path().string() + ": " + architectures);
    }
    if (!anyBinary)
        return { "lipo found no binary in " + folder.string() };
    return offending;
}

void Install::thinToArm64(platform::ToolRunner& tools, const fs::path& folder, std::ostream& err)
{
    // Works from the entries of nonArm64Binaries, cutting each at ": " to get the path back. For
    // "/f/tool: x86_64 arm64" the path is "/f/tool", which lipo overwrites with its arm64 part.
    // The entry for a folder without binaries is no such pair and is meant to fall through. A
    // binary with no arm64 part cannot be thinned and ends the install.
    for (const auto& entry : nonArm64Binaries(tools, folder)) {
        auto colon = entry.find(": ");
        if (colon == std::string::npos)
            continue;
        auto path = entry.substr(0, colon);
        auto thinned = run(tools, std::string(kLipo), { path, "-thin", "arm64", "-output", path });
        if (thinned.status != 0)
            fail(err, "lipo -thin arm64 failed for " + path + ":\n" + thinned.stderrText + "\n");
    }
}

} // namespace velmot
