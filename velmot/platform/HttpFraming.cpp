/*
 * Checks the Content-Length values of an answer and puts request failures into words. The two
 * wording functions read the same error codes: one gives the end of a sentence about an answer
 * that arrived but was refused, or nothing for other failures, while the other has a phrase for
 * every code. Limits named in the refusals are written as whole units where they divide evenly.
 */
#include "velmot/platform/HttpFraming.hpp"
#include "velmot/platform/Unicode.hpp"

#include <charconv>

namespace velmot::platform {

namespace {

// "64 MB" or "8 KB" for a whole number of them, bytes otherwise.
std::string amount(uint64_t bytes)
{
    constexpr uint64_t kMegabyte = uint64_t { 1 } << 20;
    constexpr uint64_t kKilobyte = uint64_t { 1 } << 10;
    // The largest unit that divides evenly wins, so nothing is rounded: 1048576 gives "1 MB",
    // 1572864 gives "1536 KB" and 1500 gives "1500 bytes". Zero fails both size tests and reads "0
    // bytes".
    if (bytes >= kMegabyte && bytes % kMegabyte == 0)
        return std::to_string(bytes / kMegabyte) + " MB";
    if (bytes >= kKilobyte && bytes % kKilobyte == 0)
        return std::to_string(bytes / kKilobyte) + " KB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

bool oneLength(const std::vector<std::string_view>& values)
{
    // Set by the first item and shared across all the values, so a repeat in another header is
    // held to it as well. "5, 5" followed by "5" passes, "5, 6" fails at the 6, and no values at
    // all pass.
    std::optional<uint64_t> length;
    for (std::string_view value : values) {
        for (;;) {
            size_t comma = value.find(',');
            std::string_view item = unicode::trimmed(value.substr(0, comma), unicode::Spaces::blanks);
            uint64_t number = 0;
            auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
            // from_chars takes no sign or space, so only digits pass.
            if (item.empty() || error != std::errc() || end != item.data() + item.size() || (length && *length != number))
                return false;
            length = number;
            // Only an item with no comma after it ends the list. For "5," the text left after the
            // comma is empty, so the next round refuses it as an empty item.
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    return true;
}

std::optional<std::string> refusedAnswer(UrlError error, uint64_t bodyLimit)
{
    if (error == UrlError::dataLengthExceedsMaximum)
        return "is larger than " + amount(bodyLimit);
    if (error == kFramingTooLarge)
        return "has headers or chunk lines too large to read (" + amount(kFramingLineLimit) + " a line, "
            + amount(kFramingLimit) + " in all)";
    if (error == UrlError::badServerResponse)
        return "is malformed: its Content-Length is not one whole number of bytes";
    return std::nullopt;
}

std::string unanswered(UrlError error)
{
    switch (error) {
    case UrlError::cancelled:
        return "the request was called off";
    case UrlError::timedOut:
        return "no answer in time";
    case UrlError::cannotFindHost:
    case UrlError::dnsLookupFailed:
        return "its host name was not found";
    case UrlError::cannotConnectToHost:
        return "nothing answered there";
    case UrlError::networkConnectionLost:
        return "the connection ended before the whole reply came";
    case UrlError::notConnectedToInternet:
        return "this Mac is not connected to the internet";
    case UrlError::dataNotAllowed:
        return "this network does not allow the data";
    case UrlError::secureConnectionFailed:
        return "no secure connection could be made";
    case UrlError::certificateBadDate:
        return "its certificate has expired";
    case UrlError::certificateNotYetValid:
        return "its certificate is not valid yet";
    case UrlError::certificateUntrusted:
    case UrlError::certificateUnknownRoot:
        return "its certificate is not trusted";
    case UrlError::clientCertificateRejected:
    case UrlError::clientCertificateRequired:
        return "it asked for a certificate of this Mac";
    case UrlError::dataLengthExceedsMaximum:
        return "its reply was too large";
    case UrlError::badServerResponse:
        return "its reply could not be read";
    case UrlError::unknown:
        break;
    }
    // This code is a cast value with no enumerator of its own, so it matches no case above and has
    // to be tested after the switch.
    if (error == kFramingTooLarge)
        return "its reply could not be read";
    return "the request could not be made";
}

} // namespace velmot::platform
