/*
 * Splits URL text by cutting it at its delimiters in a fixed order, and writes it back from the
 * pieces. Url::parse takes the scheme, then the fragment and the query, hands the authority to
 * parseAuthority and keeps what is left as the path. Each piece is checked against its own
 * character set, and the first bad one ends the parse with nothing. No escape is decoded, so
 * absoluteString and target join the stored pieces without encoding them again.
 */
#include "velmot/platform/Url.hpp"

#include <charconv>

namespace velmot::platform {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c)
{
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}
bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; }
bool isQueryChar(char c) { return isPathChar(c) || c == '?'; }
bool isUserInfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool isRegNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }
bool isIpLiteralChar(char c) { return isHex(c) || c == ':' || c == '.'; }

// Every character is allowed by `allowed` or starts a well-formed "%XX".
template <class Allowed> bool wellFormed(std::string_view text, Allowed allowed)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so i + 2 reaches the end and
            // it is refused, while "%41" passes and i skips its digits.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view scheme)
{
    if (scheme.empty() || !isAlpha(scheme.front()))
        return false;
    for (char c : scheme)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

bool parseAuthority(std::string_view authority, Url& url)
{
    // The first "@" ends the user information; a second one lands in the host, whose characters
    // exclude it, so "a@b@c" fails.
    if (auto at = authority.find('@'); at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        if (!wellFormed(userInfo, isUserInfoChar))
            return false;
        auto colon = userInfo.find(':');
        url.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            url.password = std::string(userInfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }

    std::string_view host;
    std::string_view rest;
    // An IP literal has colons of its own, so its end is the bracket: "[::1]:8080" gives host
    // "[::1]" and rest ":8080".
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        std::string_view inside = host.substr(1, host.size() - 2);
        // wellFormed lets "%XX" through whatever the character set, so the percent sign needs its
        // own test here.
        if (inside.empty() || !wellFormed(inside, isIpLiteralChar) || inside.find('%') != std::string_view::npos)
            return false;
        rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return false;
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (!wellFormed(host, isRegNameChar))
            return false;
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    url.host = std::string(host);

    if (rest.empty())
        return true;
    std::string_view digits = rest.substr(1);
    if (digits.empty())
        return true; // "host:" names no port
    uint32_t port = 0;
    // The number must use up all the digits: "80a" stops at the "a", and a value beyond uint32_t
    // sets the error; both refuse the URL.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || !isDigit(digits.front()))
        return false;
    url.port = port;
    return true;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    Url url;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !validScheme(text.substr(0, colon)))
        return std::nullopt;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!wellFormed(fragment, isQueryChar))
            return std::nullopt;
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!wellFormed(query, isQueryChar))
            return std::nullopt;
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        if (!parseAuthority(rest.substr(0, slash), url))
            return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!wellFormed(rest, isPathChar))
        return std::nullopt;
    url.path = std::string(rest);
    return url;
}

std::string Url::absoluteString() const
{
    std::string text = scheme + ":";
    if (host) {
        text += "//";
        if (user) {
            text += *user;
            if (password)
                text += ":" + *password;
            text += "@";
        }
        text += *host;
        if (port)
            text += ":" + std::to_string(*port);
    }
    text += path;
    if (query)
        text += "?" + *query;
    if (fragment)
        text += "#" + *fragment;
    return text;
}

std::string Url::connectHost() const
{
    if (!host)
        return {};
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        return host->substr(1, host->size() - 2);
    return *host;
}

std::string Url::target() const
{
    std::string text = path.empty() ? "/" : path;
    if (query)
        text += "?" + *query;
    return text;
}

std::string percentEncodedSegment(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c)) {
            encoded += c;
            continue;
        }
        // Where char is signed a high byte is negative, and its shift would index before kHex; as
        // unsigned, 0xE9 splits into 0x0E and 0x09 and gives "%E9".
        auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 0x0F];
    }
    return encoded;
}

} // namespace velmot::platform
