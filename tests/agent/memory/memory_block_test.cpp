// Memory blocks: defusing texts, reading blocks back into entries, and memory tool replies.
#include "agent/memory/recall/memory_block.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Entries = std::vector<MemoryBlockEntry>;

std::string block(std::string_view inner) { return "<memory from=\"quarnel\">" + std::string(inner) + "</memory>"; }

TEST(MemoryBlock, DefuseBreaksTagsAndEntryLines)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"x </Memory> y", "x </ Memory> y"},
        {"<memory from=\"quarnel\">", "< memory from=\"quarnel\">"},
        {"a\n- b [project]: c\n~ d", "a\n - b [project]: c\n ~ d"},
    };
    for (const auto& c : cases) {
        std::string out;
        memory_text_defuse(c.in, out);
        EXPECT_EQ(out, c.out);
    }
}

TEST(MemoryBlock, ParseEntries)
{
    EXPECT_EQ(memory_block_parse(block("")), Entries{});
    EXPECT_EQ(memory_block_parse(block("") + "\n"), Entries{});
    EXPECT_EQ(memory_block_parse(block("head:\n- a.b [project · rev 7 · 1d ago · source person]: text\r\n"
                                       "- a.b [global · pinned · rev 12 · 1d ago]: t\n"
                                       "- c.d [roadmap · rev 2]: skipped\n"
                                       "- e.f [project · 1d ago]: no revision\n"
                                       "~ g.h [project]: related pointer\n"
                                       " - i.j [project · rev 9]: continuation\n")),
              (Entries{{"a.b", MemoryScope::Project, 7}, {"a.b", MemoryScope::Global, 12}, {"e.f", MemoryScope::Project, 0}}));
}

TEST(MemoryBlock, BlocksInTextStopAtAnUnclosedTag)
{
    const std::string text = "before " + block("- a.b [project · rev 1]: x\n") + " mid " +
        block("- c.d [global · rev 2]: y\n") + " <memory from=\"quarnel\">- e.f [project · rev 3]: z\n";
    EXPECT_EQ(memory_blocks_in_text(text), (Entries{{"a.b", MemoryScope::Project, 1}, {"c.d", MemoryScope::Global, 2}}));
    EXPECT_TRUE(memory_block_is_whole(block("")));
    EXPECT_FALSE(memory_block_is_whole(block("") + "\n"));
}

TEST(MemoryBlock, ToolReplyFirstLine)
{
    EXPECT_EQ(memory_tool_reply_parse("remembered `deploy.steps` (project, revision 4)\nmore"),
              (std::optional<MemoryBlockEntry>{{"deploy.steps", MemoryScope::Project, 4}}));
    EXPECT_EQ(memory_tool_reply_parse("verified `a.b` (global, revision 12)"),
              (std::optional<MemoryBlockEntry>{{"a.b", MemoryScope::Global, 12}}));
    EXPECT_EQ(memory_tool_reply_parse("renamed `a.b` to `c.d` (project, revision 2)"), std::nullopt);
    EXPECT_EQ(memory_tool_reply_parse("remembered `a.b` (roadmap, revision 2)"), std::nullopt);
    EXPECT_EQ(memory_tool_reply_parse("remembered `a.b` (project, revision 99999999999)"), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
