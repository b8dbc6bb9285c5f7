/*
 * Flattens an error and the errors it carries into a list of domain and code pairs, looks these up
 * in a fixed table, and words the kind found there. causes does the walk, kind takes the first
 * entry that the table knows, and text turns the kind into a sentence. No state is kept between
 * calls, and the exception_ptr overloads unwrap the pointer and hand over to the others.
 */
#include "velmot/models/ModelFailure.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace velmot {

namespace {

// Depth counts from 0, so 3 allows four levels. The limit also ends the walk if errors should
// refer back to one another.
constexpr int kDeepest = 3;

struct KnownCode {
    std::string_view domain;
    int64_t code;
    ModelFailure::Kind kind;
};

using enum ModelFailure::Kind;

// Each pair stands here once, so the order of the rows does not matter; the order of the causes
// decides.
constexpr std::array kKnown = {
    KnownCode { ErrorDomain::url, -1009, offline },
    KnownCode { ErrorDomain::url, -1005, offline },
    KnownCode { ErrorDomain::url, -1020, offline },
    KnownCode { ErrorDomain::url, -1001, unreachable },
    KnownCode { ErrorDomain::url, -1003, unreachable },
    KnownCode { ErrorDomain::url, -1004, unreachable },
    KnownCode { ErrorDomain::url, -1006, unreachable },
    KnownCode { ErrorDomain::url, -1018, unreachable },
    // POSIX codes by name: their numbers are this machine's errno values.
    KnownCode { ErrorDomain::posix, ENETDOWN, unreachable },
    KnownCode { ErrorDomain::posix, ENETUNREACH, unreachable },
    KnownCode { ErrorDomain::posix, EHOSTUNREACH, unreachable },
    KnownCode { ErrorDomain::cocoa, 640, diskFull },
    KnownCode { ErrorDomain::posix, ENOSPC, diskFull },
    KnownCode { ErrorDomain::posix, EDQUOT, diskFull },
    KnownCode { ErrorDomain::cocoa, 513, notAllowed },
    KnownCode { ErrorDomain::cocoa, 257, notAllowed },
    KnownCode { ErrorDomain::cocoa, 642, notAllowed },
    KnownCode { ErrorDomain::posix, EACCES, notAllowed },
    KnownCode { ErrorDomain::posix, EPERM, notAllowed },
    KnownCode { ErrorDomain::posix, EROFS, notAllowed },
};

// Declared ahead because the two overloads call each other: one unwraps a pointer, the other
// descends into the error.
void collect(const std::exception& error, int depth, std::vector<ErrorCode>& out);

void collect(const std::exception_ptr& error, int depth, std::vector<ErrorCode>& out)
{
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        collect(e, depth, out);
    } catch (...) {
        // Not a standard exception: it carries no error codes.
    }
}

void collect(const std::exception& error, int depth, std::vector<ErrorCode>& out)
{
    if (depth > kDeepest)
        return;
    // Added before the descent, which gives the outer error precedence over what it wraps.
    out.push_back(bridgedCode(error));
    // Only Error exposes further errors; another standard exception adds its own code and ends
    // this branch.
    auto* own = dynamic_cast<const Error*>(&error);
    if (!own)
        return;
    for (const auto& underlying : own->underlyingErrors())
        collect(underlying, depth + 1, out);
    for (const auto& stored : own->storedErrors())
        collect(stored, depth + 1, out);
}

std::string sentence(ModelFailure::Kind kind, const char* description)
{
    switch (kind) {
    case offline:
        return "this Mac is offline. Velmot downloads it as soon as the Mac is back online.";
    case unreachable:
        return "couldn't reach Hugging Face. Try again in a moment.";
    case diskFull:
        // Qualified, because the bare name is the enumerator here. The kind carries no size, so
        // the sentence goes without one.
        return ModelFailure::diskFull(std::nullopt);
    case notAllowed:
        return "macOS did not let Velmot save it in ~/Library/Application Support. Check that your account can "
               "write there, or ask whoever manages this Mac, then try again.";
    case other:
        return description;
    }
    return description;
}

} // namespace

std::vector<ErrorCode> ModelFailure::causes(const std::exception& error, int depth)
{
    std::vector<ErrorCode> out;
    collect(error, depth, out);
    return out;
}

ModelFailure::Kind ModelFailure::kind(const std::exception& error)
{
    // An unknown wrapper does not end the search: when an error with no row in the table wraps a
    // POSIX ENOSPC, the first entry is passed over, the second matches and the answer is diskFull.
    for (const auto& cause : causes(error)) {
        auto found = std::find_if(kKnown.begin(), kKnown.end(),
            [&](const KnownCode& known) { return known.domain == cause.domain && known.code == cause.code; });
        if (found != kKnown.end())
            return found->kind;
    }
    return other;
}

ModelFailure::Kind ModelFailure::kind(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return kind(e);
    } catch (...) {
        return other;
    }
}

std::string ModelFailure::text(const std::exception& error) { return sentence(kind(error), error.what()); }

std::string ModelFailure::text(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return text(e);
    } catch (...) {
        return "unknown error";
    }
}

std::string ModelFailure::diskFull(const std::optional<std::string>& size)
{
    std::string text = "there is not enough free space on this Mac";
    if (size)
        text += " for its " + *size;
    return text + ". Free some up, then try again.";
}

} // namespace velmot
