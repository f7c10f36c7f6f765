/*
 * Pins down the text read_files_brief builds from three inputs: a log of files already read, a
 * working directory and the prompt. Each test fills its own ReadFileLog through
 * read_file_log_record, so no log passes between tests, and the order of recording sets the age of
 * the entries. The result is either nullopt or a block made of LEAD, an optional explanation of
 * spans, and a list in which files matched by the prompt come before the rest.
 */
#include "session/task/read_files_brief.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel::session;

// Stops before the colon, because what follows varies: a bare colon, or a parenthesis about spans
// and then the colon. Its two line feeds matter to the counts further down.
constexpr std::string_view LEAD =
    "\n\n<context from=\"quarnel\">Your own and the project's rules (AGENTS.md) are already in your instructions: do "
    "not read them again. Nested AGENTS.md files below come attached when you work with files in their directories. "
    "Files the parent has read — start from them, do not search for them";

ReadSpan lines(uint32_t first, uint32_t last) { return {ReadSpan::Kind::Lines, first, last, {}}; }

TEST(ReadFilesBrief, NothingReadGivesNoBlock)
{
    ReadFileLog log;
    EXPECT_EQ(read_files_brief(log, "/w", "anything"), std::nullopt);
    read_file_log_record(log, "/w/AGENTS.md", {});
    read_file_log_record(log, "/w/sub/claude.md", {});
    EXPECT_EQ(read_files_brief(log, "/w", "agents.md"), std::nullopt);
}

TEST(ReadFilesBrief, SpansAndTheirParenthesis)
{
    ReadFileLog log;
    read_file_log_record(log, "/w/src/parser.cpp", lines(3, 9));
    read_file_log_record(log, "/w/src/lexer.cpp", lines(7, 7));
    read_file_log_record(log, "/w/src/ast.h", {ReadSpan::Kind::Symbol, 0, 0, "Node"});
    read_file_log_record(log, "/elsewhere/notes.txt", {});
    const std::optional<std::string> block = read_files_brief(log, "/w", "fix the parser");
    ASSERT_TRUE(block);
    // The prompt word parser puts parser.cpp first although it is the oldest entry; the other
    // three follow newest first. The span 7-7 shrinks to :7, and the path outside /w stays
    // absolute.
    EXPECT_EQ(*block, std::string(LEAD) +
                          " (`:a-b` — the lines it read, `#name` — the definition; read those ranges/symbols instead "
                          "of whole files):\n- src/parser.cpp:3-9\n- /elsewhere/notes.txt\n- src/ast.h#Node\n- "
                          "src/lexer.cpp:7</context>");

    ReadFileLog whole;
    // With whole files alone there is no span to explain, so the parenthesis goes.
    read_file_log_record(whole, "/w/a.txt", {});
    EXPECT_EQ(read_files_brief(whole, "/w", "x"), std::string(LEAD) + ":\n- a.txt</context>");
}

TEST(ReadFilesBrief, ScratchWorktreesOnlyWhenNamed)
{
    ReadFileLog log;
    read_file_log_record(log, "/w/target/scratch/wt-abc/x.rs", {});
    EXPECT_EQ(read_files_brief(log, "/w", "look at it"), std::nullopt);
    EXPECT_TRUE(read_files_brief(log, "/w", "look at wt-abc"));
}

TEST(ReadFilesBrief, WeakNamesNeverMatch)
{
    ReadFileLog log;
    // Six entries compete for four places: the cut drops tests/main.rs and crates/test.rs, which
    // would have led the list had these words counted as matches.
    for (const char* path : {"/w/tests/main.rs", "/w/crates/test.rs", "/w/docs/tests.md"})
        read_file_log_record(log, path, {});
    for (int i = 0; i < 3; ++i)
        read_file_log_record(log, "/w/other" + std::to_string(i) + ".txt", {});
    // Nothing matches "main tests crates docs test": the four newest unmatched are listed.
    const std::optional<std::string> block = read_files_brief(log, "/w", "main tests crates docs test");
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, std::string(LEAD) + ":\n- other2.txt\n- other1.txt\n- other0.txt\n- docs/tests.md</context>");
}

TEST(ReadFilesBrief, TwelveBestMatchesAndAtMostTwoUnmatched)
{
    ReadFileLog log;
    for (int i = 0; i < 5; ++i)
        read_file_log_record(log, "/w/old" + std::to_string(i) + ".txt", {});
    for (int i = 0; i < 10; ++i)
        read_file_log_record(log, "/w/widget" + std::to_string(i) + ".cpp", {});
    std::string prompt = "change";
    for (int i = 0; i < 10; ++i)
        prompt += " widget" + std::to_string(i) + ".cpp";
    const std::string block = read_files_brief(log, "/w", prompt).value_or("");
    // Each entry starts with one line feed, so 14 feeds less 2 make 12 entries: ten widgets and
    // the two newest old files.
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n') - 2, 12); // the two lead line feeds
    EXPECT_NE(block.find("- old4.txt"), std::string::npos);
    EXPECT_NE(block.find("- old3.txt"), std::string::npos);
    EXPECT_EQ(block.find("- old2.txt"), std::string::npos);

    for (int i = 10; i < 15; ++i)
        read_file_log_record(log, "/w/widget" + std::to_string(i) + ".cpp", {});
    for (int i = 10; i < 15; ++i)
        prompt += " widget" + std::to_string(i) + ".cpp";
    const std::string full = read_files_brief(log, "/w", prompt).value_or("");
    EXPECT_EQ(std::count(full.begin(), full.end(), '\n') - 2, 12);
    // Fifteen matches now compete for twelve places, so unmatched files get none.
    EXPECT_EQ(full.find("old"), std::string::npos);
}

} // namespace
