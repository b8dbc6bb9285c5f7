// A listing of `security find-identity` as the system prints it: never crashes, and every identity
// kept is a Developer ID Application identity of the team with a 40-digit SHA-1, each once.
#include "FuzzSupport.hpp"

#include "velmot/lifecycle/Install.hpp"

#include <algorithm>
#include <cctype>
#include <set>

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto listing = fuzz::bytes(data, size);
    auto ids = Install::developerIDs(listing);
    const std::string suffix = "(" + std::string(Install::kTeamIdentifier) + ")";
    std::set<std::string> seen;
    for (const auto& id : ids) {
        fuzz::check(id.sha1.size() == 40
                && std::all_of(id.sha1.begin(), id.sha1.end(),
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }),
            "a kept SHA-1 is 40 hexadecimal digits");
        fuzz::check(id.name.starts_with("Developer ID Application: ") && id.name.ends_with(suffix),
            "a kept name is the team's Developer ID Application");
        fuzz::check(seen.insert(id.sha1).second, "each certificate once");
    }
    fuzz::check(ids.size() <= static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1,
        "at most one identity a line");
    return 0;
}
