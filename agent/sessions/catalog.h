// agent/sessions/catalog.h: a project's session catalog, the file `catalog` beside the journals:
// one summary line per session (title, newest question and answer, model, counts, times), touch
// lines of opened journals and listing stamps, kept up to date by appending and compacted now
// and then. A cache: deleting it costs one rebuild of every summary. Any thread; several
// processes may scan and note one catalog at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// One session's summary.
struct CatalogEntry {
    std::string id;
    std::filesystem::path path; // the directory joined with ID.jsonl
    std::string title;
    std::string asked;
    std::string answered;
    std::string model;
    uint64_t requests = 0;
    uint64_t last = 0; // the time of the journal's last record, Unix ms
    bool summarized = false;
    uint64_t records = 0;
    uint64_t used = 0; // Unix ms
    bool operator==(const CatalogEntry&) const = default;
};

// An entry built from its journal, and the journal's size it was built at.
struct BuiltCatalogEntry {
    CatalogEntry entry;
    uint64_t size = 0;
};

// The summary of one journal; none when the journal cannot be read, its id is not UTF-8 or its
// index cannot be opened. `used` is the journal's modification time.
std::optional<BuiltCatalogEntry> session_catalog_entry_build(const std::filesystem::path& journal);

// Appends the entry's line ({"id","size","used","records","title","requests","summarized","asked",
// "answered","model","last"} in this order) and a line feed.
void session_catalog_entry_write(const CatalogEntry& entry, uint64_t size, uint64_t used, std::string& out);

// The entry of one session line; the id and path are `id`'s (the line's own id is not read).
// None when the line is no object or a known key holds a value of another type.
std::optional<CatalogEntry> session_catalog_entry_read(std::string_view line, const std::string& id,
                                                       const std::filesystem::path& session_dir);

// The `limit` most recently used sessions of `session_dir`, newest use first (equal times: the
// greater id first), sessions without records left out unless `include_empty`. Brings the catalog
// in step with the directory as it goes. Never fails: what cannot be read is left out.
std::vector<CatalogEntry> session_catalog_scan(const std::filesystem::path& session_dir, size_t limit,
                                               bool include_empty);

// The journal of the most recently used session, empty ones included; none when there is none.
// Only paths are wanted: a summary line the journal has outgrown is not rebuilt for it.
std::optional<std::filesystem::path> session_catalog_latest(const std::filesystem::path& session_dir);

// The journal (ID.jsonl) the name picks among the directory's journals: the one whose stem is the
// name, else the only one whose stem starts with it; none for no match or several.
std::optional<std::filesystem::path> session_select_journal(const std::filesystem::path& session_dir,
                                                            std::string_view name);

} // namespace quarnel::agent
