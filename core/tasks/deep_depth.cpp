/*
 * Maps a depth word to its index in a fixed table, ignoring outer white space and ASCII case, so "
 * Max " gives 3.
 */
#include "core/tasks/deep_depth.h"

#include "core/text/utf8.h"

#include <array>

namespace quarnel::core {

uint8_t deep_depth_parse(std::string_view text)
{
    static constexpr std::array<std::string_view, 4> WORDS = {"quick", "standard", "thorough", "max"};
    const std::string_view word = trim_unicode_white_space(text);
    for (uint8_t i = 0; i < WORDS.size(); ++i) {
        const std::string_view candidate = WORDS[i];
        // Equal sizes let one index serve both words below.
        if (candidate.size() != word.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < word.size() && same; ++k) {
            char c = word[k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = c == candidate[k];
        }
        if (same)
            return i;
    }
    // One past the last index: no word matched, as with empty text.
    return 4;
}

} // namespace quarnel::core
