// app/command_suggest.h: the built-in command nearest to a mistyped word, for the "did you mean"
// answer of the slash dispatcher. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quarnel::app {

// The name of the command whose name or alias begins with the word (ASCII letters without case,
// table order), else of the nearest name or alias by optimal-string-alignment distance (at most 1
// for candidates under 5 bytes, 2 otherwise; the earlier one on a tie); none for a word of more
// than 16 bytes or without a candidate.
std::optional<std::string_view> command_suggest(std::string_view word);

// Insertions, deletions, substitutions and transpositions of two neighbouring bytes that turn
// one word into the other, ASCII letters compared without case.
size_t osa_distance(std::string_view a, std::string_view b);

} // namespace quarnel::app
