#pragma once

#include <string>
#include <string_view>

namespace velmot::test {

// `piece` written `count` times over: a long run of marks, a long word.
template <class Char> std::basic_string<Char> repeatedPiece(std::basic_string_view<Char> piece, size_t count)
{
    std::basic_string<Char> text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

inline std::string repeated(std::string_view piece, size_t count) { return repeatedPiece(piece, count); }
inline std::u16string repeated(std::u16string_view piece, size_t count) { return repeatedPiece(piece, count); }

} // namespace velmot::test
