// Whole-state records read back through their owners' readers: a todo list and a turn's
// statistics, written as journal lines.
#include "agent/journal/state_records.h"
#include "agent/turn_signature.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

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
    auto read = session_record_signature(*record);
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read) << read->error();
    EXPECT_EQ(**read, signature);
    EXPECT_FALSE(turn_signature_format(**read).empty());

    auto bare = session_parse_journal_line("{\"id\":1,\"kind\":\"signed\"}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(session_record_signature(*bare)->value(), TurnSignature{});
}

} // namespace
} // namespace quarnel::agent
