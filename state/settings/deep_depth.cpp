/*
 * Maps a depth word to its position in a fixed list, ignoring outer white space and ASCII case.
 */
#include "state/settings/deep_depth.h"

#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::state {

uint8_t deep_depth_parse(std::string_view text)
{
    static constexpr auto WORDS = text::pack_texts([] {
        return std::array<std::string_view, 4>{"quick", "standard", "thorough", "max"};
    });
    const std::string_view word = text::trim_unicode_white_space(text);
    // The index is the result, so reordering WORDS changes the returned numbers: ` Max ` gives 3.
    // The 4 for no match is one past the last index and must move if a word is added.
    for (uint8_t i = 0; i < WORDS.size(); ++i)
        if (text::ascii_equal_nocase(word, WORDS[i]))
            return i;
    return 4;
}

} // namespace quarnel::state
