// agent/planning/todo_say.h: the todo texts' "{}" placeholders filled with numbers and texts, in
// order; internal to the todo modules, pure.
#pragma once

#include "state/lang/lang.h"

#include <concepts>
#include <string>
#include <string_view>

namespace quarnel::agent::todo_detail {

inline std::string piece(std::string_view text) { return std::string(text); }
inline std::string piece(const std::string& text) { return text; }
inline std::string piece(const char* text) { return text; }
template <std::integral N>
std::string piece(N number)
{
    return std::to_string(number);
}

template <class... S>
std::string say_texts(std::string_view pattern, const S&... texts)
{
    return state::fill_placeholders(pattern, {std::string_view(texts)...});
}

// The pattern with each "{}" replaced by the next value.
template <class... T>
std::string say(std::string_view pattern, const T&... values)
{
    return say_texts(pattern, piece(values)...);
}

} // namespace quarnel::agent::todo_detail
