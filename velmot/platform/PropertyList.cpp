/*
 * Turns XML property list text into a PropertyValue tree, and a tree back into text. Reading goes
 * through parse, which checks the outer shape and hands the single root element to value; value,
 * dictionary and array then call each other down the tree, and a nullopt is passed up, so one bad
 * element refuses the whole list. Writing goes through xml, which lets asWritten drop or adjust
 * what the text cannot hold before appendValue adds each node to one string. No state is kept
 * between calls.
 */
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/XmlText.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <pugixml.hpp>

namespace velmot::PropertyList {

using platform::Absent;
using platform::Bytes;
using platform::PropertyArray;
using platform::PropertyDate;
using platform::PropertyDict;
using platform::PropertyValue;

namespace {

// Bounds the recursion among value, dictionary and array when reading. The root element counts as
// 1, so a value at depth 256 is still read and one at 257 refuses the list.
constexpr int kMaxDepth = 256;
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gathers six bits per digit and gives out a byte once eight are there. For "TQ==" the digits are
// 19 and 16, which make 1232 in twelve bits; shifting out the low 4 leaves 77, and those 4 bits
// are dropped. Empty text gives empty data, not a failure.
std::optional<Bytes> decodeBase64(std::string_view text)
{
    Bytes out;
    uint32_t buffer = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        auto index = kBase64.find(c);
        // After an '=' only blanks and more '=' may follow; a further digit refuses the text.
        if (index == std::string_view::npos || padding)
            return std::nullopt;
        // Used bits simply run off the top of the buffer: no more than the low 12 are still
        // needed.
        buffer = (buffer << 6) | static_cast<uint32_t>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::string encodeBase64(const Bytes& bytes)
{
    std::string out;
    size_t i = 0;
    // Written as a sum because size() - 3 would wrap round for fewer than three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        for (int shift : { 18, 12, 6, 0 })
            out += kBase64[(n >> shift) & 0x3F];
    }
    // The missing bytes count as zero bits. A lone 77 gives the digits 19 and 16, so "TQ=="; two
    // bytes give three digits and one '='.
    if (size_t rest = bytes.size() - i; rest > 0) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            n |= uint32_t(bytes[i + 1]) << 8;
        out += kBase64[(n >> 18) & 0x3F];
        out += kBase64[(n >> 12) & 0x3F];
        out += rest == 2 ? kBase64[(n >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::optional<PropertyValue> value(const pugi::xml_node& node, int depth);

bool isElement(const pugi::xml_node& node) { return node.type() == pugi::node_element; }

// Every piece of an element's text: a remark or a CDATA section may stand in the middle of it.
std::string textOf(const pugi::xml_node& node)
{
    std::string text;
    for (auto child : node.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

// Keys and values must alternate, with `key` holding the one that awaits its value. Two keys in a
// row, a value without a key or a key left at the end refuse the list; an empty dict is accepted.
std::optional<PropertyValue> dictionary(const pugi::xml_node& node, int depth)
{
    PropertyDict dict;
    std::optional<std::string> key;
    for (auto child : node.children()) {
        if (!isElement(child))
            continue;
        if (std::string_view(child.name()) == "key") {
            if (key)
                return std::nullopt;
            key = textOf(child);
            continue;
        }
        if (!key)
            return std::nullopt;
        auto member = value(child, depth + 1);
        if (!member)
            return std::nullopt;
        // A repeated key overwrites the earlier value, so the last one stands. Moving from the key
        // leaves the optional engaged, hence the reset: without it the next key would count as a
        // second in a row.
        dict[std::move(*key)] = std::move(*member);
        key.reset();
    }
    if (key)
        return std::nullopt;
    return PropertyValue(std::move(dict));
}

std::optional<PropertyValue> array(const pugi::xml_node& node, int depth)
{
    PropertyArray items;
    for (auto child : node.children()) {
        if (!isElement(child))
            continue;
        auto item = value(child, depth + 1);
        if (!item)
            return std::nullopt;
        items.push_back(std::move(*item));
    }
    return PropertyValue(std::move(items));
}

std::optional<PropertyValue> value(const pugi::xml_node& node, int depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    std::string_view name = node.name();
    if (name == "dict")
        return dictionary(node, depth);
    if (name == "array")
        return array(node, depth);
    std::string text = textOf(node);
    if (name == "string")
        return PropertyValue(std::move(text));
    if (name == "date")
        return PropertyValue(PropertyDate { std::move(text) });
    if (name == "true")
        return PropertyValue(true);
    if (name == "false")
        return PropertyValue(false);
    if (name == "integer") {
        auto digits = unicode::trimmed(text, unicode::Spaces::xml);
        // One sign: "+-5" is no number.
        if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
            digits.remove_prefix(1);
        int64_t number = 0;
        // from_chars takes a minus but no plus, which is why one was removed above. It stops at
        // the first character it cannot use, so `end` is checked too: "12a" is refused, as is a
        // number beyond 64 bits.
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return std::nullopt;
        return PropertyValue(number);
    }
    if (name == "real") {
        auto digits = unicode::trimmed(text, unicode::Spaces::xml);
        double number = 0;
        // Does not depend on the locale: the decimal separator is a point. "1e999" is out of range
        // and refused.
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return std::nullopt;
        return PropertyValue(number);
    }
    if (name == "data") {
        auto bytes = decodeBase64(text);
        if (!bytes)
            return std::nullopt;
        return PropertyValue(std::move(*bytes));
    }
    // An unknown element refuses the list instead of being skipped.
    return std::nullopt;
}

using XmlText::appendEscaped;
using XmlText::makeWritable;
using XmlText::writablePrefix;

// `value` as asWritten() gives it, made in place: nothing is copied.
void makeWritable(PropertyValue& value)
{
    std::visit(
        [](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                makeWritable(v);
            } else if constexpr (std::is_same_v<T, PropertyDate>) {
                makeWritable(v.text);
            } else if constexpr (std::is_same_v<T, PropertyArray>) {
                // Absent items go before the descent, and later ones move down: 1, absent, 2 is
                // written as two items.
                std::erase_if(v, [](const PropertyValue& item) { return item.isAbsent(); });
                for (auto& item : v)
                    makeWritable(item);
            } else if constexpr (std::is_same_v<T, PropertyDict>) {
                std::erase_if(v, [](const auto& member) { return member.second.isAbsent(); });
                for (auto& member : v)
                    makeWritable(member.second);
                auto keptAsItIs = [](const auto& member) { return writablePrefix(member.first) == member.first.size(); };
                // When no key would change, the map stays as it is; this return leaves only the
                // lambda.
                if (std::all_of(v.begin(), v.end(), keptAsItIs))
                    return;
                // Keys that read the same once written: the last in order stands, as a reader takes
                // it. Members move over in order, so each lands at the end unless its key changed.
                PropertyDict members;
                while (!v.empty()) {
                    // A key inside the map is const; taking the node out lets it be changed while
                    // the member's value stays where it is.
                    auto member = v.extract(v.begin());
                    makeWritable(member.key());
                    // If the key is already there, the insert leaves the node in `member`, which
                    // is how the next line knows of the clash.
                    auto at = members.insert(members.end(), std::move(member));
                    if (!member.empty())
                        at->second = std::move(member.mapped());
                }
                v = std::move(members);
            }
        },
        value.value);
}

void appendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth), '\t'); }

// The XML form of a value as asWritten() gives it.
void appendValue(std::string& out, const PropertyValue& value, int depth)
{
    appendIndent(out, depth);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Absent>) {
                out += "<dict/>\n";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "<true/>\n" : "<false/>\n";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out += "<integer>" + std::to_string(v) + "</integer>\n";
            } else if constexpr (std::is_same_v<T, double>) {
                char buffer[32];
                // The shortest form that reads back as the same double. It takes at most 24
                // characters, so the buffer cannot run out.
                auto result = std::to_chars(std::begin(buffer), std::end(buffer), v);
                out += "<real>";
                out.append(buffer, result.ptr);
                out += "</real>\n";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += "<string>";
                appendEscaped(out, v);
                out += "</string>\n";
            } else if constexpr (std::is_same_v<T, Bytes>) {
                out += "<data>" + encodeBase64(v) + "</data>\n";
            } else if constexpr (std::is_same_v<T, PropertyDate>) {
                out += "<date>";
                appendEscaped(out, v.text);
                out += "</date>\n";
            } else if constexpr (std::is_same_v<T, PropertyArray>) {
                out += "<array>\n";
                for (const auto& item : v)
                    appendValue(out, item, depth + 1);
                appendIndent(out, depth);
                out += "</array>\n";
            } else {
                // Stops the build if a type without a branch of its own reaches this point.
                static_assert(std::is_same_v<T, PropertyDict>);
                out += "<dict>\n";
                for (const auto& [key, member] : v) {
                    appendIndent(out, depth + 1);
                    out += "<key>";
                    appendEscaped(out, key);
                    out += "</key>\n";
                    appendValue(out, member, depth + 1);
                }
                appendIndent(out, depth);
                out += "</dict>\n";
            }
        },
        value.value);
}

} // namespace

