/*
 * Signs and verifies files and bundles with a JSON record kept beside or inside the item, in place
 * of a real code signature. The record holds the signing options and a seal, a map from relative
 * path to digest or link target. Signing refuses an item whose nested code does not verify, so
 * code must be signed from the inside out. Verifying checks nested code first, then builds the
 * seal afresh and compares it with the recorded one. A nested item's signature file is part of the
 * outer seal, so signing nested code again with a different record breaks the outer signature.
 */
#include "velmot/platform/sim/tools/Codesign.hpp"

#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Certificates.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/Types.hpp"
#include "velmot/platform/sim/tools/Lipo.hpp"
#include "velmot/platform/sim/tools/ToolFiles.hpp"

#include <nlohmann/json.hpp>

#include <map>

namespace velmot::platform::sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kSignatureFolder = "_CodeSignature";

// A symbolic link to a folder does not count, since the link itself is examined; errors count as
// no folder.
bool isFolder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

bool isBundle(const fs::path& item)
{
    return isFolder(item) && isFolder(item / "Contents");
}

// An Info.plist that does not read gives no facts, as a missing one does.
std::optional<std::string> infoString(const fs::path& bundle, const std::string& key)
{
    return bundleInfo<std::string>(bundle, key, PrivateFile::Limit::document);
}

// The executable a bundle's signature covers as its own.
std::optional<fs::path> mainExecutableOf(const fs::path& item)
{
    // A lone file is its own executable. A folder without Contents, or a bundle whose Info.plist
    // names no executable, has none.
    if (!isFolder(item))
        return item;
    if (!isBundle(item))
        return std::nullopt;
    auto name = infoString(item, "CFBundleExecutable");
    if (!name)
        return std::nullopt;
    return item / "Contents" / "MacOS" / *name;
}

// Every file under the item (or the file itself) by its path relative to the item: "sha256:"
// and the digest, or "link:" and a symbolic link's target. The signature's own file is left out.
std::map<std::string, std::string> sealOf(const fs::path& item)
{
    // Folders and permission bits are not entered, so adding an empty folder or changing a file's
    // mode does not alter the seal.
    std::map<std::string, std::string> seal;
    auto own = signatureFileOf(item);
    if (!isFolder(item)) {
        // A lone file has a single entry under its bare name; problemWith joins it to the parent
        // folder to get the path back.
        seal[item.filename().string()] = "sha256:" + sha256HexOfFile(item).value_or("unreadable");
        return seal;
    }
    std::error_code error;
    // The iterator does not follow links to folders, so each appears once, as a link. An error
    // while walking ends the loop with what was gathered so far.
    for (fs::recursive_directory_iterator entry(item, error), end; !error && entry != end; entry.increment(error)) {
        auto status = entry->symlink_status(error);
        auto relative = entry->path().lexically_relative(item).string();
        // Only this item's own signature file is left out, because it is written after the seal is
        // taken. Signature files of nested code are sealed like any other file.
        if (fs::is_symlink(status))
            seal[relative] = "link:" + fs::read_symlink(entry->path(), error).string();
        else if (fs::is_regular_file(status) && entry->path() != own)
            seal[relative] = "sha256:" + sha256HexOfFile(entry->path()).value_or("unreadable");
    }
    return seal;
}

// The code inside a folder that must carry a signature of its own: applications, XPC services,
// each version of a framework, and any other binary but the folder's own executable.
std::vector<fs::path> nestedCodeOf(const fs::path& item)
{
    std::vector<fs::path> nested;
    if (!isFolder(item))
        return nested;
    // Empty for a folder without a main executable, such as a version of a framework. The
    // comparison below then holds for every path, and each binary in that folder needs its own
    // signature.
    auto own = mainExecutableOf(item);
    std::error_code error;
    for (fs::recursive_directory_iterator entry(item, error), end; !error && entry != end; entry.increment(error)) {
        auto status = entry->symlink_status(error);
        const auto& path = entry->path();
        if (fs::is_directory(status)) {
            auto extension = path.extension();
            if (extension == ".app" || extension == ".xpc") {
                nested.push_back(path);
                // What lies inside is the nested application's own concern: it is checked when
                // problemWith is called on that application.
                entry.disable_recursion_pending();
            } else if (extension == ".framework") {
                bool versioned = false;
                std::error_code listing;
                for (fs::directory_iterator version(path / "Versions", listing), last; !listing && version != last;
                     version.increment(listing))
                    if (version->is_directory(listing) && !version->is_symlink(listing)) {
                        nested.push_back(version->path());
                        versioned = true;
                    }
                // A framework without version folders is signed as one item.
                if (!versioned)
                    nested.push_back(path);
                entry.disable_recursion_pending();
            } else if (path.filename() == kSignatureFolder) {
                entry.disable_recursion_pending();
            }
        } else if (fs::is_regular_file(status) && path != own && architecturesOfFile(path)) {
            nested.push_back(path);
        }
    }
    return nested;
}

