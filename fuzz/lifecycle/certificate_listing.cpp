// Certificates in the simulated store, listed by the `security` stand-in and read back by the
// signing code: whatever their names hold, the identities read are exactly the stored
// certificates that are valid (neither revoked nor expired) and named as the team's Developer ID
// Application, each once, with its whole name. Up to four certificates, cut at NUL bytes: each
// part's first byte says what it is (bit 0 revoked, bit 1 expired, bit 2 the rest is a file's raw
// bytes: the seeds use the digits '0' to '4'), the rest is its common name.
#include "FuzzSupport.hpp"

#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/Certificates.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/tools/Security.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

using namespace velmot;
namespace fs = std::filesystem;

namespace {

double secondsSinceReference(int days)
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - platform::kReferenceDateOffset
        + days * 86400.0;
}

// A certificate named `name`, its bytes taken as they are (no check of their encoding), valid from
// `fromDays` to `toDays` around now, as DER; empty when it cannot be made.
std::string certificate(std::string_view name, int fromDays, int toDays)
{
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    std::unique_ptr<X509, decltype(&X509_free)> made(X509_new(), X509_free);
    X509_set_version(made.get(), 2);
    auto reference = static_cast<time_t>(platform::kReferenceDateOffset);
    ASN1_TIME_set(X509_getm_notBefore(made.get()), reference + static_cast<time_t>(secondsSinceReference(fromDays)));
    ASN1_TIME_set(X509_getm_notAfter(made.get()), reference + static_cast<time_t>(secondsSinceReference(toDays)));
    X509_set_pubkey(made.get(), key);
    auto* subject = X509_get_subject_name(made.get());
    if (X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING,
            reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()), -1, 0)
        != 1)
        return {};
    X509_set_issuer_name(made.get(), subject);
    if (X509_sign(made.get(), key, EVP_sha256()) <= 0)
        return {};
    int length = i2d_X509(made.get(), nullptr);
    if (length <= 0)
        return {};
    std::string der(static_cast<size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(made.get(), &out);
    return der;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        ::setenv("VELMOT_SIM_DIR", (fuzz::scratch() / "sim").c_str(), 1);
        return true;
    }();
    (void)once;
    std::error_code ignored;
    fs::remove_all(platform::certificateFolder(), ignored);
    fs::remove_all(platform::revokedCertificateFolder(), ignored);
    fs::create_directories(platform::certificateFolder());
    fs::create_directories(platform::revokedCertificateFolder());

    std::set<std::string> revoked;
    int index = 0;
    for (auto part : fuzz::parts(fuzz::bytes(data, size), 4)) {
        if (part.empty())
            continue;
        auto flags = static_cast<unsigned char>(part.front());
        part.remove_prefix(1);
        std::string bytes = flags & 4 ? std::string(part) : flags & 2 ? certificate(part, -400, -370) : certificate(part, -10, 365);
        if (bytes.empty())
            continue;
        PrivateFile::write(bytes, platform::certificateFolder() / ("c" + std::to_string(index++)));
        if (flags & 1) {
            auto facts = platform::certificateFacts(bytes);
            auto sha1 = platform::sha1Hex(facts ? facts->der : bytes);
            PrivateFile::write("", platform::revokedCertificateFolder() / sha1);
            revoked.insert(sha1);
        }
    }

    std::string out, err;
    fuzz::check(platform::sim::security({ "find-identity", "-v", "-p", "codesigning" }, out, err) == 0,
        "the listing is given");
    auto ids = Install::developerIDs(out);

    const std::string prefix = "Developer ID Application: ";
    const std::string suffix = "(" + std::string(Install::kTeamIdentifier) + ")";
    const double now = secondsSinceReference(0);
    std::vector<Install::DeveloperID> expected;
    std::set<std::string> seen;
    for (const auto& stored : platform::storedCertificates()) {
        // A certificate that expires while the listing is made could read either way.
        if (stored.notAfter && std::abs(*stored.notAfter - now) < 120)
            return 0;
        bool valid = !revoked.contains(stored.sha1) && !(stored.notAfter && *stored.notAfter < now);
        if (valid && stored.commonName.starts_with(prefix) && stored.commonName.ends_with(suffix)
            && seen.insert(stored.sha1).second)
            expected.push_back({ stored.sha1, stored.commonName });
    }
    fuzz::check(ids == expected, "the identities read are the valid stored Developer IDs, each whole and once");
    return 0;
}
