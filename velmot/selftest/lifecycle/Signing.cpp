/*
 * Checks how a signing identity is found, chosen and turned into a code requirement. Sample
 * listings go through the parser, and the identities it yields go to the chooser together with a
 * table of certificate dates in place of the keychain. The chooser's outcome, whether a
 * certificate, a fallback or an error, is reduced to a short string that a table of cases can
 * compare. The requirement text is checked separately, against an exact string.
 */
#include "velmot/lifecycle/Install.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <cctype>
#include <map>

namespace velmot {

namespace {

// The strings, listing rows and date tables below are built from one another at start-up, in the
// order they are declared. Moving one above a value it uses would read a string that is not yet
// constructed.
const std::string kTeam = "VLM7T2Q9KD"; // the signing team's identifier
const std::string kShaA = "3F2A9C81D04E6B7A5C19E8D2F0B4A6C3E7D18F25";
const std::string kOnes(40, '1');
const std::string kSixes(40, '6');

const std::string kL1 = "  1) " + kShaA + " \"Developer ID Application: Old Name (" + kTeam + ")\"";
const std::string kL3 = "  3) " + kOnes + " \"Developer ID Application: New Name (" + kTeam + ")\"";
const std::string kL8 = "  8) " + kSixes + " \"Developer ID Application: Unknown Date (" + kTeam + ")\"";

// Rows that are not the signing team's valid Developer IDs: Apple Development, another team,
// revoked, and a name that holds the team before another team's.
const std::vector<std::string> kTail = {
    "  4) 9D0B7E1A2C3F4D5E6A7B8C9D0E1F2A3B4C5D6E7F \"Apple Development: Created via API (QX7P2M9K4R)\"",
    "  5) 2222222222222222222222222222222222222222 \"Developer ID Application: Someone Else (ABCDE12345)\"",
    "  6) 4444444444444444444444444444444444444444 \"Developer ID Application: Revoked (" + kTeam
        + ")\" (CSSMERR_TP_CERT_REVOKED)",
    "  7) 5555555555555555555555555555555555555555 \"Developer ID Application: Evil (" + kTeam + ") (ABCDE12345)\"",
    "     7 valid identities found",
};

using Dates = std::map<std::string, int64_t>; // SHA-1 to its validity start, in seconds since 1970

// In kD1 kOnes is the newest, about 19 days after kShaA, and kSixes has no date. In kD2 the two
// are equal. In kD3 kShaA and kSixes share a date older than that of kOnes.
const Dates kD1 = { { kShaA, 1789912963 }, { kOnes, 1791533783 } };
const Dates kD2 = { { kShaA, 1789912963 }, { kOnes, 1789912963 } };
const Dates kD3 = { { kShaA, 1789912963 }, { kOnes, 1791533783 }, { kSixes, 1789912963 } };

std::string lowerCase(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string listing(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    // The tail is added to each listing, so every case also tests that its rows are skipped. With
    // no lines given, the tail alone must yield no identity.
    for (size_t i = 0; i < kTail.size(); ++i)
        text += kTail[i] + (i + 1 < kTail.size() ? "\n" : "");
    return text;
}

std::string pick(const std::vector<std::string>& lines, const std::optional<std::string>& override, const Dates& dates)
{
    auto ids = Install::developerIDs(listing(lines));
    // The keychain gives a certificate's start in seconds since 2001.
    constexpr int64_t k2001 = 978307200;
    // Shifts the table's 1970 seconds to the 2001 epoch: 1789912963 becomes 811605763. A
    // certificate that is not in the table gives no date, which is how the unreadable one is
    // played.
    auto notBefore = [&](const std::string& sha1) -> std::optional<double> {
        auto date = dates.find(sha1);
        return date == dates.end() ? std::nullopt : std::optional<double>(double(date->second - k2001));
    };
    try {
        auto chosen = Install::chooseDeveloperID(ids, override, notBefore);
        return chosen ? chosen->sha1 : "fallback";
    } catch (const std::exception& error) {
        const std::string_view why = error.what();
        // Starts false when there are no identities, as "each is listed" would otherwise hold for
        // an empty list. The message must name every candidate's SHA-1 to count as listing each.
        bool listsEach = !ids.empty();
        for (const auto& id : ids)
            listsEach = listsEach && why.find(id.sha1) != std::string_view::npos;
        return listsEach ? "refused, listing each" : "refused";
    }
}

void requirements(Checks& checks)
{
    checks.heading("Install.designatedRequirement");
    const std::string identifierOnly = "designated => identifier \"com.velmot.Velmot\"";
    const std::string pinned = identifierOnly
        + " and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
          "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \""
        + kTeam + "\"";
    // A SHA-1 does not contain the team, so the team in this requirement cannot have come from the
    // argument.
    checks.expect(Install::designatedRequirement(kShaA), pinned,
        "a Developer ID build pins the identifier, Developer ID (not Apple Development) and the team");
    checks.expect(Install::designatedRequirement("Developer ID Application: Someone (" + kTeam + ")"), pinned,
        "named or by SHA-1, the same requirement");
    checks.expect(Install::designatedRequirement("velmot-dev"), identifierOnly,
        "the self-signed dev certificate stays identifier-only, so grants survive a rebuild");
    checks.expect(Install::designatedRequirement("-"), identifierOnly, "and so does ad-hoc");
}

void identities(Checks& checks)
{
    checks.heading("Install.developerIDs / chooseDeveloperID");
    auto ids = Install::developerIDs(listing({ kL1, kL1, kL3 }));
    std::vector<std::string> shas;
    for (const auto& id : ids)
        shas.push_back(id.sha1);
    checks.expect(shas, { kShaA, kOnes }, "one entry per certificate, our team's valid Developer IDs only");
    // The guard makes an empty result fail the check, where front() on an empty vector would be
    // undefined.
    checks.expect(ids.empty() ? std::nullopt : std::optional(ids.front().name),
        std::optional("Developer ID Application: Old Name (" + kTeam + ")"), "the name is kept for logs");

    struct Row {
        std::vector<std::string> lines;
        std::optional<std::string> override;
        // A reference, so each row must name one of the constants above and not a temporary.
        const Dates& dates;
        std::string expected;
        std::string_view label;
    };
    // The seventh row gives the SHA-1 in small letters and expects the listing's capitals back; as
    // kD1 makes kOnes the newest, only the override can lead to kShaA. The eighth asks for forty
    // 2s, which the tail does list, but for another team.
    const Row rows[] = {
        { { kL1, kL1 }, {}, kD1, kShaA, "the same certificate in two keychains is one identity, not an ambiguity" },
        { { kL1, kL1, kL3 }, {}, kD1, kOnes, "two different ones: the newest certificate wins" },
        { { kL3, kL1 }, {}, kD1, kOnes, "whichever order they are listed in" },
        { { kL1, kL8 }, {}, kD1, "refused, listing each", "a date that cannot be read might be the newest, so it stops" },
        { { kL1, kL3 }, {}, kD2, "refused, listing each", "and so do two certificates of the same date" },
        { { kL1, kL8, kL3 }, {}, kD3, kOnes, "a shared date below the newest does not matter" },
        { { kL1, kL3 }, lowerCase(kShaA), kD1, kShaA,
            "DEVELOPER_ID_SHA1 picks one, in any case, over the newest" },
        { { kL1, kL3 }, std::string(40, '2'), kD1, "refused, listing each", "another team's certificate is not ours to pick" },
        { {}, kShaA, kD1, "refused", "an override that is not in the keychain is an error, not a fallback" },
        { {}, {}, kD1, "fallback",
            "none of ours (other teams, Apple Development, invalid) falls back to the dev certificate or ad-hoc" },
    };
    for (const auto& row : rows)
        checks.expect(pick(row.lines, row.override, row.dates), row.expected, row.label);
}

} // namespace

void SelfTest::signing(Checks& checks)
{
    requirements(checks);
    identities(checks);
}

} // namespace velmot
