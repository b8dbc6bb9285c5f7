#include "velmot/platform/Certificates.hpp"

#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>

namespace velmot::platform {

namespace fs = std::filesystem;

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(std::string_view bytes)
{
    if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
            BIO_free);
        if (!bio)
            return nullptr;
        return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(bytes.size())));
    return certificate;
}

std::optional<double> secondsSinceReference(const ASN1_TIME* time)
{
    std::tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return std::nullopt;
    return static_cast<double>(timegm(&parts)) - kReferenceDateOffset;
}

std::string upperHex(const unsigned char* bytes, unsigned int length)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string hexDigest(const EVP_MD* kind, std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) != 1)
        return {};
    return upperHex(digest, length);
}

} // namespace

std::string sha1Hex(std::string_view bytes)
{
    return hexDigest(EVP_sha1(), bytes);
}

std::string sha256Hex(std::string_view bytes)
{
    return hexDigest(EVP_sha256(), bytes);
}

std::optional<std::string> sha256HexOfFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> piece(1 << 20);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return upperHex(digest, length);
}

std::optional<CertificateFacts> certificateFacts(std::string_view derOrPem)
{
    auto certificate = parse(derOrPem);
    if (!certificate)
        return std::nullopt;
    CertificateFacts facts;
    int length = i2d_X509(certificate.get(), nullptr);
    if (length <= 0)
        return std::nullopt;
    facts.der.resize(static_cast<size_t>(length));
    auto* out = reinterpret_cast<unsigned char*>(facts.der.data());
    i2d_X509(certificate.get(), &out);
    facts.sha1 = sha1Hex(facts.der);
    if (auto* subject = X509_get_subject_name(certificate.get())) {
        int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (index >= 0) {
            auto* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
            unsigned char* text = nullptr;
            int size = ASN1_STRING_to_UTF8(&text, data);
            if (size >= 0) {
                facts.commonName.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
                OPENSSL_free(text);
            }
        }
    }
    facts.notBefore = secondsSinceReference(X509_get0_notBefore(certificate.get()));
    facts.notAfter = secondsSinceReference(X509_get0_notAfter(certificate.get()));
    return facts;
}

fs::path certificateFolder()
{
    return sim::simStateFolder() / "keychain" / "certs";
}

fs::path revokedCertificateFolder()
{
    return sim::simStateFolder() / "keychain" / "revoked";
}

std::vector<CertificateFacts> storedCertificates()
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator entry(certificateFolder(), error), end; !error && entry != end; entry.increment(error))
        if (entry->is_regular_file(error))
            files.push_back(entry->path());
    std::sort(files.begin(), files.end());
    std::vector<CertificateFacts> certificates;
    for (const auto& file : files) {
        try {
            if (auto facts = certificateFacts(PrivateFile::read(file)))
                certificates.push_back(std::move(*facts));
        } catch (const std::exception&) {
        }
    }
    return certificates;
}

std::vector<std::string> Keychain::certificatesDer() const
{
    std::vector<std::string> all;
    for (auto& certificate : storedCertificates())
        all.push_back(std::move(certificate.der));
    return all;
}

} // namespace velmot::platform