std::optional<json> recordOf(const fs::path& item)
{
    try {
        auto parsed = parseJson(PrivateFile::read(signatureFileOf(item), PrivateFile::Limit::document));
        // Callers index "seal" and walk it as an object, so a record without one is turned away
        // here.
        if (parsed.is_object() && parsed.contains("seal") && parsed["seal"].is_object())
            return parsed;
    } catch (const std::exception&) {
        // A record that does not read is no signature: the caller says so.
    }
    return std::nullopt;
}

// Why the item's signature does not hold; nothing when it does.
std::optional<std::string> problemWith(const fs::path& item)
{
    std::error_code error;
    // A missing signature file and one that does not read give different messages, so existence is
    // tested before the record is parsed.
    if (!fs::exists(fs::symlink_status(signatureFileOf(item), error)))
        return item.string() + ": code object is not signed at all";
    auto record = recordOf(item);
    if (!record)
        return item.string() + ": invalid signature (code or signature have been modified)";
    for (const auto& nested : nestedCodeOf(item))
        if (auto problem = problemWith(nested)) {
            // Drops the nested path and keeps the first line of its complaint. If
            // /A.app/Contents/tool is unsigned, the result is "/A.app: code object is not signed
            // at all" with "In subcomponent: /A.app/Contents/tool" below it. With deeper nesting,
            // each level replaces that second line with its own direct child.
            auto reason = problem->substr(problem->find(": ") + 2);
            return item.string() + ": " + reason.substr(0, reason.find('\n')) + "\nIn subcomponent: " + nested.string();
        }
    std::map<std::string, std::string> sealed;
    for (const auto& [path, digest] : (*record)["seal"].items())
        if (digest.is_string())
            sealed[path] = digest.get<std::string>();
    auto now = sealOf(item);
    std::string changes;
    auto base = isFolder(item) ? item : item.parent_path();
    // This pass finds added and modified files; the next one finds entries whose files are gone.
    for (const auto& [path, digest] : now) {
        auto was = sealed.find(path);
        if (was == sealed.end())
            changes += "file added: " + (base / path).string() + "\n";
        else if (was->second != digest)
            changes += "file modified: " + (base / path).string() + "\n";
    }
    for (const auto& [path, digest] : sealed)
        if (!now.contains(path))
            changes += "file missing: " + (base / path).string() + "\n";
    if (changes.empty())
        return std::nullopt;
    // The caller ends each problem with a newline of its own, so the last one is dropped.
    changes.pop_back();
    return item.string() + ": a sealed resource is missing or invalid\n" + changes;
}

struct Options {
    bool force = false;
    bool verify = false;
    std::optional<std::string> sign;
    std::vector<std::string> flags;
    std::optional<std::string> entitlements;
    std::optional<std::string> identifier;
    std::optional<std::string> requirements;
    std::string timestamp = "none";
    std::vector<std::string> paths;
};

