#pragma once

#include "velmot/platform/Http.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmot::platform {

// What an answer's status line and headers may hold, and its framing between two pieces of its
// body (a chunk's line end and the next size line); each line of them holds at most
// kFramingLineLimit bytes with its line end. The transport stops an answer past either as the
// bytes arrive, whatever its body's limit.
inline constexpr uint64_t kFramingLimit = uint64_t { 1 } << 20;
inline constexpr uint64_t kFramingLineLimit = uint64_t { 8 } << 10;

// How an answer past those limits ends: the system's code for an answer it cannot parse.
inline constexpr UrlError kFramingTooLarge = static_cast<UrlError>(-1017);

// What was wrong with an answer that arrived but was refused, as the end of a sentence about it
// ("is larger than 64 MB"), for a request whose body limit was `bodyLimit`; none for a failure
// that got no answer.
std::optional<std::string> refusedAnswer(UrlError error, uint64_t bodyLimit = HttpRequest::kReplyLimit);

} // namespace velmot::platform
