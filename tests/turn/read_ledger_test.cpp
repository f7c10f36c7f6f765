/*
 * Checks how text the model can still see in the conversation is replaced by a pointer to it, for
 * file reads and for long shell errors. A ledger entry holds a path, line windows and a stamp for
 * the file's version, and its id leads to the tool result in the history. An entry counts only
 * while that result is still in view, so the tests keep ledger and history in step. LedgerHistory
 * does this for single functions; one test goes through the whole batch.
 */
#include "turn/read_ledger.h"

#include "tests/turn/batch_fixture.h"
#include "turn/repeated_output.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

using test::BatchFixture;

// A history with the person's message and one read per step, each answered with `text`.
struct LedgerHistory {
    std::vector<ai::ChatMessage> history;
    ReadLedger ledger;
    // Makes the ids r1, r2 and so on, so each read has its own result.
    int next = 1;

    // The one message from the person makes everything after it turn 1: tool results also have the
    // User role but start no new turn.
    LedgerHistory() { history.push_back({ai::Role::User, {ai::TextBlock{"please look"}}}); }

    // The call, its result and the ledger entry share one id. Both line numbers are inclusive.
    std::string read(const std::string& path, uint64_t first, uint64_t last, uint64_t stamp, std::string text = "lines")
    {
        const std::string id = "r" + std::to_string(next++);
        history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{id, "read", "{\"path\":\"" + path + "\"}", {}}}});
        history.push_back({ai::Role::User, {ai::ToolResultBlock{id, std::move(text), false}}});
        read_ledger_push(ledger, tools::ReadRecord{path, {{first, last}}, stamp}, id);
        return id;
    }
};

// The default stamp 7 is the version the tests read first; another stamp means the file has
// changed.
tools::ReadRecord ledger_record(uint64_t first, uint64_t last, uint64_t stamp = 7)
{
    return {"/p/a.rs", {{first, last}}, stamp};
}

TEST(ReadLedger, CoveredByAnEarlierReadOfTheSameVersion)
{
    LedgerHistory h;
    h.read("/p/a.rs", 1, 100, 7);
    // The answer is the turn of the earlier read, not an index into the ledger.
    EXPECT_EQ(earlier_read_cover(h.ledger, h.history, ledger_record(10, 20), "new"), 1u);
    EXPECT_EQ(earlier_read_cover(h.ledger, h.history, ledger_record(10, 20, 8), "new"), std::nullopt); // file changed
    EXPECT_EQ(earlier_read_cover(h.ledger, h.history, ledger_record(90, 110), "new"), std::nullopt);
    EXPECT_EQ(read_overlap_elide(h.ledger, h.history, ledger_record(90, 110), "new", "x"), std::nullopt); // 11 lines
}

TEST(ReadLedger, MergedWindowsCoverAndClearedResultsDoNot)
{
    LedgerHistory h;
    h.read("/p/a.rs", 1, 50, 7);
    const std::string second = h.read("/p/a.rs", 51, 100, 7);
    // 1–50 and 51–100 touch and merge into one window. The record's own lines do not limit the
    // result.
    EXPECT_EQ(visible_read_windows(h.ledger, h.history, ledger_record(1, 1), "new"),
              (std::vector<VisibleWindow>{{1, 100, 1}}));
    EXPECT_EQ(earlier_read_cover(h.ledger, h.history, ledger_record(20, 80), "new"), 1u);
    // The last message is the second read's result. With it cleared only 1–50 is left, which does
    // not cover 20–80.
    std::get<ai::ToolResultBlock>(h.history.back().blocks[0]).content = std::string(TEXT_CLEARED_RESULT);
    EXPECT_EQ(result_in_view_turn(h.history, second), std::nullopt);
    EXPECT_EQ(earlier_read_cover(h.ledger, h.history, ledger_record(20, 80), "new"), std::nullopt);
}

