#include "velmot/platform/Json.hpp"
#include "velmot/platform/HexDigit.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <unicode/utf8.h>
#include <vector>

namespace velmot::platform {

namespace {

constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Four hexadecimal digits at `at`; -1 when they are not.
int32_t hex4(std::string_view text, size_t at)
{
    if (text.size() - at < 4)
        return -1;
    int32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        int digit = hexDigit(text[at + i]);
        if (digit < 0)
            return -1;
        value = value << 4 | digit;
    }
    return value;
}

// The length of the well-formed UTF-8 scalar at `at` (its lead byte at least 0x80), 0 for a
// broken, overlong or surrogate form or one past U+10FFFF: the bytes JSON text may hold.
size_t scalarLength(std::string_view text, size_t at)
{
    // No scalar is longer than four bytes: a window of them keeps the offsets small.
    std::string_view window = text.substr(at, 4);
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(window.data(), next, static_cast<int32_t>(window.size()), c);
    return c < 0 ? 0 : static_cast<size_t>(next);
}

// The byte a one-letter escape stands for: '"', '\\' and '/' stand for themselves.
char unescaped(char kind)
{
    switch (kind) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return kind;
    }
}

// Decodes the checked string content `raw` (between its quotes) into `out`, which may be where
// `raw` lies or before it: the decoded form is never longer. Gives the decoded length.
size_t decode(std::string_view raw, char* out)
{
    size_t written = 0;
    for (size_t at = 0; at < raw.size();) {
        if (raw[at] != '\\') {
            out[written++] = raw[at++];
            continue;
        }
        char kind = raw[at + 1];
        at += 2;
        if (kind != 'u') {
            out[written++] = unescaped(kind);
            continue;
        }
        auto c = static_cast<uint32_t>(hex4(raw, at));
        at += 4;
        if (c >= 0xD800 && c <= 0xDBFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(hex4(raw, at + 2)) - 0xDC00);
            at += 6;
        }
        U8_APPEND_UNSAFE(out, written, c);
    }
    return written;
}

// One pass over JSON text that checks it as nlohmann's parser does, with the open arrays and
// objects on a stack of its own (nesting costs heap, never the thread's stack), and notes where
// the string at the path lies.
class PathScan {
public:
    PathScan(std::string_view text, std::span<const std::string_view> path)
        : text_(text)
        , path_(path)
    {
    }

    // Whether the text is one JSON value; `found` then holds the last string at the path.
    bool read()
    {
        // A byte-order mark is passed over; the start of one alone is an error.
        if (!text_.empty() && static_cast<uint8_t>(text_[0]) == 0xEF) {
            if (!text_.starts_with("\xEF\xBB\xBF"))
                return false;
            at_ = 3;
        }
        for (;;) {
            Step step = value();
            if (step == Step::failed)
                return false;
            if (step == Step::opened)
                continue;
            // The value is whole: close what ends after it, until another value is due.
            for (;;) {
                skipBlanks();
                if (open_.empty())
                    return at_ == text_.size();
                bool object = open_.back() == '{';
                if (next(',')) {
                    if (object && !key())
                        return false;
                    break;
                }
                if (!next(object ? '}' : ']'))
                    return false;
                open_.pop_back();
                matched_ = std::min(matched_, open_.size());
            }
        }
    }

    // The raw content (between the quotes) of the last string found at the path.
    std::optional<std::string_view> found;

private:
    void skipBlanks()
    {
        while (at_ < text_.size() && isBlank(text_[at_]))
            ++at_;
    }

