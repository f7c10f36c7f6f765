// The turn end: the new messages with their stamps, request diagnostics and usage, the model and
// todo records only when they changed, the usage on a head record when no answer took it.
#include "agent/journal/journal_line.h"
#include "agent/journal/live_session.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> turn_end_lines(const fs::path& journal)
{
    std::ifstream in(journal);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line without its envelope's time.
std::string turn_end_tail(const std::string& line) { return line.substr(line.find(",\"kind\"")); }

TEST(JournalTurnEnd, StampsDiagnosticsAndUsageGoOnTheirMessages)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    session.asked_at = 100;
    session.tooled_at = 300;
    session.answered_at = 400;
    session.turn_usage = ai::Usage{.input = 10, .output = 5};
    session.diagnostics.why = RequestWhy::Cold;
    session.diagnostics.wait_gap_ms = std::pair<uint64_t, uint64_t>{7, 8};
    session.diagnostics.sys_hash = 0xabc;
    session.diagnostics.prefix_ok = false;
    session.live_model = ModelRecord{"m", ai::EffortLevel::Low, ""};
    const std::vector<ai::ChatMessage> turn = {
        {ai::Role::User, {ai::TextBlock{"do it"}}},
        {ai::Role::Assistant, {ai::ToolUseBlock{"c1", "bash", "{}", ""}}},
        {ai::Role::User, {ai::ToolResultBlock{"c1", "ok", false}}},
        {ai::Role::Assistant, {ai::TextBlock{"done"}}},
    };
    TodoStep step;
    step.id = 1;
    step.text = "one";
    const std::vector<TodoStep> steps = {step};
    ASSERT_TRUE(session_record_turn_end(session, turn, &steps));
    std::vector<std::string> lines = turn_end_lines(journal);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(turn_end_tail(lines[1]), ",\"kind\":\"model\",\"model\":\"m\",\"effort\":\"low\"}");
    EXPECT_EQ(turn_end_tail(lines[2]), ",\"kind\":\"message\",\"role\":\"user\",\"blocks\":[{\"t\":\"text\",\"text\":\"do it\"}],\"asked\":100}");
    EXPECT_EQ(turn_end_tail(lines[3]).find("asked"), std::string::npos);
    EXPECT_TRUE(lines[4].ends_with("\"tooled\":300}")) << lines[4];
    EXPECT_TRUE(lines[5].ends_with("\"blocks\":[{\"t\":\"text\",\"text\":\"done\"}],\"why\":\"cold\",\"wait_ms\":7,"
                                   "\"gap_ms\":8,\"sys_hash\":\"0000000000000abc\",\"prefix_ok\":false,"
                                   "\"answered\":400,\"usage\":{\"in\":10,\"out\":5}}"))
        << lines[5];
    EXPECT_EQ(turn_end_tail(lines[6]).rfind(",\"kind\":\"todo\",\"items\":[", 0), 0u) << lines[6];
    EXPECT_FALSE(session.turn_usage);
    EXPECT_FALSE(session.asked_at);
    for (const std::string& line : lines)
        EXPECT_TRUE(session_parse_journal_line(line)) << line;

    // Nothing changed: no model or todo record; a usage without a new answer goes on a head record.
    session.turn_usage = ai::Usage{.input = 1, .output = 1};
    session.asked_at = 500;
    std::vector<ai::ChatMessage> longer = turn;
    longer.push_back({ai::Role::User, {ai::ToolResultBlock{"c2", "late", true}}});
    ASSERT_TRUE(session_record_turn_end(session, longer, &steps));
    lines = turn_end_lines(journal);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[7].find("asked"), std::string::npos); // the tool results are not the asking message
    EXPECT_TRUE(lines[8].ends_with(",\"kind\":\"head\",\"usage\":{\"in\":1,\"out\":1}}")) << lines[8];
    EXPECT_EQ(session.asked_at, 500u); // waits for a later recording
}

} // namespace
} // namespace quarnel::agent
