// Whole-state records read back through their owners' readers: a todo list and a turn's
// statistics, written as journal lines.
#include "agent/journal/state_records.h"
#include "agent/turn_signature.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// The envelope gets a fixed id and time, so tests can compare the start of the line literally. The
// body writer adds its keys to the object that is already open, so it has to run between the time
// value and the closing brace.
std::string state_records_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 4);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 9);
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

TEST(JournalStateRecords, TodoStepsReadBack)
{
    TodoStep first;
    first.id = 1;
    first.text = "write the reader";
    first.state = TodoState::Done;
    first.spent_ms = 1200;
    TodoStep second;
    second.id = 2;
    second.text = "test it";
    second.after = {1};
    second.by = true;
    // The two steps differ in state, time spent, dependency and `by`, so a field lost on either
    // side of the round trip breaks the equality check below.
    const std::vector<TodoStep> steps = {first, second};
    const std::string line = state_records_line(session_record_todo(steps));
    EXPECT_EQ(line.rfind("{\"id\":4,\"time\":9,\"kind\":\"todo\",\"items\":[", 0), 0u) << line;
    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record) << record.error();
    auto read = session_record_todo_steps(*record);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, steps);
    EXPECT_FALSE(session_record_signature(*record));
}

TEST(JournalStateRecords, SignatureReadsBackAndFormats)
{
    TurnSignature signature;
    signature.models = {{"model-a", false, false, ai::EffortLevel::High}};
    signature.duration_ms = 1500;
    signature.input = 100;
    signature.output = 20;
    signature.stop = ai::StopReason::EndTurn;
    signature.calls = {{"bash", 2}};
    const std::string line = state_records_line(session_record_signed(signature));
    EXPECT_EQ(line.rfind("{\"id\":4,\"time\":9,\"kind\":\"signed\",\"signed\":{\"of\":\"turn\",\"by\":[", 0), 0u) << line;
    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record) << record.error();
    // The result has two layers: the outer one says whether the record is of the signed kind, the
    // inner one holds either the signature or the reason its body could not be read.
    auto read = session_record_signature(*record);
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read) << read->error();
    EXPECT_EQ(**read, signature);
    EXPECT_FALSE(turn_signature_format(**read).empty());

    // A signed record without its body still parses and reads back as a default signature.
    auto bare = session_parse_journal_line("{\"id\":1,\"kind\":\"signed\"}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(session_record_signature(*bare)->value(), TurnSignature{});
}

TEST(JournalStateRecords, CommitReadsBackAndSummarises)
{
    const JournalCommit commit{"0123456789abcdef", "Fix \"it\"", {"a.cpp", "b.h"}};
    const std::string line = state_records_line(session_record_commit(commit));
    EXPECT_TRUE(line.ends_with(",\"kind\":\"commit\",\"commit\":{\"sha\":\"0123456789abcdef\",\"subject\":\"Fix "
                               "\\\"it\\\"\",\"files\":[\"a.cpp\",\"b.h\"]}}"))
        << line;
    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(session_record_commit_read(*record)->value(), commit);
    // The sha is cut to seven characters, a shorter one stays whole, and an empty subject leaves
    // no gap before the count. In the third case a cut after seven bytes would split the two-byte
    // character, so it is kept whole.
    EXPECT_EQ(commit_summary_line(commit), "committed 0123456 Fix \"it\" (2 files)");
    EXPECT_EQ(commit_summary_line({"abc", "", {"x"}}), "committed abc (1 file)");
    EXPECT_EQ(commit_summary_line({"abcdef\xc3\xa9", "", {}}), "committed abcdef\xc3\xa9 (0 files)");

    auto null_commit = session_parse_journal_line("{\"id\":1,\"kind\":\"commit\",\"commit\":null}");
    ASSERT_TRUE(null_commit);
    EXPECT_EQ(session_record_commit_read(*null_commit)->value(), JournalCommit{});
    // A file that is not a string fails the whole line.
    auto bad = session_parse_journal_line("{\"id\":1,\"kind\":\"commit\",\"commit\":{\"files\":[1]}}");
    ASSERT_FALSE(bad);
    // Offset 43 is the digit 1 inside the files array, the first byte that cannot begin a string.
    EXPECT_EQ(bad.error(), "the session line does not parse: UnexpectedByte at offset 43");
}

} // namespace
} // namespace quarnel::agent
