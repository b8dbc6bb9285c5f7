// A certificate file in the simulated store and the file names of its revoked folder, as a person
// or another program may leave them. The first byte: bit 3 revokes the certificate by a name in
// the form of bits 0 to 2 (joined or in colon-separated pairs, upper, lower or mixed case); two
// bytes of length (little-endian), the file's bytes (DER, PEM or anything), then further names,
// one a line. Whatever comes: the facts read are those OpenSSL reads itself (the DER, its SHA-1,
// the first common name, the dates), the store lists the file exactly when it reads, and the
// revoked set holds every name written as a SHA-1 in either form, and only SHA-1s named.
#include "CertificateStore.hpp"

#include "velmot/platform/Certificates.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <memory>

using namespace velmot;
namespace fs = std::filesystem;

namespace {

struct Oracle {
    std::string der, sha1, commonName;
    std::optional<double> notBefore, notAfter;
};

std::optional<double> sinceReference(const ASN1_TIME* time)
{
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> epoch(ASN1_TIME_set(nullptr, 0), ASN1_TIME_free);
    int days = 0, seconds = 0;
    if (!time || !epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1)
        return std::nullopt;
    return days * 86400.0 + seconds - platform::kReferenceDateOffset;
}

std::optional<Oracle> read(const std::string& bytes)
{
    std::unique_ptr<X509, decltype(&X509_free)> certificate(nullptr, X509_free);
    if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
        certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    } else {
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
        certificate.reset(d2i_X509(nullptr, &at, static_cast<long>(bytes.size())));
    }
    if (!certificate)
        return std::nullopt;
    Oracle facts;
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate.get(), &der);
    if (length <= 0)
        return std::nullopt;
    facts.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(facts.der.data(), facts.der.size(), digest, &size, EVP_sha1(), nullptr);
    for (unsigned int n = 0; n < size; ++n) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[n]);
        facts.sha1 += pair;
    }
    auto* subject = X509_get_subject_name(certificate.get());
    if (int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1; index >= 0) {
        unsigned char* text = nullptr;
        int count = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        if (count >= 0)
            facts.commonName.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(count));
        OPENSSL_free(text);
    }
    facts.notBefore = sinceReference(X509_get0_notBefore(certificate.get()));
    facts.notAfter = sinceReference(X509_get0_notAfter(certificate.get()));
    return facts;
}

bool same(const platform::CertificateFacts& facts, const Oracle& oracle)
{
    return facts.der == oracle.der && facts.sha1 == oracle.sha1 && facts.commonName == oracle.commonName
        && facts.notBefore == oracle.notBefore && facts.notAfter == oracle.notAfter;
}

// A SHA-1 in upper-case hexadecimal, from a name of 40 digits or of 20 pairs joined by colons.
std::optional<std::string> strictSha1(std::string_view name)
{
    std::string digits;
    const bool colons = name.size() == 59;
    if (!colons && name.size() != 40)
        return std::nullopt;
    for (size_t n = 0; n < name.size(); ++n) {
        if (colons && n % 3 == 2) {
            if (name[n] != ':')
                return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(name[n])))
            return std::nullopt;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(name[n])));
    }
    return digits;
}

std::string loose(std::string_view name)
{
    std::string digits;
    for (char c : name)
        if (c != ':')
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digits;
}

bool plainName(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    fuzz::emptyCertificateStore();

    const unsigned form = data[0] & 7;
    const bool revokeIt = data[0] & 8;
    auto input = fuzz::bytes(data + 3, size - 3);
    const std::string bytes(input.substr(0, std::min<size_t>(data[1] | size_t { data[2] } << 8, input.size())));
    input.remove_prefix(bytes.size());

    auto facts = platform::certificateFacts(bytes);
    auto oracle = read(bytes);
    fuzz::check(facts.has_value() == oracle.has_value(), "a file reads as a certificate exactly when OpenSSL reads it");
    if (facts)
        fuzz::check(same(*facts, *oracle), "its facts are those OpenSSL reads");
    PrivateFile::write(bytes, platform::certificateFolder() / "certificate");
    auto stored = platform::storedCertificates();
    fuzz::check(stored.size() == (facts ? 1u : 0u) && (!facts || same(stored.front(), *oracle)),
        "the store lists the file exactly when it reads");

    std::vector<std::string> names;
    if (facts && revokeIt)
        names.push_back(fuzz::revocationName(facts->sha1, form));
    for (size_t start = 0; start < input.size() && names.size() < 16;) {
        auto end = std::min(input.find('\n', start), input.size());
        if (auto name = input.substr(start, end - start); plainName(name))
            names.emplace_back(name);
        start = end + 1;
    }
    for (const auto& name : names)
        PrivateFile::write("", platform::revokedCertificateFolder() / name);
    auto revoked = platform::revokedCertificates();
    for (const auto& name : names)
        if (auto sha1 = strictSha1(name))
            fuzz::check(revoked.contains(*sha1), "a name in either form revokes its SHA-1");
    for (const auto& sha1 : revoked) {
        bool named = false;
        for (const auto& name : names)
            named = named || loose(name) == sha1;
        fuzz::check(named && strictSha1(sha1) == sha1, "only SHA-1s named are revoked");
    }
    return 0;
}
