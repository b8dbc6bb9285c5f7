#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

// How the self-check compares values and how it prints them in its report. A value at the top of
// a line prints in its plain form; inside a list, set, map, optional or record in its quoted form
// (texts in double quotes, system types with their qualified name).

namespace velmot {

// Names a type of the system for the report. Specialise it beside the section that compares the
// type, with `type` spelled as the program's own qualified name without the module
// ("HotkeyMonitor.Mode"):
//   an enumeration:   static constexpr std::string_view type = "TakeStage";
//                     static std::string_view name(TakeStage);
//   a record:         static constexpr std::string_view type = "Hotkey";
//                     static auto fields(const Hotkey& h) { return std::tuple { printed::field("name", h.name), ... }; }
//   an enumeration with payload is a std::variant of one struct per case; each case names itself
//                     static constexpr std::string_view name = "failed";
//                     static auto fields(const Failed& f) { return std::tuple { printed::field("", f.reason) }; }
//   and the variant carries the enumeration's type:
//                     static constexpr std::string_view type = "TakeSession.Outcome";
// Records and cases compare field by field, so texts inside them compare as texts do.
template <class T> struct PrintedType { };

// The kinds the harness knows; see the specialisations below.
template <class T> struct PrintedForm;

namespace printed {

    inline constexpr std::string_view kModule = "velmot";

    template <class T> struct Field {
        std::string_view label; // empty for an unlabelled payload value
        const T& value; // refers into the value being described
    };
    template <class T> Field<T> field(std::string_view label, const T& value) { return { label, value }; }

    template <class T> std::string plain(const T& value) { return PrintedForm<T>::plain(value); }
    template <class T> std::string quoted(const T& value) { return PrintedForm<T>::quoted(value); }
    template <class T> bool same(const T& a, const T& b) { return PrintedForm<T>::same(a, b); }

    // Shortest decimal that reads back as the same value: "42.0", "0.1", "1e-05", "1e+16", "nan".
    std::string floating(double value);
    std::string floating(float value);
    // The text in double quotes with backslash escapes.
    std::string quotedText(std::string_view text);
    // Equal as Unicode text: a precomposed and a decomposed accent are the same text.
    bool canonicallyEqual(std::string_view a, std::string_view b);
    // "2024-03-01 09:05:00 +0000": the instant in UTC, to the second.
    std::string utcDate(std::chrono::sys_seconds instant);

    template <class T> std::string unqualified(T type)
    {
        std::string_view name = type;
        auto point = name.rfind('.');
        return std::string(point == std::string_view::npos ? name : name.substr(point + 1));
    }
    template <class T> std::string qualified(T type) { return std::string(kModule) + "." + std::string(std::string_view(type)); }

    template <class Tuple> std::string fieldList(const Tuple& fields)
    {
        std::string out;
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& item) {
                    if (!out.empty())
                        out += ", ";
                    if (!item.label.empty())
                        out += std::string(item.label) + ": ";
                    out += printed::quoted(item.value);
                };
                (one(f), ...);
            },
            fields);
        return out;
    }

    template <class Tuple> bool sameFields(const Tuple& a, const Tuple& b)
    {
        return [&]<size_t... I>(std::index_sequence<I...>) {
            return (printed::same(std::get<I>(a).value, std::get<I>(b).value) && ...);
        }(std::make_index_sequence<std::tuple_size_v<Tuple>>());
    }

    template <class Container> std::string joined(const Container& items)
    {
        std::string out;
        for (const auto& item : items) {
            if (!out.empty())
                out += ", ";
            out += printed::quoted(item);
        }
        return "[" + out + "]";
    }

    template <class Container> std::string joinedPairs(const Container& items)
    {
        if (items.empty())
            return "[:]";
        std::string out;
        for (const auto& [key, value] : items) {
            if (!out.empty())
                out += ", ";
            out += printed::quoted(key) + ": " + printed::quoted(value);
        }
        return "[" + out + "]";
    }

    // Every member of `a` has an equal member in `b` and the other way round.
    template <class Container, class Equal> bool sameMembers(const Container& a, const Container& b, Equal equal)
    {
        auto covered = [&](const Container& from, const Container& in) {
            for (const auto& x : from) {
                bool found = false;
                for (const auto& y : in)
                    if (equal(x, y)) {
                        found = true;
                        break;
                    }
                if (!found)
                    return false;
            }
            return true;
        };
        return a.size() == b.size() && covered(a, b) && covered(b, a);
    }

    template <class T> concept Text = std::same_as<T, std::string> || std::same_as<T, std::string_view>;
    template <class T> concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>
        && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>
        && !std::same_as<T, wchar_t>;
    template <class T> concept Enumeration = std::is_enum_v<T> && requires(T v) {
        { PrintedType<T>::type } -> std::convertible_to<std::string_view>;
        { PrintedType<T>::name(v) } -> std::convertible_to<std::string_view>;
    };
    template <class T> concept Record = !std::is_enum_v<T> && requires(const T& v) {
        { PrintedType<T>::type } -> std::convertible_to<std::string_view>;
        PrintedType<T>::fields(v);
    };
    template <class T> concept Case = requires(const T& v) {
        { PrintedType<T>::name } -> std::convertible_to<std::string_view>;
        PrintedType<T>::fields(v);
    };

} // namespace printed

