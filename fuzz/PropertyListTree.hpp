/*
 * Turns XML text into a property value and compares two such values. propertyListTree parses the
 * text, finds the single element under the plist root and hands it to tree::value, which calls
 * itself for dictionaries and arrays and passes leaf text to the integer, real and base64 readers.
 * A refusal at any depth comes back as an empty optional and is passed straight up, so one bad
 * element refuses the whole list. sameValue and sameReading stand apart from the parsing and work
 * on finished values, wherever they came from.
 */
#pragma once

// What an XML property list holds, read from pugixml's own tree (element names and text pieces)
// by rules written apart from the product's reader, so that a fault in the reader cannot hide by
// reading its own writing back the same wrong way. And values compared as a list keeps them: a
// NaN is the same NaN.

#include "velmot/platform/Types.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace velmot::fuzz {

// The same value, a NaN equal to a NaN (a list read twice holds the same NaN).
inline bool sameValue(const platform::PropertyValue& a, const platform::PropertyValue& b)
{
    // Must come first: std::get below throws when b holds another alternative. It also keeps
    // integer 1 and real 1.0 different.
    if (a.value.index() != b.value.index())
        return false;
    return std::visit(
        [&](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            const auto& right = std::get<T>(b.value);
            if constexpr (std::is_same_v<T, double>) {
                // Apart from NaN this is plain ==, so 0.0 and -0.0 count as the same.
                return (std::isnan(left) && std::isnan(right)) || left == right;
            } else if constexpr (std::is_same_v<T, platform::PropertyArray>) {
                if (left.size() != right.size())
                    return false;
                for (size_t n = 0; n < left.size(); ++n)
                    if (!sameValue(left[n], right[n]))
                        return false;
                return true;
            } else if constexpr (std::is_same_v<T, platform::PropertyDict>) {
                if (left.size() != right.size())
                    return false;
                // Both dictionaries are walked in step, so only l is tested for the end; the size
                // check above keeps r from running past its own.
                for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r)
                    if (l->first != r->first || !sameValue(l->second, r->second))
                        return false;
                return true;
            } else {
                return left == right;
            }
        },
        a.value);
}

// Both nothing, or the same value.
inline bool sameReading(const std::optional<platform::PropertyValue>& a, const std::optional<platform::PropertyValue>& b)
{
    // Once has_value agrees, an empty a means b is empty too, so neither is dereferenced.
    return a.has_value() == b.has_value() && (!a || sameValue(*a, *b));
}

namespace tree {

    // Joins the text and CDATA directly inside the node. Comments and nested elements add nothing:
    // "a<b>c</b>d" gives "ad".
    inline std::string pieces(const pugi::xml_node& node)
    {
        std::string text;
        for (auto piece = node.first_child(); piece; piece = piece.next_sibling())
            if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                text.append(piece.value());
        return text;
    }

