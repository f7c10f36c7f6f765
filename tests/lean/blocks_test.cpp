// Finding the ```lean blocks of a text.
#include "lean/blocks.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace blocks_tests {

// "LINE:TEXT" per block, joined by "|".
std::string blocks_of(std::string_view text)
{
    std::string out;
    for (const LeanBlock& b : lean_blocks_extract(text))
        out += (out.empty() ? "" : "|") + std::to_string(b.line) + ":" + b.code;
    return out;
}

TEST(LeanBlocks, FencesOpenAndCloseByTheirRules)
{
    struct Row {
        const char* text;
        const char* blocks;
    };
    // A closing fence needs at least as many backticks as the opening one and nothing but spaces
    // after it, so three do not close four and "``` x" is code. The tag ignores case and must be
    // `lean` or `lean4`. An unclosed block yields nothing, and carriage returns are dropped from
    // the code.
    const Row rows[] = {
        {"intro\ntext\n```lean\ntheorem a : 1 = 1 := rfl\n```\n", "4:theorem a : 1 = 1 := rfl\n"},
        {"```Lean4\na\n```\n```LEAN\nb\n```", "2:a\n|5:b\n"},
        {"```text\na\n```\n```lean5\nb\n```\n```\nc\n```\n", ""},
        {"```` lean  title words\na\n```\nb\n````\n", "2:a\n```\nb\n"},
        {"  ```lean\n  indented\n  ```\n", "2:  indented\n"},
        {"```lean\na\n```   \n", "2:a\n"},
        {"```lean\na\n``` x\nb\n```\n", "2:a\n``` x\nb\n"},
        {"```lean\nopen forever\n", ""},
        {"no fences at all\n", ""},
        {"```lean\r\na\r\n```\r\n", "2:a\n"},
        {"```lean\n```lean\n```", "2:```lean\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(blocks_of(row.text), row.blocks) << row.text;
}

} // namespace blocks_tests
} // namespace quarnel::lean