TEST(ReadLedger, ALargeOverlapIsElided)
{
    LedgerHistory h;
    h.read("/p/a.rs", 50, 200, 7);
    std::string text;
    for (int line = 1; line <= 100; ++line)
        text += "line " + std::to_string(line) + "\n";
    // The earlier read shows 50–200 and the new one asks for 1–100, so the shared 50–100, 51
    // lines, shrinks to one note.
    const std::optional<ElidedRead> elided = read_overlap_elide(h.ledger, h.history, ledger_record(1, 100), "new", text);
    ASSERT_TRUE(elided);
    std::string want;
    for (int line = 1; line <= 49; ++line)
        want += "line " + std::to_string(line) + "\n";
    want += "[lines 50–100 unchanged since turn 1: it is above]\n";
    EXPECT_EQ(elided->text, want);
    // Only the lines still present in the shortened text are reported as its windows.
    EXPECT_EQ(elided->windows, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 49}}));
}

TEST(ReadLedger, TheLedgerKeepsTheNewest128)
{
    ReadLedger ledger;
    // Equal records are not merged: each push adds an entry, and the 129th drops the oldest, id0.
    for (int i = 0; i < 129; ++i)
        read_ledger_push(ledger, ledger_record(1, 1), "id" + std::to_string(i));
    EXPECT_EQ(ledger.size(), 128u);
    EXPECT_EQ(ledger.front().id, "id1");
    EXPECT_EQ(path_strip_line_suffix("a.rs:1-2"), "a.rs");
    EXPECT_EQ(path_strip_line_suffix("a.rs:7"), "a.rs");
    // Without a first number after the colon this is no line suffix, and the path stays whole.
    EXPECT_EQ(path_strip_line_suffix("a.rs:-2"), "a.rs:-2");
    EXPECT_EQ(path_strip_line_suffix("c:x"), "c:x");
}

TEST(ReadLedger, ARereadBecomesAPointerThroughTheBatch)
{
    BatchFixture f;
    f.agent.history.push_back({ai::Role::User, {ai::TextBlock{"look at a.rs"}}});
    f.runner.answer = [](std::string_view, std::string_view) {
        tools::ToolOutcome outcome = tools::tool_text("fn main() {}\n");
        // The window says 40 lines although the text has one: the pointer goes by the record.
        outcome.read_window = tools::ReadRecord{"/work/project/a.rs", {{1, 40}}, 99};
        return outcome;
    };
    f.message({{"read", R"({"path":"a.rs"})"}});
    std::vector<ai::ToolResultBlock> first = f.run();
    EXPECT_EQ(first[0].content, "fn main() {}\n");
    // The first result has to be in the history, or there would be nothing above to point to.
    f.agent.history.push_back({ai::Role::User, {ai::ToolResultBlock{first[0]}}});
    f.agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{"call_9", "read", R"({"path":"a.rs"})", {}}}});
    std::vector<ai::ToolResultBlock> second = f.run();
    EXPECT_EQ(second[0].content, "unchanged since turn 1, lines 1–40: it is above");
}

TEST(ReadLedger, ALongShellErrorSeenBeforeBecomesAPointer)
{
    std::string error(1500, 'e');
    error += "\nerror: linker failed\n\nexit code 1";
    std::vector<ai::ChatMessage> history = {
        {ai::Role::User, {ai::TextBlock{"build it"}}},
        {ai::Role::Assistant, {ai::ToolUseBlock{"b1", "bash", R"({"command":"make"})", {}}}},
        {ai::Role::User, {ai::ToolResultBlock{"b1", error, true}}},
    };
    // The size is that of the whole text, 1500 + 34 = 1534 bytes.
    EXPECT_EQ(repeated_shell_error(history, "b2", error),
              "same bash error as turn 1 (" + std::to_string(error.size())
                  + " B, exit code 1): it is above — fix the cause before re-running");
    // One byte less and it is another error: the texts must match in full.
    EXPECT_EQ(repeated_shell_error(history, "b2", error.substr(1)), std::nullopt);
    // The same text under the same id, but from another tool, is no earlier bash error.
    history[1].blocks[0] = ai::ToolUseBlock{"b1", "job_output", "{}", {}};
    EXPECT_EQ(repeated_shell_error(history, "b2", error), std::nullopt);
}

} // namespace
} // namespace quarnel::turn
