/*
 * Stores a git commit as the JSON text of a record, reads it back, and builds the one-line summary
 * of it. Writing wraps the output of commit_write_json in a StateRecord; reading checks the
 * record's kind, then walks the object member by member. Null or an empty value gives a commit
 * with empty fields, not an absent one.
 */
#include "agent/journal/records/commit_record.h"

#include "agent/journal/records/record_json.h"
#include "platform/error.h"
#include "text/utf8.h"

namespace quarnel::agent {

void commit_write_json(const JournalCommit& commit, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "sha");
    json::jsonw_string_bytes(w, commit.sha);
    // An empty subject is left out and reads back as empty; the files array is written even when
    // it has no entries.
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
}

namespace {

json::JsonResult<JournalCommit> commit_value_read(json::JsonReader& reader)
{
    JournalCommit commit;
    if (reader.peek() == 'n') {
        if (auto null = json::json_read_null(reader); !null)
            return std::unexpected(null.error());
        return commit;
    }
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "sha")) {
            commit.sha = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        if (json::json_key_equals(key, "subject")) {
            commit.subject = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        if (json::json_key_equals(key, "files")) {
            commit.files = QUARNEL_TRY(json_read_string_list(reader));
            return {};
        }
        // An unknown member is skipped whole, so a record with extra members still reads.
        return json::json_skip_value(reader);
    });
    if (!walked)
        return std::unexpected(walked.error());
    return commit;
}

} // namespace

JournalLineResult<JournalCommit> commit_read_json(json::JsonReader& reader)
{
    return record_value_result(commit_value_read(reader));
}

SessionRecord session_record_commit(const JournalCommit& commit)
{
    json::JsonWriter w;
    commit_write_json(commit, w);
    return session_record_make(SessionRecordKind::Commit, StateRecord{std::move(w.buffer)});
}

// None means another kind of record; an error inside the result means a commit record whose text
// did not parse.
std::optional<JournalLineResult<JournalCommit>> session_record_commit_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Commit || !state)
        return std::nullopt;
    if (state->value.empty())
        return JournalLineResult<JournalCommit>(JournalCommit{});
    json::JsonReader reader(state->value);
    return commit_read_json(reader);
}

std::string commit_summary_line(const JournalCommit& commit)
{
    std::string_view hash = commit.sha;
    // The cut is made only when the first seven bytes are whole UTF-8 characters: "abc1234def"
    // becomes "abc1234", while a hash with a character across that boundary is kept at full
    // length.
    if (hash.size() > 7 && text::utf8_valid_prefix(hash.substr(0, 7)) == 7)
        hash = hash.substr(0, 7);
    std::string line = "committed " + std::string(hash);
    if (!commit.subject.empty())
        line += " " + commit.subject;
    // One file gives "(1 file)"; zero and two give "(0 files)" and "(2 files)".
    line += " (" + std::to_string(commit.files.size()) + (commit.files.size() == 1 ? " file)" : " files)");
    return line;
}

} // namespace quarnel::agent
