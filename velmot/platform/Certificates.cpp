/*
 * Reads certificates and digests through a libcrypto that is opened at run time, and judges
 * certificates by revocation and dates. Calls into the library go through crypto(), which loads it
 * once and throws when it is not usable. Stored files pass through certificateFacts, which parses
 * them and derives the SHA-1 that certificateProblem looks up among the revoked ones. The stored
 * and revoked sets are read from two folders under the simulated keychain at each call, so changes
 * on disk show at the next one.
 */
#include "velmot/platform/Certificates.hpp"

#include "velmot/platform/Error.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <memory>

namespace velmot::platform {

namespace fs = std::filesystem;

namespace {

// libcrypto is loaded on first use, never at start: the executable must start without TLS or
// crypto libraries.
#define VELMOT_CRYPTO_ENTRIES(X)                                                                                       \
    X(BIO_new_mem_buf)                                                                                                 \
    X(BIO_free)                                                                                                        \
    X(PEM_read_bio_X509)                                                                                               \
    X(d2i_X509)                                                                                                        \
    X(i2d_X509)                                                                                                        \
    X(X509_free)                                                                                                       \
    X(X509_get_subject_name)                                                                                           \
    X(X509_get0_notBefore)                                                                                             \
    X(X509_get0_notAfter)                                                                                              \
    X(X509_NAME_get_index_by_NID)                                                                                      \
    X(X509_NAME_get_entry)                                                                                             \
    X(X509_NAME_ENTRY_get_data)                                                                                        \
    X(ASN1_STRING_to_UTF8)                                                                                             \
    X(ASN1_TIME_to_tm)                                                                                                 \
    X(CRYPTO_free)                                                                                                     \
    X(EVP_sha1)                                                                                                        \
    X(EVP_sha256)                                                                                                      \
    X(EVP_Digest)                                                                                                      \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_DigestInit_ex)                                                                                               \
    X(EVP_DigestUpdate)                                                                                                \
    X(EVP_DigestFinal_ex)

// Two steps are needed: an argument next to # is not expanded, so the outer macro lets
// OPENSSL_VERSION_MAJOR become its number first. A major of 3 gives "libcrypto.so.3".
#define VELMOT_CRYPTO_TEXT(x) #x
#define VELMOT_CRYPTO_SONAME(major) "libcrypto.so." VELMOT_CRYPTO_TEXT(major)

// One function pointer for each entry of the list above, typed from OpenSSL's own declaration.
// decltype does not evaluate the name, so the executable gets no link-time need for the library. A
// new call needs its name in the list first.
struct Crypto {
#define VELMOT_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    VELMOT_CRYPTO_ENTRIES(VELMOT_CRYPTO_MEMBER)
#undef VELMOT_CRYPTO_MEMBER
};

struct LoadedCrypto {
    Crypto entries;
    std::string missing; // empty when every entry point is there
};

// Fills the table in list order and stops at the first entry it cannot find. `missing` then holds
// the reason and the later pointers stay null, so the table may be used only while `missing` is
// empty.
LoadedCrypto loadCrypto()
{
    LoadedCrypto loaded;
    // The major version built against: another major is another interface. Never unloaded.
    void* library = ::dlopen(VELMOT_CRYPTO_SONAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror clears its message when read and may answer null, so it is called once and its
        // answer kept.
        const char* reason = ::dlerror();
        loaded.missing = std::string("OpenSSL's libcrypto cannot be loaded (") + (reason ? reason : "unknown reason")
            + ")";
        return loaded;
    }
// The return inside the macro leaves loadCrypto itself, not just the expansion.
#define VELMOT_CRYPTO_FIND(name)                                                                                       \
    loaded.entries.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                \
    if (!loaded.entries.name) {                                                                                        \
        loaded.missing = "OpenSSL's libcrypto has no " #name;                                                          \
        return loaded;                                                                                                 \
    }
    VELMOT_CRYPTO_ENTRIES(VELMOT_CRYPTO_FIND)
#undef VELMOT_CRYPTO_FIND
    return loaded;
}

// Throws, every time, when the library or an entry point is not there. Any thread.
const Crypto& crypto()
{
    // Initialised once, even with several threads arriving together. A failed load is kept too:
    // later calls throw the same message without trying again.
    static const LoadedCrypto loaded = loadCrypto();
    if (!loaded.missing.empty())
        throw Error(loaded.missing);
    return loaded.entries;
}

// The deleters call crypto(), which can throw, but an object to free exists only after an earlier
// crypto() succeeded, and that outcome is kept. So they do not throw while a unique_ptr is being
// destroyed.
struct X509Free {
    void operator()(X509* certificate) const { crypto().X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct BioFree {
    void operator()(BIO* bio) const { crypto().BIO_free(bio); }
};

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { crypto().EVP_MD_CTX_free(context); }
};

// A PEM header anywhere in the bytes selects PEM, so text before it does no harm; other input is
// taken as DER. Answers null when the chosen form does not parse.
X509Ptr parse(std::string_view bytes)
{
    if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
        // The BIO reads the caller's bytes in place without copying, so they must outlive it.
        std::unique_ptr<BIO, BioFree> bio(crypto().BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (!bio)
            return nullptr;
        // Reads the first certificate of the text; later ones in the same file are not looked at.
        return X509Ptr(crypto().PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    // d2i_X509 moves the pointer it is given past what it read, hence a separate variable.
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    X509Ptr certificate(crypto().d2i_X509(nullptr, &at, static_cast<long>(bytes.size())));
    return certificate;
}

std::optional<double> secondsSinceReference(const ASN1_TIME* time)
{
    std::tm parts {};
    // The null check has to come first: ASN1_TIME_to_tm takes a null time to mean the current
    // time, and an absent date would read as now.
    if (!time || crypto().ASN1_TIME_to_tm(time, &parts) != 1)
        return std::nullopt;
    // timegm reads the parts as UTC, whatever the local zone; the offset then moves the count from
    // 1970 to the reference date.
    return static_cast<double>(timegm(&parts)) - kReferenceDateOffset;
}

std::string upperHex(const unsigned char* bytes, unsigned int length)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: the byte 0xA7 becomes "A7".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string hexDigest(const EVP_MD* kind, std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (crypto().EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) != 1)
        return {};
    return upperHex(digest, length);
}

} // namespace

std::string sha1Hex(std::string_view bytes)
{
    return hexDigest(crypto().EVP_sha1(), bytes);
}

// Hashes the file in pieces of 1 MiB, so memory use does not grow with its size. Gives nothing
// when the file cannot be opened or a read breaks off.
std::optional<std::string> sha256HexOfFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(crypto().EVP_MD_CTX_new());
    if (!context || crypto().EVP_DigestInit_ex(context.get(), crypto().EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> piece(1 << 20);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually comes up short and fails the stream, yet its bytes still count. A
        // file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB; one of exactly 1 MiB ends with a read of
        // 0 bytes, which is skipped.
        if (in.gcount() > 0)
            crypto().EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(in.gcount()));
    }
    // Reaching the end sets the eof and fail bits, so only the bad bit tells a real read error
    // from a normal finish.
    if (in.bad())
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    crypto().EVP_DigestFinal_ex(context.get(), digest, &length);
    return upperHex(digest, length);
}

std::optional<CertificateFacts> certificateFacts(std::string_view derOrPem)
{
    auto certificate = parse(derOrPem);
    if (!certificate)
        return std::nullopt;
    CertificateFacts facts;
    // With no output buffer, i2d_X509 just measures the encoding; the second call below writes it.
    int length = crypto().i2d_X509(certificate.get(), nullptr);
    if (length <= 0)
        return std::nullopt;
    facts.der.resize(static_cast<size_t>(length));
    // The call moves `out` past the bytes it writes, so it gets a pointer of its own.
    auto* out = reinterpret_cast<unsigned char*>(facts.der.data());
    crypto().i2d_X509(certificate.get(), &out);
    // Taken over the DER encoding, not the input, so a certificate has the same SHA-1 whether it
    // came as PEM or DER.
    facts.sha1 = sha1Hex(facts.der);
    if (auto* subject = crypto().X509_get_subject_name(certificate.get())) {
        // Starting from -1 finds the first common name of the subject. Without one the index is
        // negative and `commonName` stays empty.
        int index = crypto().X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (index >= 0) {
            auto* data = crypto().X509_NAME_ENTRY_get_data(crypto().X509_NAME_get_entry(subject, index));
            unsigned char* text = nullptr;
            int size = crypto().ASN1_STRING_to_UTF8(&text, data);
            if (size >= 0) {
                facts.commonName.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
                // ASN1_STRING_to_UTF8 allocates the text on success, and it is the caller's to
                // free. OPENSSL_free is a macro over this function, which is why the loaded entry
                // is called directly with file and line.
                crypto().CRYPTO_free(text, OPENSSL_FILE, OPENSSL_LINE);
            }
        }
    }
    facts.notBefore = secondsSinceReference(crypto().X509_get0_notBefore(certificate.get()));
    facts.notAfter = secondsSinceReference(crypto().X509_get0_notAfter(certificate.get()));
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

// The file names carry the fingerprints; the contents are never read. A missing or unlistable
// folder gives an empty set.
std::set<std::string> revokedCertificates()
{
    std::set<std::string> revoked;
    std::error_code error;
    for (fs::directory_iterator entry(revokedCertificateFolder(), error), end; !error && entry != end;
         entry.increment(error)) {
        std::string sha1;
        bool wellFormed = true;
        for (char c : entry->path().filename().string()) {
            // A colon is skipped after a full pair of digits: "ab:cd" gives "ABCD". In "a:bcd" it
            // comes after one digit, falls through to the hex test and rules the name out.
            if (c == ':' && sha1.size() % 2 == 0 && !sha1.empty())
                continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                wellFormed = false;
                break;
            }
            // Upper case, because the set is searched with text from upperHex.
            sha1 += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // A SHA-1 has 20 bytes, so 40 digits; names of another length are passed over.
        if (wellFormed && sha1.size() == 40)
            revoked.insert(std::move(sha1));
    }
    return revoked;
}

std::vector<CertificateFacts> storedCertificates()
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator entry(certificateFolder(), error), end; !error && entry != end; entry.increment(error))
        if (entry->is_regular_file(error))
            files.push_back(entry->path());
    // Directory order is unspecified; sorting by path gives the same list order for the same
    // files.
    std::sort(files.begin(), files.end());
    std::vector<CertificateFacts> certificates;
    for (const auto& file : files) {
        try {
            // Files that read but do not parse as a certificate are left out as well.
            if (auto facts = certificateFacts(PrivateFile::read(file)))
                certificates.push_back(std::move(*facts));
        } catch (const std::exception&) {
            // A file that does not read is no certificate; the others still count.
        }
    }
    return certificates;
}

std::vector<std::string> Keychain::certificatesDer() const
{
    std::vector<std::string> all;
    // The list is a temporary of this call, so the encodings can be moved out of it instead of
    // copied.
    for (auto& certificate : storedCertificates())
        all.push_back(std::move(certificate.der));
    return all;
}

// Answers the first problem found, with revocation before the dates: a certificate both revoked
// and expired is reported as revoked. The views point at string literals and stay valid.
std::optional<std::string_view> certificateProblem(const CertificateFacts& certificate, const std::set<std::string>& revoked)
{
    using namespace std::chrono;
    // Brought to the same reference date as `notBefore` and `notAfter`, so the three compare
    // directly.
    double now = duration<double>(system_clock::now().time_since_epoch()).count() - kReferenceDateOffset;
    if (revoked.count(certificate.sha1))
        return "CSSMERR_TP_CERT_REVOKED";
    if (certificate.notAfter && *certificate.notAfter < now)
        return "CSSMERR_TP_CERT_EXPIRED";
    if (certificate.notBefore && *certificate.notBefore > now)
        return "CSSMERR_TP_CERT_NOT_VALID_YET";
    return std::nullopt;
}

} // namespace velmot::platform
