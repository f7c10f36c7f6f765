// json/number_token.h: the lexical form of a JSON number token as the reader accepts it; internal, any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/char_class.h"

namespace quarnel::json {

inline bool is_number_byte(char c) { return text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// End of the maximal run of number bytes starting at `start`.
inline size_t number_run_end(std::string_view text, size_t start)
{
    size_t i = start;
    while (i < text.size() && is_number_byte(text[i]))
        ++i;
    return i;
}

// Optional "-", digits with an optional "." (digits may be missing on one side of the
// point but not both), optional exponent with optional sign and at least one digit.
// Leading zeros are allowed.
inline bool number_run_valid(std::string_view run)
{
    size_t i = 0, n = run.size();
    if (i < n && run[i] == '-')
        ++i;
    size_t digits = 0;
    while (i < n && text::is_ascii_digit(run[i]))
        ++i, ++digits;
    if (i < n && run[i] == '.') {
        ++i;
        while (i < n && text::is_ascii_digit(run[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (run[i] == 'e' || run[i] == 'E')) {
        ++i;
        if (i < n && (run[i] == '+' || run[i] == '-'))
            ++i;
        size_t exponent_digits = 0;
        while (i < n && text::is_ascii_digit(run[i]))
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return false;
    }
    return i == n;
}

} // namespace quarnel::json