std::optional<Options> parse(const std::vector<std::string>& args, std::string& err)
{
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            // Moves the loop index on, so the value is not read again as an option or a path.
            // `arg` stays bound to the option's name, which the complaint below relies on.
            return args[++i];
        };
        // Options that store one text only note where it goes; the value is fetched at the end of
        // the loop body, where a missing one is reported for all of them.
        std::optional<std::string>* valued = nullptr;
        std::optional<std::string> flagValue;
        if (arg == "--force" || arg == "-f")
            options.force = true;
        else if (arg == "--verify" || arg == "-v")
            options.verify = true;
        else if (arg == "--strict" || arg == "--deep")
            continue;
        else if (arg == "--timestamp")
            options.timestamp = "requested";
        else if (arg == "--timestamp=none")
            options.timestamp = "none";
        else if (arg == "--options" || arg == "-o") {
            if (!(flagValue = value()))
                break;
            options.flags.push_back(*flagValue);
        } else if (arg == "--sign" || arg == "-s")
            valued = &options.sign;
        else if (arg == "--entitlements")
            valued = &options.entitlements;
        else if (arg == "--identifier" || arg == "-i")
            valued = &options.identifier;
        else if (arg == "--requirements" || arg == "-r")
            valued = &options.requirements;
        else if (arg.starts_with("-")) {
            err = "codesign: unrecognized option `" + arg + "'\n";
            return std::nullopt;
        } else
            options.paths.push_back(arg);
        if (valued && !(*valued = value())) {
            err = "codesign: option `" + arg + "' requires an argument\n";
            return std::nullopt;
        }
    }
    // Exactly one of verifying and signing must be asked for. The two sides are equal when both or
    // neither are given, and both cases end in the usage text.
    if (options.paths.empty() || options.verify == options.sign.has_value()) {
        err = "Usage: codesign -s identity [-fv*] [-o flags] [-r reqs] [-i ident] path ... \n"
              "       codesign -v [-R=<req string>|-R <req file path>] [-v*] [--strict] path ...\n";
        return std::nullopt;
    }
    return options;
}

// The valid certificate an identity names: its SHA-1, or a part of exactly one name. The
// authority's name, or the tool's complaint. A revoked, expired or not yet valid certificate is
// found by nobody, as the system's search for identities passes it by.
Result<std::string, std::string> authorityFor(const std::string& identity)
{
    // The identity "-" signs without a certificate, so the store is not searched and the authority
    // stays empty.
    if (identity == "-")
        return std::string();
    std::vector<std::string> matches;
    auto revoked = revokedCertificates();
    for (const auto& certificate : storedCertificates()) {
        if (certificateProblem(certificate, revoked))
            continue;
        // Forty characters are tried as a SHA-1 in upper case, the form the stored value must have
        // to match. A hit returns at once, even if earlier names already matched as text.
        bool bySha1 = identity.size() == 40 && certificate.sha1 == [&] {
            std::string upper = identity;
            for (auto& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }();
        if (bySha1)
            return certificate.commonName;
        if (certificate.commonName.find(identity) != std::string::npos)
            matches.push_back(certificate.commonName);
    }
    if (matches.size() == 1)
        return matches.front();
    // One match has returned above, so a list that is not empty has at least two names here. The
    // message quotes the first two.
    std::string complaint = matches.empty() ? identity + ": no identity found\n"
                                            : identity + ": ambiguous (matches \"" + matches[0] + "\" and \""
            + matches[1] + "\")\n";
    // Value and error are both strings, so the wrapper is what marks this one as the error.
    return failure(complaint);
}

// Checks what can be refused before touching the old signature, so an item that is already signed,
// has bad nested code or is given bad entitlements keeps what it had. Messages are appended to
// `err`, since one run may sign several items.
int signItem(const fs::path& item, const Options& options, const std::string& authority, std::string& err)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(item, error))) {
        err += item.string() + ": No such file or directory\n";
        return 1;
    }
    auto signature = signatureFileOf(item);
    if (fs::exists(signature, error) && !options.force) {
        err += item.string() + ": is already signed\n";
        return 1;
    }
    // The message is the same whether the nested code has no signature or one that no longer
    // holds.
    for (const auto& nested : nestedCodeOf(item))
        if (problemWith(nested)) {
            err += item.string() + ": code object is not signed at all\nIn subcomponent: " + nested.string() + "\n";
            return 1;
        }
    json record;
    record["identity"] = *options.sign;
    record["authority"] = authority;
    record["flags"] = options.flags;
    record["timestamp"] = options.timestamp;
    record["requirements"] = options.requirements.value_or("");
    if (options.entitlements) {
        std::string text;
        try {
            text = PrivateFile::read(*options.entitlements, PrivateFile::Limit::document);
        } catch (const std::exception&) {
            // An empty text does not parse: reported just below.
        }
        // The text must parse as a property list whose top level is a dictionary. It is recorded
        // as it was read, not rewritten from the parsed form.
        auto list = PropertyList::parse(text);
        if (!list || !list->get<PropertyDict>()) {
            err += item.string() + ": Failed to parse entitlements: " + *options.entitlements + "\n";
            return 1;
        }
        record["entitlements"] = text;
    } else {
        record["entitlements"] = "";
    }
    std::string identifier = options.identifier.value_or("");
    // An identifier given by option comes first, then the bundle's CFBundleIdentifier, then the
    // file name without its extension: "Tool.app" becomes "Tool".
    if (identifier.empty())
        identifier = (isBundle(item) ? infoString(item, "CFBundleIdentifier") : std::nullopt)
                         .value_or(item.filename().replace_extension().string());
    record["identifier"] = identifier;
    std::vector<std::string> runPaths;
    if (auto executable = mainExecutableOf(item))
        runPaths = runPathsOfFile(*executable);
    record["runPaths"] = runPaths;
    try {
        // Once the old signature is gone, a failure in the steps below leaves the item unsigned.
        fs::remove(signature, error);
        fs::create_directories(signature.parent_path());
        json seal = json::object();
        // The seal must be taken after every other change to the item; a file changed later would
        // be reported as modified.
        for (const auto& [path, digest] : sealOf(item))
            seal[path] = digest;
        record["seal"] = seal;
        PrivateFile::write(record.dump(1), signature);
    } catch (const std::exception& failure) {
        err += item.string() + ": " + failure.what() + "\n";
        return 1;
    }
    return 0;
}

} // namespace

