#pragma once

#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/ToolRunner.hpp"
#include "velmot/platform/Types.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

namespace platform {
    class Bundle;
}

// The install road's helpers: the system tools it runs, the signing identity and code signing,
// and the app-bundle builder that `install` and `bundle` share. Main thread; every tool is waited
// for before the call returns. Failures the helpers report themselves go to `err` and are thrown
// as ExitCode(1); file-system errors are thrown as they are.
struct Install {
    // The code-signing tool both the installed app and a built bundle are signed with.
    static constexpr std::string_view kCodesign = "/usr/bin/codesign";

    struct Outcome {
        int32_t status = 0;
        std::string stderrText;
        bool operator==(const Outcome&) const = default;
    };

    // Runs one tool to its end: standard output discarded, standard error read to its end before
    // the wait. Status −1 with the launch error's text when the tool cannot start; standard error
    // that is not UTF-8 reads as empty. Never throws. Blocks the calling thread.
    static Outcome run(platform::ToolRunner& tools, const std::filesystem::path& path,
        const std::vector<std::string>& arguments);

    // The publisher's developer team.
    static constexpr std::string_view kTeamIdentifier = "VLM7T2Q9KD";

    // A Developer ID Application identity of a listing: the certificate's SHA-1 (40 upper-case
    // hexadecimal digits) and its whole name.
    struct DeveloperID {
        std::string sha1;
        std::string name;
        bool operator==(const DeveloperID&) const = default;
    };

    // No single Developer ID identity can be chosen; the message says why and lists them.
    class SigningIdentityError : public Error {
    public:
        using Error::Error;
    };

    // What to sign with, and a name for messages.
    struct SigningIdentity {
        std::string sign;
        std::string name;
        bool operator==(const SigningIdentity&) const = default;
    };

    // The signing team's valid Developer ID Application identities in a listing of
    // `security find-identity`, in listing order, each certificate once. An entry counts only as
    // one whole line with nothing after its quoted name (escapes in the name undone).
    static std::vector<DeveloperID> developerIDs(std::string_view listing);
    // Every valid identity of such a listing, whatever its name, in the same way.
    static std::vector<DeveloperID> validIdentities(std::string_view listing);
    // Throws SigningIdentityError, listing the valid identities, unless `identity` names one of
    // them as the code-signing tool finds it (by SHA-1 in any letter case, or by a part of exactly
    // one name): a revoked, expired or not yet valid certificate is no identity to sign with, and
    // the refusal says which of those it is.
    static void requireValidIdentity(platform::ToolRunner& tools, const std::string& identity);

    // A certificate's validity start, in seconds since 2001-01-01 UTC.
    using NotBefore = std::function<std::optional<double>(const std::string& sha1)>;
    // Why the identity of that SHA-1 cannot sign ("its certificate is revoked"), when that is known.
    using WhyNotValid = std::function<std::optional<std::string>(const std::string& sha1)>;
    // The identity to sign with among `ids`: the override's (any letter case) when given, else
    // the one alone, else the one whose validity began last. Nothing without entries. Throws
    // SigningIdentityError for an unknown override (saying why it cannot sign, when `whyNotValid`
    // knows), or dates that do not tell the newest apart.
    static std::optional<DeveloperID> chooseDeveloperID(const std::vector<DeveloperID>& ids,
        const std::optional<std::string>& override, const NotBefore& notBefore, const WhyNotValid& whyNotValid = {});
    // The validity start of the keychain's certificate with that SHA-1.
    static std::optional<double> certificateNotBefore(const platform::Keychain& keychain, const std::string& sha1);
    // The Developer ID identity of the keychains to sign with (DEVELOPER_ID_SHA1 overrides the
    // choice), or nothing; writes a line to `err` when it chose the newest of several. Throws
    // SigningIdentityError.
    static std::optional<DeveloperID> developerIDIdentity(platform::ToolRunner& tools,
        const platform::Keychain& keychain, std::ostream& err);
    // A Developer ID identity, else the "velmot-dev" certificate, else ad hoc ("-").
    static SigningIdentity defaultSigningIdentity(platform::ToolRunner& tools, const platform::Keychain& keychain,
        std::ostream& err);

    // The requirement a bundle signed with `identity` carries: the identifier alone for ad hoc and
    // development identities, pinned to the team's Developer ID certificate for any other.
    static std::string designatedRequirement(std::string_view identity);
    // Whether a signature with `identity` asks the time-stamp server ("-" and "*-dev" do not).
    static bool usesTimestamp(std::string_view identity);
    static std::string timestampOption(std::string_view identity);
    // The two refusal lines for an identity a release cannot be notarized with ("-" or "*-dev");
    // nothing for any other.
    static std::optional<std::string> releaseBlocker(std::string_view identity);

    // Signs one nested item with the hardened runtime. A failure writes "codesign failed for
    // <label>" and the tool's complaint to `err` and throws ExitCode(1).
    static void sign(platform::ToolRunner& tools, const std::filesystem::path& item, const std::string& identity,
        const std::string& label, std::ostream& err);

    // What the bundle builder works with.
    struct BundleSystem {
        platform::ToolRunner& tools;
        platform::Bundle& bundle;
        const platform::FileSystem& files;
        // Puts the app icon into the resources folder and names it in the information list.
        std::function<void(platform::PropertyDict& info, const std::filesystem::path& resources,
            const std::filesystem::path& binary)>
            addIcon;
        // The running program's first command-line argument, when there is one.
        std::optional<std::string> firstArgument;
        std::ostream& err;
    };

    // The update framework's folder, its helper application and its installer helper.
    static constexpr std::string_view kFrameworkFolder = "VelmotUpdate.framework";
    // The bundle's name wherever it is built or installed.
    static constexpr std::string_view kBundleName = "velmot.app";
    static constexpr std::string_view kUpdaterApplication = "Updater.app";

    // Builds a signed, arm64-only velmot.app from the executable at `binary` beside `destination`
    // and puts it there in one step; an existing bundle there stays untouched until then. Removes
    // a copy of Velmot in ~/Applications afterwards (never the destination itself). Returns
    // `destination`.
    static std::filesystem::path makeAppBundle(const BundleSystem& system, const std::filesystem::path& binary,
        const std::filesystem::path& destination, const std::string& identity);
    // Copies the update framework into the staged bundle, arm64 only, gives the executable its
    // run-path and signs the framework's nested code from the inside out.
    static void embedFrameworks(const BundleSystem& system, const std::filesystem::path& staging,
        const std::string& identity);
    // One entry per binary under `folder` that is not arm64 alone ("<path>: <architectures>"), or
    // the single "lipo found no binary in <folder>" when there is no binary at all.
    static std::vector<std::string> nonArm64Binaries(platform::ToolRunner& tools, const std::filesystem::path& folder);
    // Strips every slice but arm64 from the binaries nonArm64Binaries names.
    static void thinToArm64(platform::ToolRunner& tools, const std::filesystem::path& folder, std::ostream& err);
};

} // namespace velmot
