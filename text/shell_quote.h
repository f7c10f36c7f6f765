// text/shell_quote.h: text written so that a POSIX shell reads it back as one word, unchanged;
// pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::text {

// The text a shell reads as exactly `text`: single-quoted, each single quote written '\''.
std::string shell_single_quoted(std::string_view text);

// The text as one shell word: as it is when it holds only letters, digits and "._-/+@=:,",
// else single-quoted.
std::string shell_word(std::string_view text);

} // namespace quarnel::text
