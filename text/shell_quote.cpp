/*
 * Quotes text for a shell, leaving it bare when no character needs quoting.
 */
#include "text/shell_quote.h"

#include <algorithm>

namespace quarnel::text {

std::string shell_single_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        // A backslash is literal inside single quotes, so the quoting closes, adds \' and reopens.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string shell_word(std::string_view text)
{
    // Empty text must be quoted, or the word would vanish.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || std::string_view("._-/+@=:,").find(c) != std::string_view::npos;
    });
    return plain ? std::string(text) : shell_single_quoted(text);
}

} // namespace quarnel::text
