/*
 * Writes memory facts as JSON, one object per line, and keeps a store's file and its in-memory
 * copy in step. Appends to the store, its archive and the change journal share one helper that
 * first closes an unfinished last line. A store append goes to disk first, then into the facts,
 * the line count and the file stamp, and may end in a rewrite that leaves only live facts. That
 * rewrite moves facts to new positions, so positions or references into the store's facts must not
 * be kept across an append.
 */
#include "agent/memory/records.h"

#include "agent/memory/admission.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

#include <chrono>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The finished text in a buffer of its own size, with the line feed.
std::string records_finish(json::JsonWriter& writer)
{
    std::string line;
    line.reserve(writer.buffer.size() + 1);
    line.append(writer.buffer);
    line.push_back('\n');
    return line;
}

void records_key_u64(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

void records_key_string(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string(w, value);
}

// `extra` is raw JSON members without a leading comma, copied past the writer. It therefore needs
// a member before it, and both callers close the object straight after it.
void records_extra(json::JsonWriter& w, std::string_view extra)
{
    if (extra.empty())
        return;
    w.buffer.push_back(',');
    w.buffer.append(extra);
}

Result<void> records_append_bytes(const fs::path& path, std::string_view bytes)
{
    // The reader takes one object per line: appended to an open line, these lines would be lost
    // with it.
    std::string closed;
    // `bytes` may be pointed at `closed` here, which is why that string is declared outside the
    // block: it has to live until the write is done.
    if (state::file_last_line_open(path)) {
        closed.reserve(bytes.size() + 1);
        closed.push_back('\n');
        closed.append(bytes);
        bytes = closed;
    }
    Result<platform::Fd> file = platform::open_append_create(path);
    if (!file)
        return std::unexpected(file.error());
    if (Result<void> written = platform::write_all(file->get(), bytes); !written)
        return written;
    // The result of closing is passed on, so an error that shows up only at close still counts as
    // a failed append.
    return file->close();
}

} // namespace

// A clock set before 1970 gives 0, where a plain cast would wrap to a huge number.
uint64_t memory_now_seconds()
{
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : uint64_t(seconds);
}

std::string memory_line_write(const MemoryLine& line)
{
    json::JsonWriter w;
    w.buffer.reserve(8192);
    json::jsonw_begin_object(w);
    records_key_string(w, "k", line.key);
    records_key_u64(w, "r", line.revision);
    // A deletion line carries the key, the revision and the "x" mark, but no text, source, pin or
    // kind. The fields after this block are written for both sorts of line.
    if (line.deleted) {
        records_key_u64(w, "x", 1);
    } else {
        records_key_string(w, "t", line.text);
        records_key_string(w, "s", line.source);
        if (line.pinned)
            records_key_u64(w, "p", 1);
        if (const std::string_view kind = fact_kind_name(line.kind); !kind.empty())
            records_key_string(w, "c", kind);
    }
    records_key_u64(w, "at", line.at);
    if (line.file_stamp) {
        records_key_u64(w, "sz", line.file_stamp->size);
        records_key_u64(w, "mt", line.file_stamp->modified_ms);
    }
    // A list with fewer than two entries leaves no "ms" key at all. Each entry is an array of
    // path, size and modification time, told apart by position.
    if (line.ms.size() >= 2) {
        json::jsonw_key(w, "ms");
        json::jsonw_begin_array(w);
        for (const MemoryStampEntry& entry : line.ms) {
            json::jsonw_begin_array(w);
            json::jsonw_string(w, entry.path);
            json::jsonw_u64(w, entry.size);
            json::jsonw_u64(w, entry.modified_ms);
            json::jsonw_end_array(w);
        }
        json::jsonw_end_array(w);
    }
    if (!line.an.empty()) {
        json::jsonw_key(w, "an");
        json::jsonw_begin_array(w);
        for (const MemoryAnchor& anchor : line.an) {
            json::jsonw_begin_array(w);
            json::jsonw_string(w, anchor.path);
            json::jsonw_begin_array(w);
            for (const MemoryAnchorRange& range : anchor.ranges) {
                json::jsonw_begin_array(w);
                json::jsonw_u64(w, range.first);
                json::jsonw_u64(w, range.last);
                json::jsonw_u64(w, range.hash);
                json::jsonw_end_array(w);
            }
            json::jsonw_end_array(w);
            json::jsonw_begin_array(w);
            for (const std::string& symbol : anchor.symbols)
                json::jsonw_string(w, symbol);
            json::jsonw_end_array(w);
            json::jsonw_end_array(w);
        }
        json::jsonw_end_array(w);
    }
    // Tests presence, not value: a stored 0 is still written.
    if (line.va)
        records_key_u64(w, "va", *line.va);
    records_extra(w, line.extra);
    json::jsonw_end_object(w);
    return records_finish(w);
}

