#include "agent/journal/state_records.h"

#include "agent/journal/todo_items.h"
#include "agent/todo_json.h"
#include "json/text.h"
#include "text/utf8.h"

namespace quarnel::agent {

SessionRecord session_record_todo(const std::vector<TodoStep>& steps)
{
    json::JsonWriter w;
    todo_items_write_json(steps, w);
    return session_record_make(SessionRecordKind::Todo, StateRecord{std::move(w.buffer)});
}

SessionRecord session_record_signed(const TurnSignature& signature)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    write_usage_json(signature, w);
    json::jsonw_end_object(w);
    return session_record_make(SessionRecordKind::Signed, StateRecord{std::move(w.buffer)});
}

std::optional<std::vector<TodoStep>> session_record_todo_steps(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Todo || !state || state->value.empty())
        return std::nullopt;
    json::JsonReader reader(state->value);
    return journal_todo_items_read(reader);
}

std::optional<JournalLineResult<TurnSignature>> session_record_signature(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Signed || !state)
        return std::nullopt;
    TurnSignature signature;
    if (state->value.empty())
        return JournalLineResult<TurnSignature>(signature);
    json::JsonReader reader(state->value);
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) {
        return journal_signature_field_read(signature, key, reader);
    });
    if (!walked)
        return JournalLineResult<TurnSignature>(std::unexpected(journal_parse_error_text(walked.error())));
    return JournalLineResult<TurnSignature>(signature);
}

SessionRecord session_record_commit(const JournalCommit& commit)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "sha");
    json::jsonw_string_bytes(w, commit.sha);
    if (!commit.subject.empty()) {
        json::jsonw_key(w, "subject");
        json::jsonw_string_bytes(w, commit.subject);
    }
    json::jsonw_key(w, "files");
    json::jsonw_begin_array(w);
    for (const std::string& file : commit.files)
        json::jsonw_string_bytes(w, file);
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return session_record_make(SessionRecordKind::Commit, StateRecord{std::move(w.buffer)});
}

std::optional<JournalLineResult<JournalCommit>> session_record_commit_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Commit || !state)
        return std::nullopt;
    JournalCommit commit;
    if (state->value.empty() || state->value == "null")
        return JournalLineResult<JournalCommit>(commit);
    json::JsonReader reader(state->value);
    auto text = [&](std::string& into) -> json::JsonResult<void> {
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(raw.error());
        std::optional<std::string> owned = json::json_string_to_owned(raw->bytes);
        if (!owned)
            return std::unexpected(json::JsonError{json::JsonErrorKind::InvalidEscape, reader.position()});
        into = std::move(*owned);
        return {};
    };
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "sha"))
            return text(commit.sha);
        if (json::json_key_equals(key, "subject"))
            return text(commit.subject);
        if (json::json_key_equals(key, "files")) {
            commit.files.clear();
            if (auto begun = json::json_begin_array(reader); !begun)
                return begun;
            for (;;) {
                auto more = json::json_array_has_next(reader);
                if (!more)
                    return std::unexpected(more.error());
                if (!*more)
                    return {};
                std::string file;
                if (auto read = text(file); !read)
                    return read;
                commit.files.push_back(std::move(file));
            }
        }
        return json::json_skip_value(reader);
    });
    if (!walked)
        return JournalLineResult<JournalCommit>(std::unexpected(journal_parse_error_text(walked.error())));
    return JournalLineResult<JournalCommit>(commit);
}

std::string commit_summary_line(const JournalCommit& commit)
{
    std::string_view hash = commit.sha;
    if (hash.size() > 7 && text::utf8_valid_prefix(hash.substr(0, 7)) == 7)
        hash = hash.substr(0, 7);
    std::string line = "committed " + std::string(hash);
    if (!commit.subject.empty())
        line += " " + commit.subject;
    line += " (" + std::to_string(commit.files.size()) + (commit.files.size() == 1 ? " file)" : " files)");
    return line;
}

} // namespace quarnel::agent
