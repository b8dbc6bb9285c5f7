#pragma once

#include "velmot/platform/sim/tools/MachO.hpp"

#include "velmot/platform/Certificates.hpp"
#include "velmot/platform/PrivateFile.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Files the signing tests make: certificates in the simulated store, and small binaries of
// chosen architectures.
namespace velmot::test {

// A self-signed certificate named `commonName`, valid from `notBefore` (seconds since 2001-01-01
// UTC) for `days` days, as DER.
inline std::string makeCertificate(const std::string& commonName, double notBefore, long days = 365)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(notBefore) & 0x7fffffff);
    auto start = static_cast<time_t>(notBefore + platform::kReferenceDateOffset);
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), start);
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), start + days * 86400);
    X509_set_pubkey(certificate.get(), key.get());
    auto* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
        -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    int length = i2d_X509(certificate.get(), nullptr);
    std::string der(static_cast<size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate.get(), &out);
    return der;
}

// Puts a certificate into the simulated store; gives its SHA-1.
inline std::string storeCertificate(const std::string& commonName, double notBefore, long days = 365)
{
    auto der = makeCertificate(commonName, notBefore, days);
    auto sha1 = platform::sha1Hex(der);
    std::filesystem::create_directories(platform::certificateFolder());
    PrivateFile::write(der, platform::certificateFolder() / (sha1 + ".der"));
    return sha1;
}

// Seconds since 2001-01-01 UTC for a day in the certificates' past, so they are valid now.
inline double daysAgo(int days)
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - platform::kReferenceDateOffset
        - days * 86400.0;
}

inline constexpr uint16_t kOwnElfMachine =
#if defined(__aarch64__)
    183;
#else
    62;
#endif

// The header of an ELF executable for `machine` (this machine's own by default).
inline std::string elfBinary(uint16_t machine = kOwnElfMachine)
{
    std::string bytes(64, '\0');
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = 2; // 64-bit
    bytes[5] = 1; // little-endian
    bytes[6] = 1;
    bytes[16] = 2; // an executable
    bytes[18] = static_cast<char>(machine & 0xff);
    bytes[19] = static_cast<char>(machine >> 8);
    return bytes;
}

using platform::sim::kArm64;
using platform::sim::kArm64e;
using platform::sim::kX86_64;
using platform::sim::MachArch;
using platform::sim::thinMachO;
using platform::sim::universalMachO;

inline void writeFile(const std::filesystem::path& path, const std::string& bytes, bool executable = true)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace velmot::test