// Copies the MemoryLine part of the fact and leaves behind what MemoryFact adds to it, so a
// rewrite writes the same fields as an append.
MemoryLine memory_line_from_fact(const MemoryFact& fact)
{
    return static_cast<const MemoryLine&>(fact);
}

// "notes.jsonl" gives "notes.archive.jsonl" and "notes" gives "notes.archive", both beside the
// store file. An empty or non-UTF-8 name falls back to plain "archive". The 6 is the length of
// ".jsonl".
fs::path memory_archive_path(const fs::path& store_file)
{
    const std::string name = store_file.filename().string();
    if (name.empty() || !text::utf8_is_valid(name))
        return store_file.parent_path() / "archive";
    if (name.ends_with(".jsonl"))
        return store_file.parent_path() / (name.substr(0, name.size() - 6) + ".archive.jsonl");
    return store_file.parent_path() / (name + ".archive");
}

// Keeps both times: "at" is the fact's own, "aa" the moment of archiving. File stamps, anchors and
// "va" are not carried over.
std::string memory_archive_line(const MemoryFact& fact, std::string_view reason, uint64_t archived_at)
{
    json::JsonWriter w;
    w.buffer.reserve(8192);
    json::jsonw_begin_object(w);
    records_key_string(w, "k", fact.key);
    records_key_u64(w, "r", fact.revision);
    records_key_string(w, "t", fact.text);
    records_key_string(w, "s", fact.source);
    records_key_u64(w, "at", fact.at);
    records_key_u64(w, "aa", archived_at);
    records_key_string(w, "why", reason);
    if (fact.pinned)
        records_key_u64(w, "p", 1);
    if (const std::string_view kind = fact_kind_name(fact.kind); !kind.empty())
        records_key_string(w, "c", kind);
    records_extra(w, fact.extra);
    json::jsonw_end_object(w);
    return records_finish(w);
}

// Success doesn't prove that a line was written, since a fact dropped by the credential check
// returns the same empty result.
Result<void> memory_archive_append(const fs::path& store_file, const MemoryFact& fact, std::string_view reason)
{
    // The archive is shown to the model after a live miss: a credential that slipped into a fact
    // (written before the screen, or by hand) is dropped with the fact instead of carried over.
    if (memory_text_holds_credential(fact.key, fact.text, fact.source, std::nullopt))
        return {};
    const fs::path archive = memory_archive_path(store_file);
    if (Result<void> written = records_append_bytes(archive, memory_archive_line(fact, reason, memory_now_seconds()));
        !written)
        return std::unexpected(Error(written.error().kind(), "could not write archive " + archive.string() + ": "
                                                                 + platform::error_system_text(written.error())));
    return {};
}

// Records one change as the line before it and the revision after it. A null "before" means the
// caller passed no earlier line; "deleted" appears only when true.
Result<void> memory_change_log_append(const fs::path& journal, std::string_view key,
                                      const std::optional<MemoryLine>& before, uint32_t after_revision, bool deleted)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    records_key_string(w, "key", key);
    json::jsonw_key(w, "before");
    if (before) {
        std::string line = memory_line_write(*before);
        // The line is embedded in another object, and its line feed would split the journal record
        // in two.
        if (line.ends_with('\n'))
            line.pop_back();
        json::jsonw_raw(w, line);
    } else {
        json::jsonw_null(w);
    }
    records_key_u64(w, "after_rev", after_revision);
    if (deleted) {
        json::jsonw_key(w, "deleted");
        json::jsonw_bool(w, true);
    }
    json::jsonw_end_object(w);
    if (Result<void> written = records_append_bytes(journal, records_finish(w)); !written)
        return std::unexpected(Error(written.error().kind(), memory_write_error_text(journal, written.error())));
    return {};
}