template <> struct PrintedForm<bool> {
    static std::string plain(bool v) { return v ? "true" : "false"; }
    static std::string quoted(bool v) { return plain(v); }
    static bool same(bool a, bool b) { return a == b; }
};

template <printed::Integer T> struct PrintedForm<T> {
    // Widened first so that an unsigned 8-bit value prints as a number, not a character.
    static std::string plain(T v)
    {
        if constexpr (std::is_signed_v<T>)
            return std::to_string(static_cast<long long>(v));
        else
            return std::to_string(static_cast<unsigned long long>(v));
    }
    static std::string quoted(T v) { return plain(v); }
    static bool same(T a, T b) { return a == b; }
};

template <std::floating_point T>
    requires(!std::same_as<T, long double>)
struct PrintedForm<T> {
    static std::string plain(T v) { return printed::floating(v); }
    static std::string quoted(T v) { return plain(v); }
    // IEEE equality: NaN equals nothing, 0.0 equals -0.0.
    static bool same(T a, T b) { return a == b; }
};

template <printed::Text T> struct PrintedForm<T> {
    static std::string plain(std::string_view v) { return std::string(v); }
    static std::string quoted(std::string_view v) { return printed::quotedText(v); }
    static bool same(std::string_view a, std::string_view b) { return printed::canonicallyEqual(a, b); }
};

template <class Duration> struct PrintedForm<std::chrono::time_point<std::chrono::system_clock, Duration>> {
    using Instant = std::chrono::time_point<std::chrono::system_clock, Duration>;
    static std::string plain(const Instant& v) { return printed::utcDate(std::chrono::floor<std::chrono::seconds>(v)); }
    static std::string quoted(const Instant& v) { return plain(v); }
    static bool same(const Instant& a, const Instant& b) { return a == b; }
};

// A byte buffer is a std::vector<std::byte>; a std::vector<uint8_t> is a list of numbers.
template <> struct PrintedForm<std::vector<std::byte>> {
    static std::string plain(const std::vector<std::byte>& v) { return std::to_string(v.size()) + " bytes"; }
    static std::string quoted(const std::vector<std::byte>& v) { return plain(v); }
    static bool same(const std::vector<std::byte>& a, const std::vector<std::byte>& b) { return a == b; }
};

// A file location prints as its file URL.
template <> struct PrintedForm<std::filesystem::path> {
    static std::string plain(const std::filesystem::path& v)
    {
        return v.is_absolute() ? "file://" + v.string() : v.string();
    }
    static std::string quoted(const std::filesystem::path& v) { return plain(v); }
    static bool same(const std::filesystem::path& a, const std::filesystem::path& b) { return a.string() == b.string(); }
};

template <class T> struct PrintedForm<std::optional<T>> {
    static std::string plain(const std::optional<T>& v) { return v ? "Optional(" + printed::quoted(*v) + ")" : "nil"; }
    static std::string quoted(const std::optional<T>& v) { return plain(v); }
    static bool same(const std::optional<T>& a, const std::optional<T>& b)
    {
        if (!a || !b)
            return !a && !b;
        return printed::same(*a, *b);
    }
};

