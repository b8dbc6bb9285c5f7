// Certificates in the simulated store, listed by the `security` stand-in and read back by the
// signing code: whatever their names hold, the identities read are exactly the stored
// certificates that are valid now (not revoked, not expired, not yet to start) and named as the
// team's Developer ID Application, each once, with its whole name. Up to four certificates, each
// a record: a byte of flags (bit 0 revoked, bit 1 expired, bit 2 the rest is a file's raw bytes,
// bit 3 starts next year; bits 4 to 6 the form of its revocation's name: joined or in pairs
// separated by colons, in upper, lower or mixed case), two bytes of length (little-endian), then
// that many bytes (the common name, or the file: a DER certificate may hold any byte).
#include "CertificateStore.hpp"

#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/Certificates.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/tools/Security.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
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
    fuzz::emptyCertificateStore();

    std::set<std::string> revoked;
    int index = 0;
    for (auto input = fuzz::bytes(data, size); input.size() >= 3 && index < 4;) {
        auto flags = static_cast<unsigned char>(input[0]);
        size_t length = static_cast<unsigned char>(input[1]) | static_cast<size_t>(static_cast<unsigned char>(input[2])) << 8;
        input.remove_prefix(3);
        auto part = input.substr(0, std::min(length, input.size()));
        input.remove_prefix(part.size());
        std::string bytes = flags & 4 ? std::string(part)
            : flags & 8              ? certificate(part, 365, 730)
            : flags & 2              ? certificate(part, -400, -370)
                                     : certificate(part, -10, 365);
        if (bytes.empty())
            continue;
        PrivateFile::write(bytes, platform::certificateFolder() / ("c" + std::to_string(index++)));
        if (flags & 1) {
            auto facts = platform::certificateFacts(bytes);
            auto sha1 = platform::sha1Hex(facts ? facts->der : bytes);
            PrivateFile::write("", platform::revokedCertificateFolder() / fuzz::revocationName(sha1, (flags >> 4) & 7));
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
        // A certificate that starts or expires while the listing is made could read either way.
        if ((stored.notAfter && std::abs(*stored.notAfter - now) < 120)
            || (stored.notBefore && std::abs(*stored.notBefore - now) < 120))
            return 0;
        bool valid = !revoked.contains(stored.sha1) && !(stored.notAfter && *stored.notAfter < now)
            && !(stored.notBefore && *stored.notBefore > now);
        if (valid && stored.commonName.starts_with(prefix) && stored.commonName.ends_with(suffix)
            && seen.insert(stored.sha1).second)
            expected.push_back({ stored.sha1, stored.commonName });
    }
    fuzz::check(ids == expected, "the identities read are the valid stored Developer IDs, each whole and once");
    return 0;
}
