#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform {

// What the signing code reads of an X.509 certificate. Dates are seconds since 2001-01-01
// 00:00:00 UTC, the reference date of the system's certificate properties.
struct CertificateFacts {
    std::string der;
    // SHA-1 of the DER data: upper-case hexadecimal, two digits per byte.
    std::string sha1;
    std::string commonName;
    std::optional<double> notBefore;
    std::optional<double> notAfter;
};

// The facts of one certificate given as DER or PEM; nothing when it does not parse.
std::optional<CertificateFacts> certificateFacts(std::string_view derOrPem);

// Upper-case hexadecimal digest.
std::string sha1Hex(std::string_view bytes);
// The SHA-256 of a file's contents, read in pieces; nothing when it cannot be read.
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& file);

// Seconds between the Unix epoch and the certificates' reference date.
inline constexpr double kReferenceDateOffset = 978307200.0;

// Where the simulated machine keeps its certificates, for every process: one DER or PEM file
// each (public data, never a secret). A certificate whose SHA-1 is also the name of a file in
// `revoked` beside it counts as revoked, the name written in either case, its pairs of digits
// joined or separated by colons (as `sha1sum` and `openssl x509 -fingerprint` print it).
std::filesystem::path certificateFolder();
std::filesystem::path revokedCertificateFolder();

// The SHA-1s the revoked folder names, each as CertificateFacts::sha1 writes it; names of another
// form are passed by. Never throws.
std::set<std::string> revokedCertificates();

// The certificates of the folder that parse, in file-name order. Never throws.
std::vector<CertificateFacts> storedCertificates();

// Why `certificate` signs nothing now, as the system's identity listing names it
// ("CSSMERR_TP_CERT_REVOKED", "CSSMERR_TP_CERT_EXPIRED", "CSSMERR_TP_CERT_NOT_VALID_YET");
// nothing while it is valid. `revoked` as revokedCertificates() gives it.
std::optional<std::string_view> certificateProblem(const CertificateFacts& certificate, const std::set<std::string>& revoked);

} // namespace velmot::platform
