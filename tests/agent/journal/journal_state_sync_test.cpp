// The agent's state beside the history through the compaction's journal view: tail, rules, sealed
// and outline records written only when they changed, read back by Python, and found again on
// resume so that nothing is written twice.
#include "agent/journal/live_session_journal.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

std::string state_sync_lines(const fs::path& journal)
{
    const quarnel::test::ProgramOutput read = quarnel::test::run_python(
        "import json,sys\n"
        "for l in open(sys.stdin.read().strip()):\n"
        "    r = json.loads(l)\n"
        "    r.pop('id'); r.pop('parent', None); r.pop('time')\n"
        "    if r['kind'] != 'meta': print(json.dumps(r, sort_keys=True))\n",
        journal.string());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

TEST(JournalStateSync, RecordsWrittenOnceAndFoundAgainOnResume)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        auto view = live_session_journal(session);
        // Empty lists are what a branch holds without a record: nothing is written.
        ASSERT_TRUE(view->write_sealed({}));
        ASSERT_TRUE(view->write_rule_files({}));
        ASSERT_TRUE(view->write_tail_env("<env>linux</env>"));
        ASSERT_TRUE(view->write_tail_env("<env>linux</env>"));
        ASSERT_TRUE(view->write_sealed({4, 9}));
        ASSERT_TRUE(view->write_sealed({4, 9}));
        ASSERT_TRUE(view->write_rule_files({{"/w/AGENTS.md", 0, 0xe71fa2190541574bu, true, 1.5, 0},
                                            {"/w/sub/AGENTS.md", 0, 0xab, false, 0, 1}}));
        ASSERT_TRUE(view->write_outline({std::vector<std::string>{"gh", "ssh"}, 1}));
        ASSERT_TRUE(view->sync());
    }
    EXPECT_EQ(state_sync_lines(journal),
              "{\"env\": \"<env>linux</env>\", \"kind\": \"tail\"}\n"
              "{\"edges\": [4, 9], \"kind\": \"sealed\"}\n"
              "{\"kind\": \"rules\", \"rules\": [{\"hash\": \"e71fa2190541574b\", \"mtime\": 1500000000, \"path\": "
              "\"/w/AGENTS.md\", \"scope\": \"prompt\"}, {\"hash\": \"00000000000000ab\", \"path\": \"/w/sub/AGENTS.md\", \"scope\": "
              "\"attached\"}]}\n"
              "{\"index_tools\": true, \"kind\": \"outline\", \"tools\": [\"gh\", \"ssh\"]}\n");

    // Resumed, the same values write nothing; a changed one is written.
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->session->recorded.tail, "<env>linux</env>");
    ASSERT_TRUE(loaded->session->recorded.outline);
    EXPECT_EQ(loaded->session->recorded.outline->tools, (std::vector<std::string>{"gh", "ssh"}));
    EXPECT_EQ(loaded->session->recorded.state_values.at(SessionRecordKind::Sealed), "[4,9]");
    {
        auto view = live_session_journal(*loaded->session);
        ASSERT_TRUE(view->write_tail_env("<env>linux</env>"));
        ASSERT_TRUE(view->write_sealed({4, 9}));
        ASSERT_TRUE(view->write_sealed({}));
        ASSERT_TRUE(view->sync());
        ASSERT_TRUE(session_close_journal(*loaded->session));
    }
    const std::string after = state_sync_lines(journal);
    EXPECT_TRUE(after.ends_with("\"tools\": [\"gh\", \"ssh\"]}\n{\"edges\": [], \"kind\": \"sealed\"}\n")) << after;
}

} // namespace
} // namespace quarnel::agent
