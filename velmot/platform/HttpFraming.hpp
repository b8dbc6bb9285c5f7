#pragma once

#include "velmot/platform/Http.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform {

// What an answer's status line and headers may hold, and its framing between two pieces of its
// body (a chunk's line end and the next size line); each line of them holds at most
// kFramingLineLimit bytes with its line end. The transport stops an answer past either as the
// bytes arrive, whatever its body's limit.
inline constexpr uint64_t kFramingLimit = uint64_t { 1 } << 20;
inline constexpr uint64_t kFramingLineLimit = uint64_t { 8 } << 10;

// How an answer past those limits ends: the system's code for an answer it cannot parse.
inline constexpr UrlError kFramingTooLarge = static_cast<UrlError>(-1017);

// Whether the values of an answer's Content-Length headers (none, one, or several that repeat one
// length, each maybe a list of it) say one length: a whole number of bytes, nothing before or after
// it but spaces, that fits in 64 bits. A negative length, one past 2^64 or two that differ frame
// nothing: such an answer ends as badServerResponse.
bool oneLength(const std::vector<std::string_view>& values);

// What was wrong with an answer that arrived but was refused, as the end of a sentence about it
// ("is larger than 64 MB"), for a request whose body limit was `bodyLimit`; none for a failure
// that got no answer.
std::optional<std::string> refusedAnswer(UrlError error, uint64_t bodyLimit = HttpRequest::kReplyLimit);

// What happened to a request that got no answer, in words a person reads ("no answer in time").
std::string unanswered(UrlError error);

} // namespace velmot::platform
