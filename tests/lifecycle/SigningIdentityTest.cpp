/*
 * Checks which identity the app is signed with and what codesign is then told. The first tests
 * hand plain text and tables to the parsing, choosing and option functions, with no keychain
 * behind them. The fixture tests then take the whole path: certificates stored by the test helpers
 * are narrowed to the team's valid ones, then to one by DEVELOPER_ID_SHA1 or by start date, with
 * notes going to the err stream. Stored certificates, revocation files and the text in err build
 * up within a test, so the order of its steps matters.
 */
#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include "SigningFixtures.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

namespace velmot {
namespace {

using ID = Install::DeveloperID;

// Held as a std::string so that literals can be joined to it with + on either side.
const std::string kTeam(Install::kTeamIdentifier);
// Has letters as well as digits, so it shows whether upper and lower case are treated alike; kShaB
// and kShaC are all digits and read the same in both.
const std::string kShaA = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kShaB(40, '1');
const std::string kShaC(40, '6');

std::string lowerCase(std::string sha1)
{
    // The cast comes first because tolower is undefined for a negative char.
    for (auto& c : sha1)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sha1;
}

// Builds one numbered entry of an identity listing, with no line feed at its end. The text in
// after lands behind the closing quote, which is where a certificate's status stands.
std::string line(int number, const std::string& sha1, const std::string& name, const std::string& after = "")
{
    return "  " + std::to_string(number) + ") " + sha1 + " \"" + name + "\"" + after;
}

TEST(SigningIdentityTest, aListingGivesTheTeamsValidDeveloperIDsOnceEach)
{
    // Entries 1 and 3 are the two to keep. Entry 4 is entry 1 again with its digest in upper case,
    // so the two must merge into one, in first place. The others each fail one rule: 2 is another
    // kind of certificate, 5 another team, 6 has a status after the name, 7 has the team but not
    // at the end, 8 has five digits, 9 has 39 digits and a G, and 10 has no digest.
    auto listing = line(1, "0123456789abcdef0123456789abcdef01234567", "Developer ID Application: Old Name (" + kTeam + ")")
        + "\n" + line(2, kShaA, "Apple Development: Someone (" + kTeam + ")") + "\n\n"
        + line(3, kShaB, "Developer ID Application: New Name (" + kTeam + ")") + "\n"
        + line(4, kShaA, "Developer ID Application: Old Name (" + kTeam + ")") + "\n"
        + line(5, std::string(40, '2'), "Developer ID Application: Someone Else (ABCDE12345)") + "\n"
        + line(6, std::string(40, '4'), "Developer ID Application: Revoked (" + kTeam + ")", " (CSSMERR_TP_CERT_REVOKED)")
        + "\n" + line(7, std::string(40, '5'), "Developer ID Application: Evil (" + kTeam + ") (ABCDE12345)") + "\n"
        + line(8, "12345", "Developer ID Application: Short (" + kTeam + ")") + "\n"
        + line(9, std::string(39, '7') + "G", "Developer ID Application: Not Hex (" + kTeam + ")") + "\n"
        + "  10) \"Developer ID Application: No Digest (" + kTeam + ")\"\n"
        + "     10 valid identities found\n";

    // The digest of entry 1 was listed in lower case and is expected in upper case, so digests are
    // brought to one form before they are compared or returned.
    EXPECT_EQ(Install::developerIDs(listing),
        (std::vector<ID> { { kShaA, "Developer ID Application: Old Name (" + kTeam + ")" },
            { kShaB, "Developer ID Application: New Name (" + kTeam + ")" } }));
    EXPECT_TRUE(Install::developerIDs("").empty());
    // A lone quote is both the first and the last on its line, so there is no name between the two
    // to cut out.
    EXPECT_TRUE(Install::developerIDs("\"\n\"\"\n  1) \"").empty());
}

TEST(SigningIdentityTest, theChoiceTakesTheOverrideElseTheOnlyElseTheNewest)
{
    const ID a { kShaA, "Developer ID Application: Old Name (" + kTeam + ")" };
    const ID b { kShaB, "Developer ID Application: New Name (" + kTeam + ")" };
    const ID c { kShaC, "Developer ID Application: Unknown Date (" + kTeam + ")" };
    // The list of candidates as the error messages print it. It has no line feed at the end
    // because the messages are compared by their ending.
    const std::string listingAB = "  " + kShaA + "  " + a.name + "\n  " + kShaB + "  " + b.name;

    // An empty error means that the call returns chosen, which may itself be nothing; any other
    // text means that it throws. An identity absent from dates is one whose start date cannot be
    // read.
    struct Case {
        const char* name;
        std::vector<ID> ids;
        std::optional<std::string> override;
        std::map<std::string, double> dates;
        std::optional<ID> chosen;
        std::string error; // the end of the message, when it throws
    };
    // A tie matters only at the top: with A and C at 100 and B at 200, B wins, but with A and B
    // both at 200 nothing tells them apart and the call throws. A missing date throws too, even
    // with B at 200, since A could be newer still. An override that matches no identity throws
    // instead of falling back to the dates, while an empty one counts as not set.
    const Case cases[] = {
        { "none", {}, std::nullopt, {}, std::nullopt, "" },
        { "one, no date needed", { a }, std::nullopt, {}, a, "" },
        { "the newer, listed second", { a, b }, std::nullopt, { { kShaA, 100 }, { kShaB, 200 } }, b, "" },
        { "the newer, listed first", { b, a }, std::nullopt, { { kShaA, 100 }, { kShaB, 200 } }, b, "" },
        { "an older date shared below a unique newest", { a, c, b }, std::nullopt,
            { { kShaA, 100 }, { kShaC, 100 }, { kShaB, 200 } }, b, "" },
        { "the newest date shared", { a, b }, std::nullopt, { { kShaA, 200 }, { kShaB, 200 } }, std::nullopt,
            "to sign with:\n" + listingAB },
        { "a date that cannot be read", { a, b }, std::nullopt, { { kShaB, 200 } }, std::nullopt,
            "to sign with:\n" + listingAB },
        { "an override in lower case wins over the dates", { a, b }, "0123456789abcdef0123456789abcdef01234567",
            { { kShaA, 100 }, { kShaB, 200 } }, a, "" },
        { "an empty override is none", { a }, "", {}, a, "" },
        { "an unknown override", { a, b }, std::string(40, '2'), {}, std::nullopt, ". Valid ones:\n" + listingAB },
        { "an override without identities", {}, kShaA, {}, std::nullopt, ". Valid ones:\n  (none)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for the keychain's date lookup and answers nothing for an identity the case
        // gives no date.
        auto notBefore = [&](const std::string& sha1) -> std::optional<double> {
            auto found = c.dates.find(sha1);
            return found == c.dates.end() ? std::nullopt : std::optional(found->second);
        };
        if (c.error.empty()) {
            EXPECT_EQ(Install::chooseDeveloperID(c.ids, c.override, notBefore), c.chosen);
            continue;
        }
        try {
            // The result is dropped because the throw is what counts. ADD_FAILURE does not leave
            // the test, so the remaining cases still run.
            Install::chooseDeveloperID(c.ids, c.override, notBefore);
            ADD_FAILURE() << "no error";
        } catch (const Install::SigningIdentityError& error) {
            std::string message = error.what();
            // Pins the ending, with its list of candidates; of the rest, the message must name the
            // team somewhere.
            EXPECT_TRUE(message.ends_with(c.error)) << message;
            EXPECT_NE(message.find(kTeam), std::string::npos);
        }
    }
}

TEST(SigningIdentityTest, theRequirementAndTimestampFollowTheIdentity)
{
    const std::string shortForm = "designated => identifier \"com.velmot.Velmot\"";
    // The long form is the short one plus conditions on the certificate chain, the last of which
    // ties the signature to the team through subject.OU.
    const std::string longForm = shortForm
        + " and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
          "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \""
        + kTeam + "\"";
    struct Case {
        const char* identity;
        // Refers to one of the two strings above, which outlive the table.
        const std::string& requirement;
        const char* timestamp;
    };
    // Ad hoc signing and the local velmot-dev certificate get the short form and no timestamp. A
    // Developer ID gets the long form and a timestamp, whether it is given by its 40 hex digits or
    // by its full name, so both spellings must be recognised.
    const Case cases[] = {
        { "-", shortForm, "--timestamp=none" },
        { "velmot-dev", shortForm, "--timestamp=none" },
        { "0123456789ABCDEF0123456789ABCDEF01234567", longForm, "--timestamp" },
        { "Developer ID Application: Someone (VLM7T2Q9KD)", longForm, "--timestamp" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        EXPECT_EQ(Install::designatedRequirement(c.identity), c.requirement);
        EXPECT_EQ(Install::timestampOption(c.identity), c.timestamp);
    }
}

class SigningIdentityMachineTest : public ::testing::Test {
protected:
    // Decides afresh on every call, so a test can change the keychain or the environment variable
    // and ask again. Notes from earlier calls stay in err until a test clears it.
    Install::SigningIdentity chosen()
    {
        return Install::defaultSigningIdentity(env.tools(), env.keychain(), err);
    }
    platform::sim::SimEnvironment env;
    std::ostringstream err;
};

TEST_F(SigningIdentityMachineTest, theKeychainsCertificatesDecide)
{
    // Each step adds a certificate that outranks what was there before: ad hoc with an empty
    // keychain, then velmot-dev, then the one Developer ID, then the newer of two.
    EXPECT_EQ(chosen(), (Install::SigningIdentity { "-", "ad hoc" }));

    test::storeCertificate("velmot-dev", test::daysAgo(2));
    EXPECT_EQ(chosen(), (Install::SigningIdentity { "velmot-dev", "velmot-dev" }));

    const std::string older = "Developer ID Application: Older (" + kTeam + ")";
    const std::string newer = "Developer ID Application: Newer (" + kTeam + ")";
    // Kept in a variable so that the date read back below is compared with the very value that was
    // stored.
    auto olderStart = test::daysAgo(300);
    auto olderSha = test::storeCertificate(older, olderStart);
    EXPECT_EQ(chosen(), (Install::SigningIdentity { olderSha, older }));
    // With a single Developer ID there was nothing to choose between, so no note is due.
    EXPECT_EQ(err.str(), "");
    // A certificate stores its dates in whole seconds, so the fraction is lost on the way.
    EXPECT_EQ(Install::certificateNotBefore(env.keychain(), olderSha), std::floor(olderStart));

    auto newerSha = test::storeCertificate(newer, test::daysAgo(20));
    EXPECT_EQ(chosen(), (Install::SigningIdentity { newerSha, newer }));
    // Compares all of err, which shows that this one choice wrote the note and the three before it
    // wrote nothing.
    EXPECT_EQ(err.str(),
        "  using the newest of 2 Developer ID identities: " + newer + " (" + newerSha
            + ") (set DEVELOPER_ID_SHA1 to choose another)\n");

    // Lasts to the end of the test and must win over the newer certificate, which is still stored.
    platform::ScopedEnv override("DEVELOPER_ID_SHA1", olderSha);
    EXPECT_EQ(chosen(), (Install::SigningIdentity { olderSha, older }));
}

// Names are outside text: a quote and a line feed in one must not end its entry early, so that a
// revoked certificate's status lands on a line of its own, or a line it embeds passes for another
// certificate's.
TEST_F(SigningIdentityMachineTest, aNameCannotEndItsEntryOrForgeAnother)
{
    const std::string team = "(" + kTeam + ")";
    auto revoked = test::storeCertificate("Developer ID Application: Gone " + team + "\"\n", test::daysAgo(5));
    std::filesystem::create_directories(platform::revokedCertificateFolder());
    // The file is empty: its name, the SHA-1, is what marks the certificate as revoked.
    test::writeFile(platform::revokedCertificateFolder() / revoked, "", false);
    // Printed as it stands, this name would close its own entry and begin a line numbered 9 with a
    // digest of 40 A's. The listing's own closing quote would then complete that line as a
    // Developer ID of the team.
    test::storeCertificate("Someone\"\n  9) " + std::string(40, 'A') + " \"Developer ID Application: Forged " + team,
        test::daysAgo(5));
    // Began 400 days ago and ran for 30, so it ended 370 days ago. The quote at the end of the
    // name must not hide that.
    test::storeCertificate("Developer ID Application: Expired " + team + "\"", test::daysAgo(400), 30);
    EXPECT_EQ(chosen(), (Install::SigningIdentity { "-", "ad hoc" }));

    // A valid name that holds quotes, a backslash and a tab still reads back whole.
    const std::string odd = "Developer ID Application: The \"Best\" \\ Co\t " + team;
    auto oddSha = test::storeCertificate(odd, test::daysAgo(3));
    EXPECT_EQ(chosen(), (Install::SigningIdentity { oddSha, odd }));
}

// Only a valid certificate signs: one whose validity has not begun is newest by its date but no
// identity yet, and a revocation counts however its SHA-1 is written.
TEST_F(SigningIdentityMachineTest, aCertificateNotValidYetOrRevokedInAnyFormNeverSigns)
{
    const std::string current = "Developer ID Application: Current (" + kTeam + ")";
    const std::string other = "Developer ID Application: Other (" + kTeam + ")";
    // Puts a colon between each pair of digits: 0123AB becomes 01:23:AB, and 40 digits become 59
    // characters.
    auto colons = [](const std::string& sha1) {
        std::string text;
        for (size_t at = 0; at < sha1.size(); at += 2)
            text += (at ? ":" : "") + sha1.substr(at, 2);
        return text;
    };
    struct Case {
        const char* name;
        double start;
        std::function<std::string(const std::string&)> revocation; // the revoked file's name, or none
    };
    // Every start here is later than the 20 days ago of the current certificate. If one of these
    // were taken as valid it would win as the newest, so getting the current one back shows that
    // it was left out.
    const Case cases[] = {
        { "valid from 30 days ahead", test::daysAgo(-30), nullptr },
        { "valid from a minute ahead", test::daysAgo(0) + 60, nullptr },
        { "revoked in upper case", test::daysAgo(2), [](const std::string& sha1) { return sha1; } },
        { "revoked in lower case, as sha1sum prints", test::daysAgo(2), lowerCase },
        { "revoked with colons, as openssl x509 -fingerprint prints", test::daysAgo(2), colons },
        { "revoked in lower case with colons", test::daysAgo(2),
            [&](const std::string& sha1) { return lowerCase(colons(sha1)); } },
    };
    auto currentSha = test::storeCertificate(current, test::daysAgo(20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto newestSha = test::storeCertificate(other, c.start);
        std::filesystem::create_directories(platform::revokedCertificateFolder());
        // An empty function means that the case is about the start date and nothing is revoked.
        if (c.revocation)
            test::writeFile(platform::revokedCertificateFolder() / c.revocation(newestSha), "", false);
        EXPECT_EQ(chosen(), (Install::SigningIdentity { currentSha, current }));
        EXPECT_EQ(err.str(), "") << "only one identity is valid";
        err.str("");
        // Both must go before the next case. With the revocation folder removed and the
        // certificate kept, one that began 2 days ago would turn valid and beat the current one.
        std::filesystem::remove(platform::certificateFolder() / (newestSha + ".der"));
        std::filesystem::remove_all(platform::revokedCertificateFolder());
    }
}

// DEVELOPER_ID_SHA1 naming a certificate the keychain holds but that cannot sign is refused with
// what is wrong with it, not as if it were unknown.
TEST_F(SigningIdentityMachineTest, anOverrideOfACertificateThatCannotSignSaysWhy)
{
    auto sha1Of = [](const std::string& name, double start, long days = 365) {
        return test::storeCertificate("Developer ID Application: " + name + " (" + kTeam + ")", start, days);
    };
    auto revoked = sha1Of("Gone", test::daysAgo(5));
    std::filesystem::create_directories(platform::revokedCertificateFolder());
    test::writeFile(platform::revokedCertificateFolder() / revoked, "", false);
    auto expired = sha1Of("Old", test::daysAgo(400), 30);
    auto early = sha1Of("Early", test::daysAgo(-30));
    struct Case {
        const char* name;
        std::string override;
        // Empty when the keychain holds no such certificate, since there is then nothing to
        // explain.
        std::string why; // between the team and "Valid ones"
    };
    // None of the three stored certificates can sign, so the list of valid ones reads (none) in
    // every case.
    const Case cases[] = {
        { "revoked", revoked, ": its certificate is revoked" },
        { "revoked, in lower case", lowerCase(revoked), ": its certificate is revoked" },
        { "expired", expired, ": its certificate has expired" },
        { "not valid yet", early, ": its certificate is not valid yet" },
        { "unknown", std::string(40, 'A'), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each case's value is undone before the next is set.
        platform::ScopedEnv override("DEVELOPER_ID_SHA1", c.override);
        try {
            chosen();
            ADD_FAILURE() << "no error";
        } catch (const Install::SigningIdentityError& error) {
            // The override is echoed as it was written, so the lower-case spelling stays lower
            // case in the message although it matched.
            EXPECT_EQ(std::string(error.what()), "DEVELOPER_ID_SHA1=" + c.override
                    + " is not a valid Developer ID Application identity for team " + kTeam + c.why
                    + ". Valid ones:\n  (none)");
        }
    }
}

TEST_F(SigningIdentityMachineTest, signingANestedItemThatFailsEndsTheCommand)
{
    auto file = env.home() / "Helper";
    test::writeFile(file, test::elfBinary());
    Install::sign(env.tools(), file, "-", "Helper", err);
    // The last call made is the one that signed. The whole argument list is compared because the
    // file must follow the options.
    auto call = env.tools().toolLog().back();
    EXPECT_EQ(call.args,
        (std::vector<std::string> { "--force", "--options", "runtime", "--sign", "-", "--timestamp=none", file.string() }));

    try {
        // The simulated codesign knows no such identity. The failure has to surface as ExitCode
        // with status 1, which ends the command, and not as a return value a caller could
        // overlook.
        Install::sign(env.tools(), file, "nobody", "Helper", err);
        ADD_FAILURE() << "no exit";
    } catch (const ExitCode& exit) {
        EXPECT_EQ(exit.status(), 1);
    }
    // This is all of err, so the first, successful call wrote nothing.
    EXPECT_EQ(err.str(), "codesign failed for Helper:\nnobody: no identity found\n\n");
}

} // namespace
} // namespace velmot
