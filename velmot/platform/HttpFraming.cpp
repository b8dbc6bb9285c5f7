#include "velmot/platform/HttpFraming.hpp"

namespace velmot::platform {

namespace {

// "64 MB" or "8 KB" for a whole number of them, bytes otherwise.
std::string amount(uint64_t bytes)
{
    constexpr uint64_t kMegabyte = uint64_t { 1 } << 20;
    constexpr uint64_t kKilobyte = uint64_t { 1 } << 10;
    if (bytes >= kMegabyte && bytes % kMegabyte == 0)
        return std::to_string(bytes / kMegabyte) + " MB";
    if (bytes >= kKilobyte && bytes % kKilobyte == 0)
        return std::to_string(bytes / kKilobyte) + " KB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

std::optional<std::string> refusedAnswer(UrlError error, uint64_t bodyLimit)
{
    if (error == UrlError::dataLengthExceedsMaximum)
        return "is larger than " + amount(bodyLimit);
    if (error == kFramingTooLarge)
        return "has headers or chunk lines too large to read (" + amount(kFramingLineLimit) + " a line, "
            + amount(kFramingLimit) + " in all)";
    return std::nullopt;
}

} // namespace velmot::platform
