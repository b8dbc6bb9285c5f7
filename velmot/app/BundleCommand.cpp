/*
 * Builds a signed release bundle in a folder the user names and reports it. Input is checked in
 * stages: the output option before the machine is set up, then the signing identity, then the
 * folder. Only after these does the shared install builder write the bundle. The icon is checked
 * last, because its name is read from the bundle just built. A refusal found here prints its
 * reason to the error stream and ends with exit code 1.
 */
#include "velmot/app/BundleCommand.hpp"

#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <ostream>

namespace velmot {

namespace fs = std::filesystem;

namespace {

// Only a lone "~" or a leading "~/" is expanded; "~other/x" stays as typed. Two characters are
// dropped from "~/dist" because appending an absolute "/dist" would replace the home path.
fs::path expandingTilde(const std::string& text)
{
    if (text == "~")
        return platform::Environment::home();
    if (text.starts_with("~/"))
        return platform::Environment::home() / text.substr(2);
    return text;
}

// An Info.plist that cannot be read names no icon, as one without the key.
std::optional<std::string> iconNameOf(const fs::path& bundle)
{
    return platform::bundleInfo<std::string>(bundle, "CFBundleIconName", PrivateFile::Limit::document);
}

void makeOutputFolder(const fs::path& output, std::ostream& err)
{
    std::error_code error;
    fs::create_directories(output, error);
    if (!error && fs::is_directory(output))
        return;
    // No error code can still mean the path is not a folder, so that case is worded like the two
    // codes for a file in the way.
    bool blocked = !error || error == std::errc::file_exists || error == std::errc::not_a_directory;
    err << "✗ cannot make the output folder " << output.string() << ": "
        << (blocked ? std::string("a file is in the way") : error.message()) << std::endl;
    throw ExitCode(1);
}

} // namespace

BundleCommand::BundleCommand(InstallCommand::Machine machine)
    : machine_(std::move(machine))
{
}

void BundleCommand::configure(CLI::App& app) { addOptions(app, options_); }

std::optional<std::string> BundleCommand::releaseBlocker(std::string_view identity)
{
    return Install::releaseBlocker(identity);
}

void BundleCommand::run(CommandContext& context)
{
    // The parser requires the option but accepts an empty value for it, so that is caught here,
    // before machine_ runs.
    if (options_.output.empty()) {
        context.err << "✗ --output is empty: name the folder to write velmot.app into" << std::endl;
        throw ExitCode(1);
    }
    machine_(context, [&](platform::Platform& platform, const InstallCommand::AddIcon& addIcon) {
        Install::SigningIdentity chosen;
        // An identity given by hand serves as both name and signing value, so the report prints it
        // once, without the part in parentheses.
        if (options_.identity)
            chosen = { *options_.identity, *options_.identity };
        else
            chosen = Install::defaultSigningIdentity(platform.tools, platform.keychain, context.err);
        // Refusing before the folder is made means a rejected identity leaves nothing on disk.
        if (auto refusal = releaseBlocker(chosen.sign)) {
            context.err << *refusal << std::flush;
            throw ExitCode(1);
        }
        // Only an identity typed by the user is checked here; the default one comes from the
        // lookup above.
        if (options_.identity)
            Install::requireValidIdentity(platform.tools, chosen.sign);

        fs::path output = expandingTilde(options_.output);
        makeOutputFolder(output, context.err);
        // The running executable's own path is preferred, then the first argument, then the plain
        // name "velmot".
        auto arguments = platform.process.rawArguments();
        std::optional<std::string> first = arguments.empty() ? std::nullopt : std::optional(arguments.front());
        auto executable = platform.bundle.executablePath();
        fs::path binary = executable ? *executable : fs::path(first.value_or("velmot"));
        fs::path destination = output / Install::kBundleName;
        Install::BundleSystem system {
            .tools = platform.tools,
            .bundle = platform.bundle,
            .files = platform.fileSystem,
            .addIcon = addIcon,
            .firstArgument = first,
            .err = context.err,
        };
        Install::makeAppBundle(system, binary, destination, chosen.sign);

        auto icon = iconNameOf(destination);
        if (!icon) {
            context.err << "✗ refusing to bundle a release build: no Assets.car (Xcode's actool)" << std::endl;
            throw ExitCode(1);
        }
        context.out << "✓ " << destination.string() << "\n"
                    << "  signed by: " << chosen.name << (chosen.name != chosen.sign ? " (" + chosen.sign + ")" : "")
                    << "\n"
                    << "  icon: Assets.car (" << *icon << "), velmot.icns as the fallback\n"
                    << std::flush;
    });
}

} // namespace velmot
