// Reads of lines the model still has in view become pointers to the turn that shows them.
#include "turn/repeated_output.h"

#include "agent/agent_session.h"
#include "tests/turn/batch_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

using test::BatchFixture;

// A history where turn 1 read `records` under call "r1" and got `text`.
struct RepeatedReads {
    BatchFixture f;
    void earlier(const std::vector<tools::ReadRecord>& records, std::string text)
    {
        f.agent.history.push_back({ai::Role::User, {ai::TextBlock{"look"}}});
        f.agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{"r1", "read", R"({"path":"x"})", {}}}});
        f.agent.history.push_back({ai::Role::User, {ai::ToolResultBlock{"r1", std::move(text), false}}});
        for (const tools::ReadRecord& record : records)
            read_ledger_push(f.counters.read_ledger, record, "r1");
    }
    std::string again(tools::ToolOutcome outcome)
    {
        BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner, .sink = f.sink};
        std::string text = outcome.text;
        read_compaction(env, ToolCall{"r2", "read", R"({"path":"y"})"}, outcome, text);
        return text;
    }
};

tools::ToolOutcome repeated_read(tools::ReadRecord record, std::string text)
{
    tools::ToolOutcome outcome = tools::tool_text(std::move(text));
    outcome.read_window = std::move(record);
    return outcome;
}

tools::ToolOutcome repeated_reads(std::vector<tools::ReadRecord> records, std::string text)
{
    tools::ToolOutcome outcome = tools::tool_text(std::move(text));
    outcome.read_records = std::move(records);
    return outcome;
}

TEST(RepeatedOutput, AWindowInsideAnEarlierReadOfTheSameFile)
{
    RepeatedReads r;
    r.earlier({{"/work/project/a.rs", {{1, 80}}, 7}}, "eighty lines");
    EXPECT_EQ(r.again(repeated_read({"/work/project/a.rs", {{10, 40}}, 7}, "thirty lines")),
              "unchanged since turn 1, lines 10–40: it is above");
    // Nothing is logged for a pointer: the ledger still holds the first read only.
    EXPECT_EQ(r.f.counters.read_ledger.size(), 1u);
}

TEST(RepeatedOutput, AChangedFileIsSentWhole)
{
    RepeatedReads r;
    r.earlier({{"/work/project/a.rs", {{1, 80}}, 7}}, "eighty lines");
    EXPECT_EQ(r.again(repeated_read({"/work/project/a.rs", {{10, 40}}, 8}, "thirty new lines")), "thirty new lines");
    EXPECT_EQ(r.f.counters.read_ledger.size(), 2u);
}

TEST(RepeatedOutput, ThreeFilesAllSeenBecomeOneLine)
{
    RepeatedReads r;
    const std::vector<tools::ReadRecord> records = {
        {"/work/project/a.rs", {{1, 5}}, 1}, {"/work/project/b.rs", {{1, 5}}, 2}, {"/work/project/c.rs", {{1, 5}}, 3}};
    r.earlier(records, "== a.rs\n1\n== b.rs\n2\n== c.rs\n3\n");
    EXPECT_EQ(r.again(repeated_reads(records, "== a.rs\nA\n== b.rs\nB\n== c.rs\nC\n")),
              "unchanged since turn 1: all 3 requested windows are already above");
}

TEST(RepeatedOutput, OnlyTheSeenSectionOfThreeBecomesAPointer)
{
    RepeatedReads r;
    r.earlier({{"/work/project/b.rs", {{1, 5}}, 2}}, "== b.rs\n2\n");
    const std::vector<tools::ReadRecord> records = {
        {"/work/project/a.rs", {{1, 5}}, 1}, {"/work/project/b.rs", {{1, 5}}, 2}, {"/work/project/c.rs", {{1, 5}}, 3}};
    EXPECT_EQ(r.again(repeated_reads(records, "== a.rs\nA\n== b.rs\nB\n== c.rs\nC\n")),
              "== a.rs\nA\n== b.rs\nunchanged since turn 1, lines 1–5: it is above\n== c.rs\nC\n");
    // The two sections sent are logged; the pointer's is not logged again.
    EXPECT_EQ(r.f.counters.read_ledger.size(), 3u);
}

TEST(RepeatedOutput, SectionsThatDoNotPairWithTheRecordsStayWhole)
{
    RepeatedReads r;
    r.earlier({{"/work/project/b.rs", {{1, 5}}, 2}}, "== b.rs\n2\n");
    const std::vector<tools::ReadRecord> records = {{"/work/project/a.rs", {{1, 5}}, 1}, {"/work/project/b.rs", {{1, 5}}, 2}};
    EXPECT_EQ(r.again(repeated_reads(records, "no sections here")), "no sections here");
    EXPECT_EQ(r.f.counters.read_ledger.size(), 3u);
}

// Near a fold the results about to be folded away are no copy the model keeps: a read they hold
// is sent again. A fold is due when the last request's input is within an eighth of the fold
// point and a fold would clear something (the folder keeps the last eight result messages);
// then only the results of the last six result messages count. A provider that clears old
// results itself keeps only the newest two in view once it has cleared some, or once the input
// is within a quarter of the fold point.
TEST(RepeatedOutput, NearAFoldOnlyRecentResultsCount)
{
    struct Case {
        const char* name;
        const char* account;
        uint64_t input; // the last request's input tokens
        uint64_t server_cleared;
        size_t earlier_results; // result messages before the first read's
        size_t later_results;   // and after it
        bool pointer;
    };
    const Case cases[] = {
        {"far from the fold", "openai", 1000, 0, 3, 7, true},
        {"near the fold, but nothing to fold", "openai", 1900, 0, 0, 7, true},
        {"a fold is due, the read is six messages back", "openai", 1900, 0, 3, 6, true},
        {"a fold is due, the read is seven messages back", "openai", 1900, 0, 3, 7, false},
        {"the provider clears, far from its point", "anthropic", 1000, 0, 0, 2, true},
        {"the provider cleared some: the two newest stay", "anthropic", 1000, 3, 0, 1, true},
        {"the provider cleared some: the third newest goes", "anthropic", 1000, 3, 0, 2, false},
        {"within a quarter of its point", "anthropic", 1600, 0, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepeatedReads r;
        r.f.agent.account_text = c.account;
        agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(r.f.agent).assembly;
        assembly.fold_setting = 2000; // the fold point in tokens
        assembly.last_input_tokens = c.input;
        assembly.fold.server_cleared = c.server_cleared;
        const auto bash = [&](const std::string& id) {
            r.f.agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{id, "bash", R"({"command":"ls"})", {}}}});
            r.f.agent.history.push_back({ai::Role::User, {ai::ToolResultBlock{id, std::string(4000, 'b'), false}}});
        };
        for (size_t i = 0; i < c.earlier_results; ++i)
            bash("a" + std::to_string(i));
        r.earlier({{"/work/project/a.rs", {{1, 80}}, 7}}, std::string(4000, 'a'));
        for (size_t i = 0; i < c.later_results; ++i)
            bash("b" + std::to_string(i));
        const std::string sent = r.again(repeated_read({"/work/project/a.rs", {{10, 40}}, 7}, "thirty lines"));
        EXPECT_EQ(sent, c.pointer ? "unchanged since turn 1, lines 10\u201340: it is above" : "thirty lines");
    }
}

} // namespace
} // namespace quarnel::turn