template <class T, class Allocator>
    requires(!std::same_as<T, std::byte>)
struct PrintedForm<std::vector<T, Allocator>> {
    using List = std::vector<T, Allocator>;
    static std::string plain(const List& v) { return printed::joined(v); }
    static std::string quoted(const List& v) { return plain(v); }
    static bool same(const List& a, const List& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!printed::same(a[i], b[i]))
                return false;
        return true;
    }
};

template <class Set> struct PrintedSetForm {
    static std::string plain(const Set& v) { return printed::joined(v); }
    static std::string quoted(const Set& v) { return "Set(" + plain(v) + ")"; }
    static bool same(const Set& a, const Set& b)
    {
        return printed::sameMembers(a, b, [](const auto& x, const auto& y) { return printed::same(x, y); });
    }
};
template <class T, class Compare, class Allocator>
struct PrintedForm<std::set<T, Compare, Allocator>> : PrintedSetForm<std::set<T, Compare, Allocator>> { };
template <class T, class Hash, class Equal, class Allocator>
struct PrintedForm<std::unordered_set<T, Hash, Equal, Allocator>>
    : PrintedSetForm<std::unordered_set<T, Hash, Equal, Allocator>> { };

template <class Map> struct PrintedMapForm {
    static std::string plain(const Map& v) { return printed::joinedPairs(v); }
    static std::string quoted(const Map& v) { return plain(v); }
    static bool same(const Map& a, const Map& b)
    {
        return printed::sameMembers(a, b, [](const auto& x, const auto& y) {
            return printed::same(x.first, y.first) && printed::same(x.second, y.second);
        });
    }
};
template <class Key, class Value, class Compare, class Allocator>
struct PrintedForm<std::map<Key, Value, Compare, Allocator>> : PrintedMapForm<std::map<Key, Value, Compare, Allocator>> { };
template <class Key, class Value, class Hash, class Equal, class Allocator>
struct PrintedForm<std::unordered_map<Key, Value, Hash, Equal, Allocator>>
    : PrintedMapForm<std::unordered_map<Key, Value, Hash, Equal, Allocator>> { };

template <printed::Enumeration T> struct PrintedForm<T> {
    static std::string plain(T v) { return std::string(PrintedType<T>::name(v)); }
    static std::string quoted(T v) { return printed::qualified(PrintedType<T>::type) + "." + plain(v); }
    static bool same(T a, T b) { return a == b; }
};

template <printed::Record T> struct PrintedForm<T> {
    static std::string plain(const T& v)
    {
        return printed::unqualified(PrintedType<T>::type) + "(" + printed::fieldList(PrintedType<T>::fields(v)) + ")";
    }
    static std::string quoted(const T& v)
    {
        return printed::qualified(PrintedType<T>::type) + "(" + printed::fieldList(PrintedType<T>::fields(v)) + ")";
    }
    static bool same(const T& a, const T& b)
    {
        return printed::sameFields(PrintedType<T>::fields(a), PrintedType<T>::fields(b));
    }
};

template <printed::Case... Cases>
    requires requires { { PrintedType<std::variant<Cases...>>::type } -> std::convertible_to<std::string_view>; }
struct PrintedForm<std::variant<Cases...>> {
    using Enum = std::variant<Cases...>;
    static std::string plain(const Enum& v)
    {
        return std::visit(
            [](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                auto fields = PrintedType<C>::fields(c);
                std::string name(PrintedType<C>::name);
                if constexpr (std::tuple_size_v<decltype(fields)> == 0)
                    return name;
                else
                    return name + "(" + printed::fieldList(fields) + ")";
            },
            v);
    }
    static std::string quoted(const Enum& v) { return printed::qualified(PrintedType<Enum>::type) + "." + plain(v); }
    static bool same(const Enum& a, const Enum& b)
    {
        if (a.index() != b.index())
            return false;
        return std::visit(
            [&](const auto& ca) {
                using C = std::decay_t<decltype(ca)>;
                return printed::sameFields(PrintedType<C>::fields(ca), PrintedType<C>::fields(std::get<C>(b)));
            },
            a);
    }
};

} // namespace velmot
