// The allowed-tool filter and the journal sync of the agent's state.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/instruction_files.h"
#include "agent/tool_filter.h"
#include "tests/support/temp_dir.h"
#include "tests/agent/unavailable_journal.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

// Covers how an allowed-tool list cuts the offered rows, and how the agent's state reaches a
// session journal and comes back from it. The filter tests set up rows by name, apply a list and
// compare the names left. The sync tests pass an agent, a JournalSyncState and a recording journal
// to session_sync_agent_state, then compare the exact order of writes. The JournalSyncState
// carries what has already been written from one sync to the next, so reusing it or starting a new
// one decides what is written again.
std::vector<ai::OfferedToolRow> filter_rows(std::initializer_list<std::string_view> names)
{
    std::vector<ai::OfferedToolRow> rows;
    for (std::string_view name : names)
        rows.push_back({std::string(name), "d", "{}"});
    return rows;
}

std::vector<std::string> filter_names(const std::vector<ai::OfferedToolRow>& rows)
{
    std::vector<std::string> names;
    for (const ai::OfferedToolRow& row : rows)
        names.push_back(row.name);
    return names;
}

// Allowing bash keeps all four ssh rows although the list names none of them. Without bash an ssh
// row has to be named itself: ssh_get stays and ssh_run goes.
TEST(ToolFilter, AllowedRowsStayAndSshFollowsBash)
{
    AgentState agent;
    AgentToolState& tools = agent_turn_scratch(agent).assembly.tools;
    tools.offered_tools = filter_rows({"read", "bash", "ssh_run", "ssh_put", "ssh_get", "ssh_close", "question", "gh"});
    // Switched on first so the filter can be seen clearing it, since question is not in the
    // allowed list.
    agent_turn_scratch(agent).question_asker = true;
    const std::vector<std::string> allowed = {"read", "bash", "gh"};
    agent_apply_tool_filter(agent, allowed);
    EXPECT_EQ(filter_names(tools.offered_tools),
              (std::vector<std::string>{"read", "bash", "ssh_run", "ssh_put", "ssh_get", "ssh_close", "gh"}));
    EXPECT_FALSE(agent_turn_scratch(agent).question_asker);
    EXPECT_TRUE(tools.git_tool_wanted);

    tools.offered_tools = filter_rows({"read", "ssh_run", "ssh_get"});
    const std::vector<std::string> no_bash = {"read", "ssh_get"};
    agent_apply_tool_filter(agent, no_bash);
    EXPECT_EQ(filter_names(tools.offered_tools), (std::vector<std::string>{"read", "ssh_get"}));
}

// Rows of one family give a single word: ssh_run and ssh_put become one "ssh", and lean_check
// becomes "lean". The read row gives no word.
TEST(ToolFilter, OutlineWordsFollowTheOfferedOrder)
{
    const auto rows = filter_rows({"read", "gh", "ssh_run", "ssh_put", "lean_check", "json_query"});
    EXPECT_EQ(outline_words_of(rows), (std::vector<std::string>{"gh", "ssh", "lean", "json_query"}));
}

// Logs each tail, rules, sealed, outline and sync call in the order it arrives. The remaining
// overrides succeed without a record, so a call to them would not show up in these tests.
struct RecordingJournal final : SessionJournal {
    Result<void> append_compact_request(const TurnSignature&) override { return {}; }
    Result<void> require_history_loaded() override { return {}; }
    Result<void> sync() override
    {
        records.push_back("sync");
        return {};
    }
    Result<void> write_compaction(const CompactionRecord&) override { return {}; }
    Result<void> write_rules_snapshot(const RulesSnapshot&) override { return {}; }
    Result<void> write_tail_env(std::string_view env) override
    {
        records.push_back("tail " + std::string(env));
        return {};
    }
    Result<void> write_rule_files(const std::vector<RuleFileRow>& rows) override
    {
        // Checked before the record is added, so a refused write leaves no trace in the list.
        if (fail_rules)
            return std::unexpected(Error::invalid("the disk is full"));
        records.push_back("rules " + std::to_string(rows.size()));
        return {};
    }
    Result<void> write_sealed(const std::vector<uint64_t>& edges) override
    {
        records.push_back("sealed " + std::to_string(edges.size()));
        return {};
    }
    Result<void> write_outline(const JournalOutline& outline) override
    {
        records.push_back("outline " + std::to_string(outline.tools ? outline.tools->size() : 0));
        return {};
    }
    std::vector<std::string> records;
    bool fail_rules = false;
};

