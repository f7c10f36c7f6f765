// agent/journal/records/rules_record.h: the rules files the session has given the model, as
// `rules` records carry them; plain values and pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

// How a rules file reached the model: part of the instructions, or attached beside files the
// model works with in its directory.
enum class RulesScope : uint8_t { Prompt = 0, Attached = 1 };
std::string_view rules_scope_word(RulesScope scope);

struct RulesFileEntry {
    std::filesystem::path path;
    std::optional<int64_t> mtime_ns; // nanoseconds since 1970 UTC; none when unknown
    uint64_t hash = 0;               // of the file's content
    RulesScope scope = RulesScope::Prompt;
    // Paths compared component by component; times both unknown or equal.
    bool operator==(const RulesFileEntry&) const = default;
};

// The array of entries; a time before 1970 is written without `mtime`.
void rules_files_write_json(const std::vector<RulesFileEntry>& rules, json::JsonWriter& writer);
// With the reader on the value of `rules`: the entries with a path, a valid hash and a known
// scope (the others dropped), or the line's error.
JournalLineResult<std::vector<RulesFileEntry>> rules_files_read_json(json::JsonReader& reader);
// One to sixteen hexadecimal digits of either case after an optional "+"; none otherwise.
std::optional<uint64_t> rules_hash_parse(std::string_view text);

SessionRecord rules_record_make(const std::vector<RulesFileEntry>& rules);
std::optional<JournalLineResult<std::vector<RulesFileEntry>>> rules_record_read(const SessionRecord& record);

} // namespace quarnel::agent
