#pragma once

// What the certificate targets share: an empty simulated certificate store in the scratch folder,
// and the names people give a revoked certificate's file.

#include "FuzzSupport.hpp"

#include "velmot/platform/Certificates.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmot::fuzz {

// The simulated machine's certificate and revoked folders, made empty.
inline void emptyCertificateStore()
{
    static const bool once = [] {
        ::setenv("VELMOT_SIM_DIR", (scratch() / "sim").c_str(), 1);
        return true;
    }();
    (void)once;
    std::error_code ignored;
    std::filesystem::remove_all(platform::certificateFolder(), ignored);
    std::filesystem::remove_all(platform::revokedCertificateFolder(), ignored);
    std::filesystem::create_directories(platform::certificateFolder());
    std::filesystem::create_directories(platform::revokedCertificateFolder());
}

// A revoked certificate's file name: its SHA-1 (upper-case hexadecimal) in one of the forms people
// write it in (`form` % 6): joined or in colon-separated pairs (from 3), upper, lower or mixed case.
inline std::string revocationName(std::string_view sha1, unsigned form)
{
    std::string name;
    for (size_t n = 0; n < sha1.size(); ++n) {
        if (form % 6 >= 3 && n > 0 && n % 2 == 0)
            name += ':';
        bool lower = form % 3 == 1 || (form % 3 == 2 && n % 2 == 1);
        name += lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(sha1[n]))) : sha1[n];
    }
    return name;
}

} // namespace velmot::fuzz