// The first sync makes seven records: tail and rules share one sync, then sealed and outline each
// get their own. The rules are written even with zero rows, because a new JournalSyncState has
// nothing noted as written.
TEST(ToolFilter, SyncWritesOnlyWhatChanged)
{
    AgentState agent;
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    assembly.env_block = "<env>\n</env>";
    // These two rows give the words gh and ssh, hence "outline 2".
    assembly.tools.offered_tools = filter_rows({"gh", "ssh_run"});
    JournalSyncState session;
    RecordingJournal journal;
    const std::vector<uint64_t> edges = {4};
    ASSERT_TRUE(session_sync_agent_state(agent, session, &journal, edges).has_value());
    EXPECT_EQ(journal.records,
              (std::vector<std::string>{"tail <env>\n</env>", "rules 0", "sync", "sealed 1", "sync", "outline 2", "sync"}));
    ASSERT_TRUE(session_sync_agent_state(agent, session, &journal, edges).has_value());
    EXPECT_EQ(journal.records.size(), 7u) << "a second sync without changes writes nothing";

    // The stand-in journal answers "not available yet", and the sync passes that on.
    JournalSyncState fresh;
    // Needs a new sync state: with the one used above there would be nothing left to write, and
    // the journal's error would never be reached.
    const auto missing = session_sync_agent_state(agent, fresh, quarnel::test::unavailable_journal().get(), edges);
    EXPECT_FALSE(missing.has_value());
}

// A failed write must not be noted as done. The second call reuses the same session and still
// writes the rules first, then the two sealed edges. No env block or tool rows are set, so no tail
// or outline record appears.
TEST(ToolFilter, AFailedWriteIsTriedAgainAtTheNextSync)
{
    AgentState agent;
    JournalSyncState session;
    RecordingJournal journal;
    journal.fail_rules = true;
    const std::vector<uint64_t> edges = {2, 5};
    EXPECT_FALSE(session_sync_agent_state(agent, session, &journal, edges).has_value());
    EXPECT_TRUE(journal.records.empty()) << "the failure stops the sync";
    journal.fail_rules = false;
    ASSERT_TRUE(session_sync_agent_state(agent, session, &journal, edges).has_value());
    EXPECT_EQ(journal.records, (std::vector<std::string>{"rules 0", "sync", "sealed 2", "sync"}));
}

TEST(ToolFilter, RuleFileFingerprintsAreFnv1aOfTheBytes)
{
    quarnel::test::TempDir dir;
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // fingerprint is taken.
    std::ofstream(dir / "abc.md", std::ios::binary) << "abc";
    std::ofstream(dir / "empty.md", std::ios::binary) << "";
    const std::optional<FileFingerprint> abc = file_fingerprint(dir / "abc.md");
    ASSERT_TRUE(abc.has_value());
    EXPECT_EQ(abc->content_hash, 0xe71fa2190541574bULL);
    EXPECT_TRUE(abc->modified_ns.has_value());
    // An empty file still has a fingerprint: with no byte mixed in, the hash stays at the 64-bit
    // FNV-1a offset basis. A missing file gives no value at all.
    EXPECT_EQ(file_fingerprint(dir / "empty.md")->content_hash, 0xcbf29ce484222325ULL);
    EXPECT_FALSE(file_fingerprint(dir / "missing.md").has_value());
}

// Restored words are held as pending names. They are outline words and not row names, "lean"
// rather than "lean_check".
TEST(ToolFilter, RestoredOutlineGrowsAtTheNextBuild)
{
    AgentState agent;
    agent_restore_outline(agent, JournalOutline{std::vector<std::string>{"gh", "lean"}, 1});
    EXPECT_EQ(agent_turn_scratch(agent).assembly.tools.pending_tool_names, (std::vector<std::string>{"gh", "lean"}));
}

} // namespace
} // namespace quarnel::agent
