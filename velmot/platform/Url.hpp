#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmot::platform {

// An absolute URL split into its components, read by the generic syntax of RFC 3986: every
// component is kept in its percent-encoded form, exactly as written (no case folding, no
// normalisation). A text with a character the syntax does not allow does not parse.
struct Url {
    std::string scheme;
    std::optional<std::string> user; // present as soon as there is an "@" before the host
    std::optional<std::string> password;
    std::optional<std::string> host; // present with an authority ("//"); an IP literal keeps its brackets
    std::optional<uint32_t> port;
    std::string path;
    std::optional<std::string> query; // "?" alone is an empty query, present
    std::optional<std::string> fragment;

    static std::optional<Url> parse(std::string_view text);

    // The URL written back from its components.
    std::string absoluteString() const;

    // The host a socket connects to: without the brackets of an IP literal; empty without a host.
    std::string connectHost() const;

    // The path (at least "/") with the query: what goes on an HTTP request line.
    std::string target() const;

    bool operator==(const Url&) const = default;
};

// Percent-encodes `text` for one path segment: every byte but the unreserved characters
// (letters, digits, "-", ".", "_", "~") becomes "%" and two upper-case hexadecimal digits.
std::string percentEncodedSegment(std::string_view text);

} // namespace velmot::platform