Result<void> memory_store_append(MemoryStore& store, MemoryScope scope, std::span<const MemoryLine> lines)
{
    const std::optional<fs::path> path = memory_store_path(store);
    if (!path)
        return std::unexpected(Error::invalid("this memory is off"));
    // The lines are gathered into one buffer and written by one call. Up to that point the store
    // is untouched, so a failed write leaves its memory as it was.
    std::string buffer;
    for (const MemoryLine& line : lines)
        buffer += memory_line_write(line);
    if (Result<void> written = records_append_bytes(*path, buffer); !written)
        return std::unexpected(Error(written.error().kind(), "could not write " + path->string() + ": "
                                                                 + platform::error_system_text(written.error())));
    store.line_count += lines.size();
    for (const MemoryLine& line : lines)
        memory_store_insert(store, memory_fact_from_line(line, scope));
    // The stamp must be taken after the write, or it would describe a file without these lines.
    // When the file can't be examined, only the flag is cleared and the old size and time stay
    // behind it.
    if (const Result<platform::PathFacts> facts = platform::path_facts(*path, platform::FollowLinks::Yes)) {
        store.stamp_present = true;
        store.stamp_size = facts->size;
        store.stamp_modified = facts->modified_ns;
    } else {
        store.stamp_present = false;
    }
    uint64_t live = 0;
    for (const MemoryFact& fact : store.facts)
        live += !fact.deleted;
    // Rewrites once the file holds more than twice the live facts plus 64 lines: with 100 live
    // facts, at 265 lines. The 64 spares small stores from constant rewriting. The result is
    // ignored because the new lines are already on disk, and a failed rewrite only leaves the
    // longer file.
    if (live * 2 + 64 < store.line_count)
        (void)memory_store_rewrite(store, *path);
    return {};
}

bool memory_store_rewrite(MemoryStore& store, const fs::path& file)
{
    // After a failed load the facts in memory can't stand for the file, and writing them out would
    // replace its contents.
    if (store.load_failed)
        return false;
    std::string text;
    uint64_t live = 0;
    for (const MemoryFact& fact : store.facts)
        if (!fact.deleted) {
            text += memory_line_write(memory_line_from_fact(fact));
            ++live;
        }
    // Memory changes only after the file has been replaced, so a failure returns with the facts
    // and indexes still matching each other.
    if (!state::write_file_atomic(file, text))
        return false;
    // Erasing shifts the later facts down, so both indexes are rebuilt after it: the key index
    // holds positions in this list.
    std::erase_if(store.facts, [](const MemoryFact& fact) { return fact.deleted; });
    store.key_index.clear();
    for (size_t i = 0; i < store.facts.size(); ++i)
        store.key_index.emplace(store.facts[i].key, i);
    store.word_index = store_word_index_build(store.facts);
    // The new file has exactly one line per live fact and nothing that was not in memory, hence
    // this count and zero bad lines.
    store.line_count = live;
    store.bad_line_count = 0;
    if (const Result<platform::PathFacts> facts = platform::path_facts(file, platform::FollowLinks::Yes)) {
        store.stamp_present = true;
        store.stamp_size = facts->size;
        store.stamp_modified = facts->modified_ns;
    } else {
        store.stamp_present = false;
    }
    return true;
}

// The language is asked for on each call; the path and the system's text are the same in both.
std::string memory_write_error_text(const fs::path& path, const Error& error)
{
    const std::string system = platform::error_system_text(error);
    if (state::lang_translates_now())
        return "не удалось записать " + path.string() + ": " + system;
    return "could not write " + path.string() + ": " + system;
}

} // namespace quarnel::agent
