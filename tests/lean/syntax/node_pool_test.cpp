// The node pool: blocks apart and aligned across slabs, trees released on other threads than the
// one that parsed them, and every slab given back once its nodes are gone and no thread carves
// from it. (Under the sanitizer build a slab never given back is also a leak at exit.)
#include "lean/syntax/node_pool.h"
#include "lean/syntax/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace quarnel::lean::syntax {
namespace node_pool_tests {

// About `declarations` declarations: several slabs of nodes.
std::string text_of(int declarations)
{
    std::string text;
    for (int i = 0; i < declarations; ++i) {
        const std::string n = std::to_string(i);
        text += "theorem t" + n + " (a b : Nat) (h : a ≤ b) : a + " + n + " ≤ b + " + n + " := by omega\n";
    }
    return text;
}

TEST(NodePool, BlocksAreAlignedApartAndWritableAcrossSlabs)
{
    struct Block {
        char* p;
        size_t size;
    };
    std::vector<Block> blocks;
    // Sizes that do not divide a slab evenly, so a slab's tail is left and a new one begun.
    for (int i = 0; i < 3000; ++i) {
        const size_t size = size_t(24 + (i * 37) % 300);
        char* p = static_cast<char*>(node_pool_allocate(size));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        std::memset(p, i & 0xFF, size);
        blocks.push_back({p, size});
    }
    std::vector<Block> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(), [](const Block& a, const Block& b) { return a.p < b.p; });
    for (size_t i = 1; i < sorted.size(); ++i)
        ASSERT_LE(sorted[i - 1].p + sorted[i - 1].size, sorted[i].p) << "blocks overlap";
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(blocks[i].p[blocks[i].size - 1], char(i & 0xFF)) << "a block was written over";
    for (const Block& b : blocks)
        node_pool_release(b.p, b.size);
    node_pool_release(nullptr, 0);
}

TEST(NodePool, TreesParsedOnOneThreadAndReleasedOnAnotherGiveEverySlabBack)
{
    const std::string text = text_of(2000);
    const size_t before = node_pool_slabs.load();
    ParseResult<std::vector<Command>> parsed;
    std::thread([&] { parsed = parse_source(text); }).join();
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    ASSERT_EQ(parsed->size(), 2000u);
    EXPECT_GT(node_pool_slabs.load(), before + 10) << "the tree should span many slabs";
    parsed = std::unexpected(ParseError{"released", 1, 1});
    EXPECT_EQ(node_pool_slabs.load(), before);

    // Four threads parse at once; each tree is released by the next thread.
    std::vector<ParseResult<std::vector<Command>>> trees(4);
    {
        std::vector<std::thread> parsers;
        for (size_t i = 0; i < trees.size(); ++i)
            parsers.emplace_back([&, i] { trees[i] = parse_source(text_of(300 + int(i) * 50)); });
        for (std::thread& t : parsers)
            t.join();
    }
    for (size_t i = 0; i < trees.size(); ++i) {
        ASSERT_TRUE(trees[i].has_value());
        EXPECT_EQ(trees[i]->size(), 300u + i * 50);
    }
    {
        std::vector<std::thread> releasers;
        for (size_t i = 0; i < trees.size(); ++i)
            releasers.emplace_back([&, i] { trees[(i + 1) % trees.size()]->clear(); });
        for (std::thread& t : releasers)
            t.join();
    }
    EXPECT_EQ(node_pool_slabs.load(), before);
}

TEST(NodePool, AFailedParseKeepsNoSlab)
{
    const size_t before = node_pool_slabs.load();
    std::thread([&] {
        auto r = parse_source(text_of(500) + "theorem broken : (a + := rfl\n");
        EXPECT_FALSE(r.has_value());
    }).join();
    EXPECT_EQ(node_pool_slabs.load(), before);
}

#if defined(__SANITIZE_ADDRESS__)
// Pooled nodes must not hide a use after release from the sanitizer: a released node's memory
// is poisoned until its slab goes back to the heap.
TEST(NodePoolDeathTest, AReadOfAReleasedNodeIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto r = parse_source("theorem t : a = b := rfl\ntheorem u : c = d := rfl\n");
            const Term* type = (*r)[0].type.get();
            (*r)[0].type.reset(); // the slab lives on: the other command's nodes are in it
            volatile TermKind kind = type->kind;
            (void)kind;
        },
        "use-after-poison");
}
#endif

} // namespace node_pool_tests
} // namespace quarnel::lean::syntax
