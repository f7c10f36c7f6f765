// The start of the word at the cursor, walked back from the cursor, against the definition that
// walks the whole text forward: on texts of ASCII and wide white spaces, escapes, accented
// letters and malformed bytes, at every cursor position; and through the two menus that use it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "keys/input_word.h"
#include "keys/menu_filters.h"
#include "keys/path_completion.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {
namespace {

// The word start as the whole text read from its beginning gives it.
size_t word_start_forward(std::string_view text, size_t cursor, BackslashEscapes escapes)
{
    size_t word_start = 0;
    bool after_backslash = false;
    for (size_t pos = 0; pos < cursor;) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (text::is_unicode_white_space(step.code_point) && !(escapes == BackslashEscapes::Yes && after_backslash))
            word_start = pos + step.length;
        after_backslash = step.code_point == '\\';
        pos += step.length;
    }
    return word_start;
}

TEST(InputWord, TheWalkBackAgreesWithTheWholeTextReadForward)
{
    const std::string_view pieces[] = {"a", "@", "$", "\\", " ", "\t", "\n", "\u3000", "\u00a0", "\u2028", "\u00e9",
                                       "\u4e2d", "\xe3", "\x80", "src/", "\\ "};
    std::mt19937 random(20261220);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = int(random() % 12);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        // Every character boundary the forward reader stops at.
        for (size_t cursor = 0; cursor <= text.size();) {
            for (const BackslashEscapes escapes : {BackslashEscapes::No, BackslashEscapes::Yes})
                ASSERT_EQ(input_word_start(text, cursor, escapes), word_start_forward(text, cursor, escapes))
                    << "text '" << text << "' cursor " << cursor << " escapes " << int(escapes);
            if (cursor == text.size())
                break;
            cursor += text::utf8_decode_at(text, cursor).length;
        }
    }
}

TEST(InputWord, TheMenusFindTheirWordAtTheEndOfALongPrompt)
{
    std::string text(200 * 1024, 'x');
    text += " see @src/ma";
    const std::optional<AtToken> at = at_token_at_cursor(text, text.size());
    ASSERT_TRUE(at);
    EXPECT_EQ(at->offset, text.size() - 7);
    EXPECT_EQ(at->word, "src/ma");
    text += "in\\ file";
    EXPECT_EQ(at_token_at_cursor(text, text.size())->word, "src/main\\ file") << "an escaped space stays in the path";

    std::string peers = std::string(100 * 1024, 'y') + "\u3000$rev";
    const std::optional<PeerToken> mention = peer_token_parse(peers, peers.size());
    ASSERT_TRUE(mention);
    EXPECT_EQ(mention->query, "rev");
}

} // namespace
} // namespace quarnel::keys
