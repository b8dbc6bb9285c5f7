/*
 * Answers two queries on the certificate store by printing text in the layout of the system tool.
 * The listing checks each stored certificate against the revocations and counts those without a
 * problem; the search stops at the first name that contains the text asked for.
 */
#include "velmot/platform/sim/tools/Security.hpp"

#include "velmot/platform/Certificates.hpp"

#include <fmt/format.h>


namespace velmot::platform::sim {


namespace {

// A name in quotes that a quote, a backslash or a line break inside it cannot end: those and every
// other control character are written as escapes.
std::string inQuotes(std::string_view name)
{
    std::string text = "\"";
    for (char c : name) {
        // Without the cast, bytes from 0x80 up could be negative and count as control characters;
        // this way UTF-8 names pass through unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            text += {'\\', c};
        else if (byte < 0x20 || byte == 0x7f)
            text += fmt::format("\\{:03o}", byte);
        else
            text += c;
    }
    return text + '"';
}

std::string findIdentity()
{
    std::string listing;
    int shown = 0;
    int valid = 0;
    auto revoked = revokedCertificates();
    for (const auto& certificate : storedCertificates()) {
        std::string status;
        // A certificate with a problem is still listed and numbered but not counted: with three
        // stored and one revoked, the entries run from 1 to 3 and the last line says 2.
        if (auto problem = certificateProblem(certificate, revoked))
            status = fmt::format(" ({})", *problem);
        else
            ++valid;
        listing += fmt::format("  {}) {} {}{}\n", ++shown, certificate.sha1, inQuotes(certificate.commonName), status);
    }
    return listing + fmt::format("     {} valid identities found\n", valid);
}

} // namespace

int security(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    // The arguments must match exactly, in this order.
    if (args == std::vector<std::string> { "find-identity", "-v", "-p", "codesigning" }) {
        out = findIdentity();
        return 0;
    }
    if (args.size() == 3 && args[0] == "find-certificate" && args[1] == "-c") {
        for (const auto& certificate : storedCertificates())
            if (certificate.commonName.find(args[2]) != std::string::npos) {
                out = fmt::format("keychain: \"{}\"\nclass: 0x80001000\nattributes:\n    \"labl\"<blob>=\"{}\"\n",
                    certificateFolder().parent_path().string(), certificate.commonName);
                return 0;
            }
        err = "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.\n";
        // A failed search has its own status, distinct from the 2 for arguments not understood.
        return 44;
    }
    err = "security: unknown command or options\n";
    return 2;
}

} // namespace velmot::platform::sim
