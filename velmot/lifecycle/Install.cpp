/*
 * Finds the identity to sign with and runs the code-signing tool with it. The listing printed by
 * the `security` tool is cut into lines, and each identity line into a hash, a name and a trailing
 * status. Entries without a status go on to the choice; a status serves to explain a refusal, read
 * from the same listing the choice was made from. Once an identity is chosen, its text alone
 * decides the requirement, the timestamp and whether a release is refused. Nothing is kept between
 * calls, so each one asks the tools afresh.
 */
#include "velmot/lifecycle/Install.hpp"

#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Certificates.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ostream>

namespace velmot {

namespace {

constexpr std::string_view kSecurity = "/usr/bin/security";
constexpr std::string_view kDeveloperIDPrefix = "Developer ID Application: ";

// Hashes from a listing and hashes given by the person both pass through here, so either letter
// case matches.
std::string upper(std::string_view text)
{
    std::string result(text);
    for (auto& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// The requirement, the timestamp and the release check all hang on this split. A SHA-1 never ends
// in "-dev", so a development certificate has to be passed by its name to be recognized.
bool isDevelopmentOrAdHoc(std::string_view identity)
{
    return identity == "-" || identity.ends_with("-dev");
}

std::string listingOf(const std::vector<Install::DeveloperID>& ids)
{
    std::vector<std::string> lines;
    for (const auto& id : ids)
        lines.push_back("  " + id.sha1 + "  " + id.name);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// The name between the quotes at the head of `text`, its escapes undone (a backslash before `"`
// or `\\`, or before three octal digits); `text` is left after the closing quote. Nothing when
// the quotes do not close or an escape is not one of those.
std::optional<std::string> quotedName(std::string_view& text)
{
    if (text.empty() || text.front() != '"')
        return std::nullopt;
    std::string name;
    size_t at = 1;
    while (at < text.size()) {
        char c = text[at];
        if (c == '"') {
            text.remove_prefix(at + 1);
            return name;
        }
        if (c != '\\') {
            name += c;
            ++at;
            continue;
        }
        // `at` is below the size, so this substr cannot throw; a backslash at the very end gives
        // an empty escape, which is refused below.
        auto escape = text.substr(at + 1);
        if (!escape.empty() && (escape.front() == '"' || escape.front() == '\\')) {
            name += escape.front();
            at += 2;
        } else if (escape.size() >= 3 && std::all_of(escape.begin(), escape.begin() + 3, [](char d) { return d >= '0' && d <= '7'; })
            && escape.front() <= '3') {
            // A first digit of at most 3 keeps the value within one byte: \377 is 3*64 + 7*8 + 7 =
            // 255. A character of several bytes comes as several escapes: \303\251 gives the bytes
            // 195 and 169, "é" in UTF-8.
            name += static_cast<char>((escape[0] - '0') * 64 + (escape[1] - '0') * 8 + (escape[2] - '0'));
            at += 4;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// An identity of a listing line, `  N) SHA-1 "name"`, and what follows its name: nothing for a
// valid one, its status in parentheses for one that cannot sign (revoked, expired, …).
struct Listed {
    Install::DeveloperID id;
    // A view into the listing's text, which must outlive this entry.
    std::string_view after;
};

std::optional<Listed> listedOn(std::string_view line)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t at = line.find_first_not_of(' ');
    if (at == 0 || at == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(at);
    size_t digits = 0;
    while (digits < line.size() && isDigit(line[digits]))
        ++digits;
    // The listing's closing count, such as "  2 valid identities found", also starts with spaces
    // and a number; the missing ") " rules it out.
    if (digits == 0 || line.substr(digits, 2) != ") ")
        return std::nullopt;
    line.remove_prefix(digits + 2);
    auto blank = line.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    // Runs up to the first space and is not checked here; validIdentities() tests its form.
    auto sha1 = line.substr(0, blank);
    line.remove_prefix(blank + 1);
    auto name = quotedName(line);
    if (!name)
        return std::nullopt;
    // quotedName() has already moved `line` past the closing quote, so what is left is the status.
    return Listed { { upper(sha1), std::move(*name) }, line };
}

// Every identity of a listing, valid or not, in listing order.
std::vector<Listed> listedIn(std::string_view listing)
{
    std::vector<Listed> all;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        // The last line may lack its line break; it then runs to the end of the listing.
        if (end == std::string_view::npos)
            end = listing.size();
        if (auto listed = listedOn(listing.substr(start, end - start)))
            all.push_back(std::move(*listed));
        start = end + 1;
    }
    return all;
}

// Why the identity a listing shows with a status cannot sign, as the refusal says it.
std::string statusInWords(std::string_view after)
{
    // Compared whole, with the space that parts the status from the name; a status that is none of
    // these three gets the general words at the end.
    if (after == " (CSSMERR_TP_CERT_REVOKED)")
        return "its certificate is revoked";
    if (after == " (CSSMERR_TP_CERT_EXPIRED)")
        return "its certificate has expired";
    if (after == " (CSSMERR_TP_CERT_NOT_VALID_YET)")
        return "its certificate is not valid yet";
    return "its certificate cannot sign now";
}

// Why `identity` cannot sign when the listing shows it with a status: named by its SHA-1 (any
// letter case) or, with `byName`, by a part of exactly one listed name.
std::optional<std::string> whyCannotSign(std::string_view listing, const std::string& identity, bool byName)
{
    auto wanted = upper(identity);
    auto all = listedIn(listing);
    // An entry with this hash but no status is passed over, as there is nothing to explain about
    // it.
    for (const auto& listed : all)
        if (listed.id.sha1 == wanted && !listed.after.empty())
            return statusInWords(listed.after);
    if (!byName)
        return std::nullopt;
    auto names = [&](const Listed& listed) { return listed.id.name.find(identity) != std::string::npos; };
    auto named = std::find_if(all.begin(), all.end(), names);
    // The count takes in entries without a status too: a part that fits one revoked name and one
    // valid name is ambiguous and gives no reason.
    if (named == all.end() || named->after.empty() || std::count_if(all.begin(), all.end(), names) != 1)
        return std::nullopt;
    return statusInWords(named->after);
}

// ": " and the reason, to follow the words that refuse an identity; nothing without one.
std::string because(const std::optional<std::string>& why) { return why ? ": " + *why : std::string(); }

} // namespace

Install::Outcome Install::run(platform::ToolRunner& tools, const std::filesystem::path& path,
    const std::vector<std::string>& arguments)
{
    try {
        auto result = tools.run(path, arguments, platform::Stdio::null, platform::Stdio::pipe);
        if (!unicode::isValidUtf8(result.err))
            result.err.clear();
        return { result.status, std::move(result.err) };
    } catch (const std::exception& error) {
        // Since −1 is not 0, callers that test for success treat a tool that did not start like
        // one that failed, with the launch error as its complaint.
        return { -1, error.what() };
    }
}

std::vector<Install::DeveloperID> Install::validIdentities(std::string_view listing)
{
    std::vector<DeveloperID> ids;
    for (auto& listed : listedIn(listing)) {
        auto& entry = listed.id;
        if (!listed.after.empty() || entry.sha1.size() != 40
            || !std::all_of(entry.sha1.begin(), entry.sha1.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            continue;
        // The same certificate can be listed more than once. Kept twice, it would tie with itself
        // for the newest date in chooseDeveloperID() and count as two names in
        // requireValidIdentity().
        if (std::none_of(ids.begin(), ids.end(), [&](const DeveloperID& kept) { return kept.sha1 == entry.sha1; }))
            ids.push_back(std::move(entry));
    }
    return ids;
}

std::vector<Install::DeveloperID> Install::developerIDs(std::string_view listing)
{
    // The team is matched in its parentheses at the very end, so the same letters elsewhere in a
    // name do not count.
    const std::string suffix = "(" + std::string(kTeamIdentifier) + ")";
    auto ids = validIdentities(listing);
    std::erase_if(ids, [&](const DeveloperID& id) { return !id.name.starts_with(kDeveloperIDPrefix) || !id.name.ends_with(suffix); });
    return ids;
}

std::optional<Install::DeveloperID> Install::chooseDeveloperID(const std::vector<DeveloperID>& ids,
    const std::optional<std::string>& override, const NotBefore& notBefore, const WhyNotValid& whyNotValid)
{
    if (override && !override->empty()) {
        auto wanted = upper(*override);
        for (const auto& id : ids)
            if (id.sha1 == wanted)
                return id;
        // An override that matches nothing is refused, never replaced by another identity.
        // `whyNotValid` defaults to an empty function, which would throw if called, hence the
        // test.
        throw SigningIdentityError("DEVELOPER_ID_SHA1=" + *override
            + " is not a valid Developer ID Application identity for team " + std::string(kTeamIdentifier)
            + because(whyNotValid ? whyNotValid(*override) : std::nullopt) + ". Valid ones:\n"
            + (ids.empty() ? std::string("  (none)") : listingOf(ids)));
    }
    if (ids.empty())
        return std::nullopt;
    if (ids.size() == 1)
        return ids.front();
    // Prepared here because two different checks below throw it.
    auto ambiguity = SigningIdentityError(fmt::format("{} Developer ID Application identities for team {} and their "
                                                      "dates do not tell them apart — set DEVELOPER_ID_SHA1 to the one "
                                                      "to sign with:\n{}",
        ids.size(), kTeamIdentifier, listingOf(ids)));
    std::vector<double> dates;
    for (const auto& id : ids) {
        auto date = notBefore(id.sha1);
        // One missing date is enough to refuse: the undated certificate might be the newest.
        if (!date)
            throw ambiguity;
        dates.push_back(*date);
    }
    auto newest = *std::max_element(dates.begin(), dates.end());
    // Dates 700, 900, 800 have a single maximum, 900 at index 1, so ids[1] is chosen; 700, 900,
    // 900 have it twice and are refused.
    if (std::count(dates.begin(), dates.end(), newest) != 1)
        throw ambiguity;
    // `dates` was filled in the order of `ids`, so an index into one is an index into the other.
    return ids[static_cast<size_t>(std::find(dates.begin(), dates.end(), newest) - dates.begin())];
}

std::optional<double> Install::certificateNotBefore(const platform::Keychain& keychain, const std::string& sha1)
{
    for (const auto& der : keychain.certificatesDer()) {
        // An exact comparison: `sha1` must be in the letter case sha1Hex() writes. The first match
        // ends the search, even when its facts cannot be read and the result is nothing.
        if (platform::sha1Hex(der) != sha1)
            continue;
        auto facts = platform::certificateFacts(der);
        return facts ? facts->notBefore : std::nullopt;
    }
    return std::nullopt;
}

namespace {

// `security find-identity -v -p codesigning`'s listing; empty when the tool does not start.
std::string identityListing(platform::ToolRunner& tools)
{
    platform::ToolResult listing;
    try {
        listing = tools.run(std::string(kSecurity), { "find-identity", "-v", "-p", "codesigning" },
            platform::Stdio::pipe, platform::Stdio::null);
    } catch (const std::exception&) {
        return {};
    }
    // Other exit statuses do not discard what was printed. An empty listing yields no identities,
    // so the callers go on as if the keychains held none.
    if (listing.status == -1 || !unicode::isValidUtf8(listing.out))
        return {};
    return listing.out;
}

} // namespace

void Install::requireValidIdentity(platform::ToolRunner& tools, const std::string& identity)
{
    // One listing serves both the check and the reason in the refusal, so the two cannot disagree.
    auto listing = identityListing(tools);
    auto ids = validIdentities(listing);
    auto wanted = upper(identity);
    auto named = std::count_if(ids.begin(), ids.end(), [&](const DeveloperID& id) { return id.name.find(identity) != std::string::npos; });
    // As the code-signing tool finds one: by its SHA-1, or by a part of exactly one name.
    if (named == 1 || std::any_of(ids.begin(), ids.end(), [&](const DeveloperID& id) { return id.sha1 == wanted; }))
        return;
    throw SigningIdentityError("--identity " + identity + " is not a valid code-signing identity"
        + because(whyCannotSign(listing, identity, true)) + ". Valid ones:\n"
        + (ids.empty() ? std::string("  (none)") : listingOf(ids)));
}

std::optional<Install::DeveloperID> Install::developerIDIdentity(platform::ToolRunner& tools,
    const platform::Keychain& keychain, std::ostream& err)
{
    auto listing = identityListing(tools);
    auto ids = developerIDs(listing);
    auto override = platform::Environment::get("DEVELOPER_ID_SHA1");
    // A variable set to nothing counts as not set, so the line about using the newest identity is
    // still written below.
    if (override && override->empty())
        override.reset();
    auto chosen = chooseDeveloperID(
        ids, override, [&](const std::string& sha1) { return certificateNotBefore(keychain, sha1); },
        [&](const std::string& sha1) { return whyCannotSign(listing, sha1, false); });
    if (chosen && ids.size() >= 2 && !override)
        err << "  using the newest of " << ids.size() << " Developer ID identities: " << chosen->name << " ("
            << chosen->sha1 << ") (set DEVELOPER_ID_SHA1 to choose another)" << std::endl;
    return chosen;
}

Install::SigningIdentity Install::defaultSigningIdentity(platform::ToolRunner& tools,
    const platform::Keychain& keychain, std::ostream& err)
{
    // Nothing leads on to the next choice, but a SigningIdentityError passes through: several
    // identities that cannot be told apart do not fall back to a weaker signature.
    if (auto id = developerIDIdentity(tools, keychain, err))
        return { id->sha1, id->name };
    // The exit status alone decides. A `security` that cannot start gives −1 here and so leads to
    // ad hoc signing.
    if (run(tools, std::string(kSecurity), { "find-certificate", "-c", "velmot-dev" }).status == 0)
        return { "velmot-dev", "velmot-dev" };
    return { "-", "ad hoc" };
}

std::string Install::designatedRequirement(std::string_view identity)
{
    std::string requirement = "designated => identifier \"" + std::string(platform::kBundleIdentifier) + "\"";
    if (isDevelopmentOrAdHoc(identity))
        return requirement;
    // The clauses are joined by "and", so all must hold: with the leaf's subject.OU set to
    // kTeamIdentifier, a bundle with the same identifier signed by another team does not meet the
    // requirement.
    return requirement
        + " and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
          "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \""
        + std::string(kTeamIdentifier) + "\"";
}

bool Install::usesTimestamp(std::string_view identity)
{
    return !isDevelopmentOrAdHoc(identity);
}

std::optional<std::string> Install::releaseBlocker(std::string_view identity)
{
    if (!isDevelopmentOrAdHoc(identity))
        return std::nullopt;
    return "✗ refusing to bundle a release build: " + std::string(identity) + " cannot be notarized\n"
        + "  need a Developer ID Application identity — pass --identity\n";
}

std::string Install::timestampOption(std::string_view identity)
{
    // An option is passed either way, so the outcome does not rest on the tool's default.
    return usesTimestamp(identity) ? "--timestamp" : "--timestamp=none";
}

void Install::sign(platform::ToolRunner& tools, const std::filesystem::path& item, const std::string& identity,
    const std::string& label, std::ostream& err)
{
    // --force replaces a signature the item already carries; without it codesign refuses an item
    // that is already signed.
    auto outcome = run(tools, std::string(Install::kCodesign),
        { "--force", "--options", "runtime", "--sign", identity, timestampOption(identity), item.string() });
    if (outcome.status == 0)
        return;
    // Also reached when the tool could not start, with the launch error as the text. Flushed
    // before the throw so the complaint is out before the exit code is acted on.
    err << "codesign failed for " << label << ":\n" << outcome.stderrText << "\n" << std::flush;
    throw ExitCode(1);
}

} // namespace velmot