std::optional<PropertyValue> parse(std::string_view xml)
{
    // Text made only of blanks is kept, so a string holding one space reads as that space. Blanks
    // between elements therefore appear as nodes too, which the loops pass over with isElement.
    pugi::xml_document document;
    // No entity or doctype processing beyond skipping it: a list never pulls in anything else.
    auto result = document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata,
        pugi::encoding_utf8);
    if (!result)
        return std::nullopt;
    auto root = document.child("plist");
    if (!root)
        return std::nullopt;
    std::optional<pugi::xml_node> only;
    for (auto child : root.children()) {
        if (!isElement(child))
            continue;
        // Exactly one element may stand under the root: a second one refuses the list, as does
        // none.
        if (only)
            return std::nullopt;
        only = child;
    }
    if (!only)
        return std::nullopt;
    return value(*only, 1);
}

PropertyValue asWritten(PropertyValue value)
{
    // An absent root has no container to be dropped from, so it becomes an empty dict.
    if (value.isAbsent())
        return PropertyDict {};
    makeWritable(value);
    return value;
}

// Makes the same change that asWritten makes to strings and keys, on a copy of the text.
std::string textAsWritten(std::string_view text)
{
    std::string kept(text);
    makeWritable(kept);
    return kept;
}

std::string xml(const PropertyValue& value)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    // asWritten works on a copy, so the caller's value stays unchanged. Depth 0 leaves the root
    // without a tab.
    appendValue(out, asWritten(value), 0);
    out += "</plist>\n";
    return out;
}

} // namespace velmot::PropertyList