    bool next(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool literal(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    enum class Step { failed, whole, opened };

    // The value that starts here. An object or array that holds something is left open, with
    // its first key read, and its first value is due next.
    Step value()
    {
        skipBlanks();
        if (at_ >= text_.size())
            return Step::failed;
        bool atPath = open_.size() == path_.size() && matched_ == path_.size();
        auto whole = [](bool read) { return read ? Step::whole : Step::failed; };
        switch (text_[at_]) {
        case '{':
        case '[': {
            char kind = text_[at_++];
            open_.push_back(kind);
            skipBlanks();
            if (next(kind == '{' ? '}' : ']')) {
                open_.pop_back();
                return Step::whole;
            }
            if (kind == '{' && !key())
                return Step::failed;
            return Step::opened;
        }
        case '"': {
            auto raw = string();
            if (raw && atPath)
                found = raw;
            return whole(raw.has_value());
        }
        case 't':
            return whole(literal("true"));
        case 'f':
            return whole(literal("false"));
        case 'n':
            return whole(literal("null"));
        default:
            return whole(number());
        }
    }

    // A key of the innermost open object and its colon. A key on the path puts the path one
    // level further and drops what an earlier same key held.
    bool key()
    {
        skipBlanks();
        if (at_ >= text_.size() || text_[at_] != '"')
            return false;
        auto raw = string();
        if (!raw)
            return false;
        size_t depth = open_.size();
        if (matched_ + 1 >= depth) {
            matched_ = depth - 1;
            if (depth <= path_.size() && sameKey(*raw, path_[depth - 1])) {
                matched_ = depth;
                found.reset();
            }
        }
        skipBlanks();
        return next(':');
    }

    // Whether the checked string content `raw` decodes to `wanted`. Each decoded byte takes at
    // most six bytes of text, so a long key is never decoded.
    static bool sameKey(std::string_view raw, std::string_view wanted)
    {
        if (raw.find('\\') == std::string_view::npos)
            return raw == wanted;
        if (raw.size() > 6 * wanted.size())
            return false;
        std::string decoded(raw.size(), '\0');
        decoded.resize(decode(raw, decoded.data()));
        return decoded == wanted;
    }

    // The string that starts here, checked: its raw content between the quotes.
    std::optional<std::string_view> string()
    {
        size_t start = ++at_;
        for (;;) {
            if (at_ >= text_.size())
                return std::nullopt;
            auto byte = static_cast<uint8_t>(text_[at_]);
            if (byte == '"')
                break;
            if (byte < 0x20)
                return std::nullopt;
            if (byte >= 0x80) {
                size_t length = scalarLength(text_, at_);
                if (length == 0)
                    return std::nullopt;
                at_ += length;
                continue;
            }
            ++at_;
            if (byte == '\\' && !escape())
                return std::nullopt;
        }
        return text_.substr(start, at_++ - start);
    }

    // The escape after a backslash; a high surrogate only with its low one.
    bool escape()
    {
        if (at_ >= text_.size())
            return false;
        switch (text_[at_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u': {
            int32_t c = hex4(text_, at_);
            at_ += 4;
            if (c < 0 || (c >= 0xDC00 && c <= 0xDFFF))
                return false;
            if (c < 0xD800 || c > 0xDBFF)
                return true;
            if (!literal("\\u"))
                return false;
            int32_t low = hex4(text_, at_);
            at_ += 4;
            return low >= 0xDC00 && low <= 0xDFFF;
        }
        default:
            return false;
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, whose value is finite (nlohmann's parser
    // refuses one that overflows a double).
    bool number()
    {
        size_t start = at_;
        auto digits = [this] {
            size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > from;
        };
        next('-');
        if (!next('0')) {
            if (at_ >= text_.size() || text_[at_] < '1' || text_[at_] > '9')
                return false;
            digits();
        }
        if (next('.') && !digits())
            return false;
        if (next('e') || next('E')) {
            if (!next('+'))
                next('-');
            if (!digits())
                return false;
        }
        // Read in the C locale, whatever the program's: its decimal point is a full stop.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t {});
        std::string token(text_.substr(start, at_ - start));
        return std::isfinite(strtod_l(token.c_str(), nullptr, c));
    }

    std::string_view text_;
    std::span<const std::string_view> path_;
    size_t at_ = 0;
    std::vector<char> open_; // '{' or '[' for each open container, outermost first
    size_t matched_ = 0; // how many open objects, from the outermost, are at the path's keys
};

} // namespace

std::optional<std::string> takeJsonString(std::string text, std::span<const std::string_view> path)
{
    if (path.empty() || text.find('\0') != std::string::npos)
        return std::nullopt;
    PathScan scan(text, path);
    if (!scan.read() || !scan.found)
        return std::nullopt;
    std::string_view raw = *scan.found;
    text.resize(decode(raw, text.data()));
    return text;
}

} // namespace velmot::platform
