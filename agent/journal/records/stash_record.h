// agent/journal/records/stash_record.h: the person's stashed input (a text and attached files put
// aside), as `stash` records carry it; plain values and pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

struct StashFile {
    std::filesystem::path path;
    uint8_t flag = 0; // the attachment's own mark; neither compared nor journaled
};

struct SessionStash {
    std::string text;
    std::vector<StashFile> files;
    // Same text bytes and the same paths, component by component; flags are not compared.
    bool operator==(const SessionStash& other) const;
    bool empty() const { return text.empty() && files.empty(); }
};

// {"text":… (when not empty),"files":[…] (when not empty)}.
void stash_write_json(const SessionStash& stash, json::JsonWriter& writer);
// With the reader on the value of `stash` (an object): the stash, or the line's error.
JournalLineResult<SessionStash> stash_read_json(json::JsonReader& reader);

SessionRecord stash_record_make(const SessionStash& stash);
// A stash record's stash (empty without a value); the line's error; nothing for another kind.
std::optional<JournalLineResult<SessionStash>> stash_record_read(const SessionRecord& record);

} // namespace quarnel::agent