    // Trims just these four characters, whatever the locale. The result is a view into the
    // caller's text and must not outlive it.
    inline std::string_view stripped(std::string_view text)
    {
        auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!text.empty() && space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && space(text.back()))
            text.remove_suffix(1);
        return text;
    }

    inline bool digit(char c) { return c >= '0' && c <= '9'; }

    // An optional sign, then decimal digits, within 64 bits.
    inline std::optional<int64_t> integer(std::string_view text)
    {
        text = stripped(text);
        bool negative = false;
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        if (text.empty())
            return std::nullopt;
        // 128 bits leave room for one digit too many: the magnitude is at most 2^63 before each
        // step, so multiplying by ten cannot overflow before the check below refuses it.
        unsigned __int128 magnitude = 0;
        for (char c : text) {
            if (!digit(c))
                return std::nullopt;
            magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
            if (magnitude > (unsigned __int128)INT64_MAX + 1)
                return std::nullopt;
        }
        // The loop lets 2^63 through for the negative side alone: "-9223372036854775808" is the
        // lowest int64_t, while the same digits without a minus are refused here.
        if (!negative && magnitude > (unsigned __int128)INT64_MAX)
            return std::nullopt;
        // Negated in 128 bits, because 2^63 does not fit an int64_t until it has its sign.
        return negative ? static_cast<int64_t>(-static_cast<__int128>(magnitude)) : static_cast<int64_t>(magnitude);
    }

    // A decimal number with an optional minus, fraction and exponent, or nan, inf or infinity in
    // any case; no plus sign, no hexadecimal; a number past a double's range is no number.
    inline std::optional<double> real(std::string_view text)
    {
        text = stripped(text);
        std::string_view body = text;
        if (!body.empty() && body.front() == '-')
            body.remove_prefix(1);
        std::string lower;
        for (char c : body)
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        bool named = lower == "inf" || lower == "infinity" || lower == "nan";
        if (!named && lower.starts_with("nan(") && lower.ends_with(')')) {
            named = true;
            // The length less 5 leaves out "nan(" and the closing bracket: "nan(a1)" has 7
            // characters, so the 2 from position 4 are checked. "nan()" passes with none.
            for (char c : std::string_view(lower).substr(4, lower.size() - 5))
                named = named && (digit(c) || (c >= 'a' && c <= 'z') || c == '_');
        }
        if (!named) {
            // The form is checked by hand because strtod alone would also take a plus sign or
            // hexadecimal. One digit on either side of the point is enough: "5." and ".5" pass,
            // "." does not.
            size_t at = 0, whole = 0, fraction = 0;
            while (at < body.size() && digit(body[at]))
                ++at, ++whole;
            if (at < body.size() && body[at] == '.')
                for (++at; at < body.size() && digit(body[at]); ++at)
                    ++fraction;
            if (whole + fraction == 0)
                return std::nullopt;
            if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
                ++at;
                if (at < body.size() && (body[at] == '+' || body[at] == '-'))
                    ++at;
                size_t exponent = 0;
                while (at < body.size() && digit(body[at]))
                    ++at, ++exponent;
                if (exponent == 0)
                    return std::nullopt;
            }
            // Anything left over refuses the text, such as the "x10" of "0x10".
            if (at != body.size())
                return std::nullopt;
        }
        std::string copy(text);
        char* end = nullptr;
        // strtod sets errno on a range error but never clears it, so an older ERANGE would
        // otherwise be taken for this number's.
        errno = 0;
        double number = std::strtod(copy.c_str(), &end);
        // ERANGE counts only with a zero or infinite result: "1e999" and "1e-400" are refused,
        // while a tiny number that is still above zero is kept. A written "inf" is let through by
        // name.
        if (end != copy.c_str() + copy.size() || (!named && errno == ERANGE && (number == 0 || std::isinf(number))))
            return std::nullopt;
        return number;
    }

    // Base64 with white space anywhere and padding only at the end; bits short of a byte are
    // dropped.
    inline std::optional<platform::Bytes> base64(std::string_view text)
    {
        platform::Bytes bytes;
        uint32_t held = 0;
        int bits = 0;
        bool padded = false;
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            if (c == '=') {
                padded = true;
                continue;
            }
            int six = c >= 'A' && c <= 'Z' ? c - 'A'
                : c >= 'a' && c <= 'z'     ? c - 'a' + 26
                : digit(c)                 ? c - '0' + 52
                : c == '+'                 ? 62
                : c == '/'                 ? 63
                                           : -1;
            // After the first "=" only white space and more "=" may follow.
            if (six < 0 || padded)
                return std::nullopt;
            held = (held << 6 | static_cast<uint32_t>(six)) & 0xFFFFFF;
            bits += 6;
            // At most one byte is ready per character, since fewer than 8 bits are ever left
            // waiting. "TQ==" gives 19 and 16: held is 1232 with 12 bits, 1232 >> 4 is 77, the
            // letter M, and the 4 spare bits are never written.
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<uint8_t>(held >> bits));
            }
        }
        return bytes;
    }

    inline bool element(const pugi::xml_node& node) { return node.type() == pugi::node_element; }

    inline std::optional<platform::PropertyValue> value(const pugi::xml_node& node, int level)
    {
        // Bounds the recursion, so deep nesting ends in a refusal and not a stack overflow. The
        // outermost value is level 1.
        if (level > 256)
            return std::nullopt;
        const std::string name = node.name();
        if (name == "dict") {
            platform::PropertyDict dict;
            // Holds a key still waiting for its value. Two keys in a row, a value with no key, or
            // a key left at the end each refuse the dictionary.
            std::optional<std::string> key;
            for (auto child = node.first_child(); child; child = child.next_sibling()) {
                if (!element(child))
                    continue;
                if (std::string_view(child.name()) == "key") {
                    if (key)
                        return std::nullopt;
                    key = pieces(child);
                } else {
                    auto member = key ? value(child, level + 1) : std::nullopt;
                    if (!member)
                        return std::nullopt;
                    // A repeated key keeps its last value.
                    dict.insert_or_assign(*key, std::move(*member));
                    key.reset();
                }
            }
            if (key)
                return std::nullopt;
            return platform::PropertyValue(std::move(dict));
        }
        if (name == "array") {
            platform::PropertyArray items;
            for (auto child = node.first_child(); child; child = child.next_sibling()) {
                if (!element(child))
                    continue;
                auto item = value(child, level + 1);
                if (!item)
                    return std::nullopt;
                items.push_back(std::move(*item));
            }
            return platform::PropertyValue(std::move(items));
        }
        // The name alone decides; whatever the element contains is ignored.
        if (name == "true" || name == "false")
            return platform::PropertyValue(name == "true");
        const std::string text = pieces(node);
        // Strings and dates keep their white space, unlike numbers, and a date's text is not
        // checked here.
        if (name == "string")
            return platform::PropertyValue(text);
        if (name == "date")
            return platform::PropertyValue(platform::PropertyDate { text });
        if (name == "integer") {
            auto number = tree::integer(text);
            return number ? std::optional<platform::PropertyValue>(*number) : std::nullopt;
        }
        if (name == "real") {
            auto number = tree::real(text);
            return number ? std::optional<platform::PropertyValue>(*number) : std::nullopt;
        }
        if (name == "data") {
            auto bytes = tree::base64(text);
            return bytes ? std::optional<platform::PropertyValue>(std::move(*bytes)) : std::nullopt;
        }
        return std::nullopt;
    }

} // namespace tree