fs::path signatureFileOf(const fs::path& item)
{
    // A bundle is a folder too, so it has to be tested first.
    if (isBundle(item))
        return item / "Contents" / kSignatureFolder / "CodeResources";
    if (isFolder(item))
        return item / kSignatureFolder / "CodeResources";
    // The file's full name is part of the signature's name, so files in one folder do not share a
    // record: MacOS/tool gives MacOS/_CodeSignature/tool.signature.
    return item.parent_path() / kSignatureFolder / (item.filename().string() + ".signature");
}

// Reads the record without comparing the seal, so an item altered since signing still gives one. A
// missing field takes its default, while a field of the wrong type makes the whole result empty.
std::optional<SignatureRecord> signatureOf(const fs::path& item)
{
    auto record = recordOf(item);
    if (!record)
        return std::nullopt;
    try {
        return SignatureRecord {
            .identity = record->value("identity", ""),
            .authority = record->value("authority", ""),
            .identifier = record->value("identifier", ""),
            .requirements = record->value("requirements", ""),
            .flags = record->value("flags", std::vector<std::string> {}),
            .timestamp = record->value("timestamp", ""),
            .entitlements = record->value("entitlements", ""),
            .runPaths = record->value("runPaths", std::vector<std::string> {}),
        };
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Returns 2 for bad arguments, 1 when an item or the identity fails and 0 otherwise. One failing
// path does not stop the others from being handled.
int codesign(const std::vector<std::string>& args, std::string&, std::string& err)
{
    auto options = parse(args, err);
    if (!options)
        return 2;
    if (options->verify) {
        int status = 0;
        for (const auto& path : options->paths)
            if (auto problem = problemWith(path)) {
                err += *problem + "\n";
                status = 1;
            }
        return status;
    }
    // Resolved once before any item is touched, so an unknown or ambiguous identity changes
    // nothing on disk.
    auto authority = authorityFor(*options->sign);
    if (!authority) {
        err = authority.error();
        return 1;
    }
    // A leading "=" marks requirements given as text; it is removed here, before the loop, so each
    // record holds the bare text.
    if (options->requirements && options->requirements->starts_with("="))
        options->requirements = options->requirements->substr(1);
    int status = 0;
    for (const auto& path : options->paths)
        if (signItem(path, *options, *authority, err) != 0)
            status = 1;
    return status;
}

} // namespace velmot::platform::sim
