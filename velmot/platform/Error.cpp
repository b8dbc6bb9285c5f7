/*
 * Gives the typed errors their message texts and maps exceptions to a domain and code. Each
 * constructor has its sentence built before the base class is initialised, because what() is fixed
 * from then on; causes are attached afterwards in the constructor body. bridgedCode works the
 * other way, from a caught exception back to an ErrorCode.
 */
#include "velmot/platform/Error.hpp"

#include <cstring>
#include <system_error>

namespace velmot {

namespace {

std::string urlDescription(int code)
{
    switch (code) {
    case UrlError::kTimedOut:
        return "The request timed out.";
    case UrlError::kCannotFindHost:
        return "A server with the specified hostname could not be found.";
    case UrlError::kCannotConnectToHost:
        return "Could not connect to the server.";
    case UrlError::kNetworkConnectionLost:
        return "The network connection was lost.";
    case UrlError::kDNSLookupFailed:
        return "The host name could not be looked up.";
    case UrlError::kNotConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case UrlError::kInternationalRoamingOff:
        return "International roaming is currently off.";
    case UrlError::kDataNotAllowed:
        return "A data connection is not currently allowed.";
    default:
        // Codes without a sentence of their own keep their number in the text: -1200 ends in "(URL
        // error -1200)."
        return "The network transfer failed (URL error " + std::to_string(code) + ").";
    }
}

std::string cocoaDescription(int code)
{
    switch (code) {
    case CocoaError::kFileNoSuchFile:
        return "The file doesn't exist.";
    case CocoaError::kFileReadNoPermission:
        return "The file couldn't be opened because you don't have permission to view it.";
    case CocoaError::kFileWriteNoPermission:
        return "The file couldn't be saved because you don't have permission.";
    case CocoaError::kFileWriteOutOfSpace:
        return "The file couldn't be saved because there isn't enough space.";
    case CocoaError::kFileWriteVolumeReadOnly:
        return "The file couldn't be saved because the volume is read only.";
    // kFileWriteUnknown lands here too, along with codes that have no constant.
    default:
        return "The file couldn't be saved.";
    }
}

} // namespace

// Tests for Error first so that a subclass's bridged() override decides; CancellationError has
// none and so gets the program's domain with code 1.
ErrorCode bridgedCode(const std::exception& error)
{
    if (auto* own = dynamic_cast<const Error*>(&error))
        return own->bridged();
    if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = system->code().category();
        // Only these two categories hold errno values on POSIX systems. A code from another one,
        // such as iostream_category, would be misread as an errno, so it takes the fallback below.
        if (category == std::generic_category() || category == std::system_category())
            return { std::string(ErrorDomain::posix), system->code().value() };
    }
    return { std::string(ErrorDomain::velmot), 1 };
}

// The base is initialised before the members, so the message is built while operation still holds
// its text; only then is it moved. "open" with ENOENT gives "open: No such file or directory" in
// the C locale.
PosixError::PosixError(std::string operation, int code)
    : Error(operation + ": " + std::strerror(code))
    , operation_(std::move(operation))
    , code_(code)
{
}

UrlError::UrlError(int code, std::vector<std::exception_ptr> underlying)
    : Error(urlDescription(code))
    , code_(code)
{
    // The vector was taken by value, so its pointers can be moved out; their order is kept.
    for (auto& error : underlying)
        addUnderlying(std::move(error));
}

CocoaError::CocoaError(int code, std::vector<std::exception_ptr> underlying)
    : Error(cocoaDescription(code))
    , code_(code)
{
    for (auto& error : underlying)
        addUnderlying(std::move(error));
}

} // namespace velmot
