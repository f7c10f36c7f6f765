/*
 * Converts stashed input between SessionStash and JSON, and between SessionStash and a Stash state
 * record. The record functions go through the same JSON writer and reader as the plain ones, so
 * the two forms cannot drift apart. Reading builds a fresh stash member by member and returns it
 * only if the whole object was walked.
 */
#include "agent/journal/records/stash_record.h"

#include "agent/journal/records/record_json.h"
#include "platform/error.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

json::JsonResult<SessionStash> stash_value_read(json::JsonReader& reader)
{
    SessionStash stash;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "text")) {
            stash.text = QUARNEL_TRY(json_read_owned_string(reader));
        } else if (json::json_key_equals(key, "files")) {
            std::vector<std::string> paths = QUARNEL_TRY(json_read_string_list(reader));
            // A repeated "files" member replaces the earlier list instead of adding to it, as a
            // repeated "text" does.
            stash.files.clear();
            for (std::string& path : paths)
                stash.files.push_back(StashFile{std::filesystem::path(std::move(path)), 0});
        } else {
            // An unknown member's value must still be consumed, or the walk would lose its place
            // in the object.
            return json::json_skip_value(reader);
        }
        return {};
    });
    if (!walked)
        return std::unexpected(walked.error());
    return stash;
}

} // namespace

bool SessionStash::operator==(const SessionStash& other) const
{
    // Passing both end iterators makes lists of different length unequal without reading past the
    // shorter one.
    return text == other.text &&
           std::equal(files.begin(), files.end(), other.files.begin(), other.files.end(),
                      [](const StashFile& a, const StashFile& b) { return a.path == b.path; });
}

void stash_write_json(const SessionStash& stash, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    // Empty members are left out, so an empty stash is written as {} and reads back as an empty
    // stash.
    if (!stash.text.empty()) {
        json::jsonw_key(w, "text");
        json::jsonw_string_bytes(w, stash.text);
    }
    if (!stash.files.empty()) {
        json::jsonw_key(w, "files");
        json::jsonw_begin_array(w);
        for (const StashFile& file : stash.files)
            json::jsonw_string_bytes(w, file.path.string());
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
}

JournalLineResult<SessionStash> stash_read_json(json::JsonReader& reader)
{
    return record_value_result(stash_value_read(reader));
}

SessionRecord stash_record_make(const SessionStash& stash)
{
    json::JsonWriter w;
    stash_write_json(stash, w);
    return session_record_make(SessionRecordKind::Stash, StateRecord{std::move(w.buffer)});
}

std::optional<JournalLineResult<SessionStash>> stash_record_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Stash || !state)
        return std::nullopt;
    if (state->value.empty())
        return JournalLineResult<SessionStash>(SessionStash{});
    json::JsonReader reader(state->value);
    return stash_read_json(reader);
}

} // namespace quarnel::agent