// What the list `xml` holds by the tree pugixml reads from it: nothing when it is not a list of one
// value of the known kinds within 256 levels.
inline std::optional<platform::PropertyValue> propertyListTree(std::string_view xml)
{
    pugi::xml_document document;
    // parse_ws_pcdata keeps text made only of white space, so a string of two spaces does not read
    // as empty. It also leaves such text between elements, which the loops skip through element().
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8))
        return std::nullopt;
    std::optional<pugi::xml_node> only;
    // With no plist root, child() gives a null node, the loop does not run and the result is
    // nothing.
    for (auto child = document.child("plist").first_child(); child; child = child.next_sibling()) {
        if (!tree::element(child))
            continue;
        if (only)
            return std::nullopt;
        only = child;
    }
    // The value holds its own copies of the text, so it outlives the document.
    return only ? tree::value(*only, 1) : std::nullopt;
}

// The dictionary the list holds, or nothing.
inline std::optional<platform::PropertyDict> propertyListTreeDict(std::string_view xml)
{
    auto list = propertyListTree(xml);
    // The pointer leads into the local list, so the dictionary is returned as a copy.
    if (const auto* dict = list ? list->get<platform::PropertyDict>() : nullptr)
        return *dict;
    return std::nullopt;
}

} // namespace velmot::fuzz
