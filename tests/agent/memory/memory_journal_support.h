// tests/agent/memory/memory_journal_support.h: session journals written for the memory passes'
// tests: one line per record, as the journal writer lays them out.
#pragma once

#include "agent/journal/session_record.h"
#include "json/writer.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::test {

// Builds session records from strings or content blocks and writes them as a journal file, one
// JSON object per line. The short makers wrap their blocks in a user or assistant message, with
// tool results going in as user messages and tool calls as assistant ones. A test lists the
// records it wants in order and hands them to journal_write, which numbers them and turns each
// into text through journal_line_of.
inline std::string journal_line_of(const agent::SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, record.id);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, record.time);
    // Adds its keys to the object already open, so it has to run between the begin and end calls.
    agent::session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

inline agent::SessionRecord user_says(std::vector<ai::ContentBlock> blocks)
{
    return agent::session_record_message(ai::ChatMessage{ai::Role::User, std::move(blocks)});
}
inline agent::SessionRecord user_text(std::string text) { return user_says({ai::TextBlock{std::move(text)}}); }
inline agent::SessionRecord answer(std::vector<ai::ContentBlock> blocks)
{
    return agent::session_record_message(ai::ChatMessage{ai::Role::Assistant, std::move(blocks)});
}
inline agent::SessionRecord answer_text(std::string text) { return answer({ai::TextBlock{std::move(text)}}); }
inline agent::SessionRecord tool_result(std::string id, std::string content, bool error = false)
{
    return user_says({ai::ToolResultBlock{std::move(id), std::move(content), error}});
}
inline agent::SessionRecord tool_call(std::string id, std::string name, std::string arguments)
{
    return answer({ai::ToolUseBlock{std::move(id), std::move(name), std::move(arguments), ""}});
}
inline agent::SessionRecord summary_of(std::string text)
{
    return agent::session_record_make(agent::SessionRecordKind::Summary, agent::SummaryRecord{std::move(text)});
}

// Replaces what the file held, since the stream is not opened for appending. Ids set by the caller
// are overwritten with 1, 2, 3 in list order.
inline void journal_write(const std::filesystem::path& path, const std::vector<agent::SessionRecord>& records)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    uint32_t id = 1;
    // Taken by value because the id is changed; the caller's records stay as they were.
    for (agent::SessionRecord record : records) {
        record.id = id++;
        out << journal_line_of(record) << '\n';
    }
}

} // namespace quarnel::test
