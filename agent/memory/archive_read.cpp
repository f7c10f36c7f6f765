/*
 * Rebuilds the current state of a fact archive by replaying its JSON lines, then looks rows up,
 * ranks them and prints them. The bytes are cut into lines, each line is parsed into a row plus a
 * removal flag, and a table by key lets a later line replace or hide an earlier one. Look-up,
 * search and listing all start from the merged, sorted rows of the two scopes and keep no state
 * between calls, so a call rereads the files. The listing tries a key first and falls back to the
 * query only when the key is missing or blank.
 */
#include "agent/memory/archive_read.h"

#include "agent/memory/admission.h"
#include "agent/memory/recall/fact_score.h"
#include "agent/memory/recall/memory_block.h"
#include "agent/memory/recall/recall_words.h"
#include "agent/memory/records.h"
#include "json/reader.h"
#include "json/text.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace quarnel::agent {

namespace {

// Caps the rows printed, not the rows found: the listing's header and its closing line still count
// the rest.
constexpr size_t LISTING_ROWS_MAX = 10;

// The archive's bytes: all of a small file, the whole lines of the last 32 MiB of a large one.
std::string archive_bytes(const std::filesystem::path& path)
{
    Result<platform::Fd> file = platform::open_read_only_no_follow(path);
    if (!file)
        return {};
    const Result<uint64_t> size = platform::open_file_size(*file);
    if (!size)
        return {};
    // A 40 MiB file is read from 8 MiB on, a 5 MiB file from 0. The tail is the part to keep,
    // because later lines override earlier ones.
    const uint64_t start = *size > MEMORY_ARCHIVE_READ_MAX ? *size - MEMORY_ARCHIVE_READ_MAX : 0;
    std::string bytes(size_t(*size - start), '\0');
    const Result<size_t> read = platform::read_at(*file, start, std::span(bytes.data(), bytes.size()));
    if (!read)
        return {};
    // The file can shrink between the size query and the read, so the buffer is cut to what
    // arrived; otherwise the tail would hold zero bytes.
    bytes.resize(*read);
    // A start inside the file usually lands in the middle of a line, so everything through the
    // first line feed goes. With no feed there is no whole line, and the result is empty.
    if (start > 0) {
        const size_t feed = bytes.find('\n');
        bytes.erase(0, feed == std::string::npos ? bytes.size() : feed + 1);
    }
    return bytes;
}

// One parsed line. With `removal` set, only the row's key matters to the replay.
struct ArchiveLine {
    MemoryArchiveRow row;
    bool removal = false;
};

// Reads a signed number and refuses a negative one, which would otherwise turn into a huge
// unsigned count.
std::optional<uint64_t> read_count(json::JsonReader& reader)
{
    const auto value = json::json_read_i64(reader);
    if (!value || *value < 0)
        return std::nullopt;
    return uint64_t(*value);
}

// Takes one JSON object apart member by member. A known member of the wrong type rejects the whole
// line, while an unknown member is kept raw in `extra`. Missing members keep the row's defaults,
// so the caller has to check for an empty key.
std::optional<ArchiveLine> archive_line_parse(std::string_view line, MemoryScope scope)
{
    ArchiveLine parsed;
    parsed.row.scope = scope;
    json::JsonReader reader(line);
    // Set by the two helpers below, which cannot return an error themselves. The check at the end
    // of the callback turns it into one and so stops the walk.
    bool bad = false;
    const auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const auto take_text = [&](std::string& into) {
            std::optional<std::string> value = json::json_read_strict_string(reader);
            if (!value)
                bad = true;
            else
                into = std::move(*value);
        };
        const auto take_count = [&](uint64_t& into) {
            std::optional<uint64_t> value = read_count(reader);
            if (!value)
                bad = true;
            else
                into = *value;
        };
        uint64_t number = 0;
        if (json::json_key_equals(key, "k"))
            take_text(parsed.row.key);
        else if (json::json_key_equals(key, "t"))
            take_text(parsed.row.text);
        else if (json::json_key_equals(key, "s"))
            take_text(parsed.row.source);
        else if (json::json_key_equals(key, "why"))
            take_text(parsed.row.reason);
        else if (json::json_key_equals(key, "r")) {
            take_count(number);
            // Checked before the narrowing counts for anything: 4294967296 would become revision
            // 0. The cast below still runs, but the line is then dropped.
            if (number > std::numeric_limits<uint32_t>::max())
                bad = true;
            parsed.row.revision = uint32_t(number);
        } else if (json::json_key_equals(key, "at"))
            take_count(parsed.row.at);
        else if (json::json_key_equals(key, "aa"))
            take_count(parsed.row.archived_at);
        else if (json::json_key_equals(key, "p")) {
            take_count(number);
            parsed.row.pinned = number != 0;
        } else if (json::json_key_equals(key, "x")) {
            take_count(number);
            parsed.removal = number != 0;
        } else if (json::json_key_equals(key, "c")) {
            std::string word;
            take_text(word);
            // After a failed read the word is still empty, which does no harm because `bad`
            // discards the row.
            parsed.row.kind = parse_fact_kind(word);
        } else {
            return json::json_append_raw_value(parsed.row.extra, key.bytes, reader);
        }
        // The error carries no detail, since the function answers only with a row or nothing.
        if (bad)
            return std::unexpected(json::JsonError{});
        return {};
    });
    if (!walked || bad)
        return std::nullopt;
    return parsed;
}

const char* scope_word(MemoryScope scope) { return memory_scope_word(scope); }

// Project rows come first, then the most recently archived, then the key in byte order. Keys are
// unique within one scope, so the order of the merged rows is fully determined.
bool row_order(const MemoryArchiveRow& a, const MemoryArchiveRow& b)
{
    if (a.scope != b.scope)
        return a.scope == MemoryScope::Project;
    if (a.archived_at != b.archived_at)
        return a.archived_at > b.archived_at;
    return a.key < b.key;
}

// Each query word earns 30 points if the key holds it, or else 10 if the text or source does. One
// word in the key and another only in the text give 30 + 10 = 40. The query must not be empty: an
// empty string is found in every key and would earn the bonus of 15.
uint32_t archive_score(const MemoryArchiveRow& row, const std::vector<std::string>& words, const std::string& lower_query)
{
    const WordSet key_index = word_set_build({row.key});
    const WordSet body_index = word_set_build({row.text, row.source});
    // A word also counts when one of its equivalents is in the index, at the same points as the
    // word itself.
    const auto matches = [](const WordSet& index, std::string_view word) {
        if (word_index_match(index, word))
            return true;
        for (const std::string_view equivalent : ru_en_equivalents(word))
            if (word_index_match(index, equivalent))
                return true;
        return false;
    };
    uint32_t points = 0;
    for (const std::string& word : words) {
        // The key is tried first and the branches exclude each other, so a word in both key and
        // text earns 30, not 40.
        if (matches(key_index, word))
            points += 30;
        else if (matches(body_index, word))
            points += 10;
    }
    uint32_t bonus = 0;
    // The bonus looks at the query as a whole: 100 when it is the key, 15 when it is part of it.
    // The key is searched both as stored and lower-cased, because the query has already been
    // lower-cased.
    if (lower_query == row.key)
        bonus = 100;
    else if (row.key.find(lower_query) != std::string::npos || text::ascii_lower(row.key).find(lower_query) != std::string::npos)
        bonus = 15;
    return points + bonus;
}

// Filters the merged rows of both scopes and leaves their order alone. An empty prefix keeps every
// row.
std::vector<MemoryArchiveRow> rows_under(MemoryStores& stores, std::string_view prefix)
{
    std::vector<MemoryArchiveRow> rows = memory_archive_rows(stores, ArchiveScopes::Both);
    std::erase_if(rows, [&](const MemoryArchiveRow& row) { return !row.key.starts_with(prefix); });
    return rows;
}

} // namespace

// Replays the file from top to bottom, so the last line of a key decides. For the lines a, b,
// removal of a, a again, the result is a with its newest row, then b. A file that cannot be opened
// or read gives no rows.
std::vector<MemoryArchiveRow> memory_archive_read(const std::filesystem::path& memory_file, MemoryScope scope,
                                                  const std::optional<std::filesystem::path>& config_dir)
{
    const std::string bytes = archive_bytes(memory_archive_path(memory_file));
    // The hash table has no usable order, so the keys are also listed as they first appear. An
    // empty optional in the table marks a key whose latest line is a removal.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::optional<MemoryArchiveRow>> table;
    for (size_t pos = 0; pos < bytes.size();) {
        // A last line without a line feed ends at the end of the bytes; `pos` then moves past the
        // end and the loop stops.
        const size_t feed = std::min(bytes.find('\n', pos), bytes.size());
        const std::string_view line = text::trim_ascii_white_space(std::string_view(bytes).substr(pos, feed - pos));
        pos = feed + 1;
        if (line.empty() || line.front() != '{')
            continue;
        std::optional<ArchiveLine> parsed = archive_line_parse(line, scope);
        if (!parsed || parsed->row.key.empty())
            continue;
        // The key is copied into the table and the list here, before the row is moved into its
        // slot below.
        const auto [slot, fresh] = table.try_emplace(parsed->row.key);
        if (fresh)
            order.push_back(parsed->row.key);
        // Emptying the slot instead of erasing it keeps the key's place, and `order` gets no
        // second entry if the fact is archived again.
        if (parsed->removal)
            slot->second.reset();
        else
            slot->second = std::move(parsed->row);
    }
    std::vector<MemoryArchiveRow> rows;
    for (const std::string& key : order) {
        std::optional<MemoryArchiveRow>& row = table[key];
        // The archive is shown to the model: a text that looks like a credential never is.
        if (row && !memory_text_holds_credential(row->key, row->text, row->source, config_dir))
            rows.push_back(std::move(*row));
    }
    return rows;
}

std::vector<MemoryArchiveRow> memory_archive_rows(MemoryStores& stores, ArchiveScopes scopes)
{
    std::vector<MemoryArchiveRow> rows;
    for (const MemoryScope scope : {MemoryScope::Project, MemoryScope::Global}) {
        // The comparison relies on `ArchiveScopes` and `MemoryScope` giving project and global the
        // same numbers; renumbering one of them breaks the selection.
        if (scopes != ArchiveScopes::Both && uint8_t(scopes) != uint8_t(scope))
            continue;
        // This takes the stores' mutex for a moment, which is why the restore calls this function
        // before it locks that mutex itself. A scope without a path adds no rows.
        const std::optional<std::filesystem::path> file = memory_store_path_locked(stores, scope);
        if (!file)
            continue;
        for (MemoryArchiveRow& row : memory_archive_read(*file, scope, stores.config_dir))
            rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), row_order);
    return rows;
}

// Trims and lower-cases the key, then takes the first match. Since project rows sort first, a key
// archived in both scopes gives the project's row.
std::optional<MemoryArchiveRow> memory_archive_get(MemoryStores& stores, std::string_view key)
{
    const std::string wanted = text::ascii_lower(text::trim_unicode_white_space(key));
    for (MemoryArchiveRow& row : memory_archive_rows(stores, ArchiveScopes::Both))
        if (row.key == wanted)
            return std::move(row);
    return std::nullopt;
}

std::vector<MemoryArchiveRow> memory_archive_search(MemoryStores& stores, std::string_view query, ArchiveScopes scopes)
{
    std::vector<MemoryArchiveRow> rows = memory_archive_rows(stores, scopes);
    const std::string_view trimmed = text::trim_unicode_white_space(query);
    // A blank query keeps the order of the merged rows and skips scoring.
    if (trimmed.empty())
        return rows;
    const std::string lower = text::ascii_lower(trimmed);
    const std::vector<std::string> words = recall_tokenize(trimmed);
    std::vector<std::pair<uint32_t, MemoryArchiveRow>> scored;
    // A row is scored before it is moved, and a score of 0 drops it.
    for (MemoryArchiveRow& row : rows)
        if (const uint32_t score = archive_score(row, words, lower); score > 0)
            scored.emplace_back(score, std::move(row));
    // Equal scores fall back to scope and archive time. Rows equal in all three stay ordered by
    // key, because the sort is stable and its input was already sorted that way.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        if (a.second.scope != b.second.scope)
            return a.second.scope == MemoryScope::Project;
        return a.second.archived_at > b.second.archived_at;
    });
    std::vector<MemoryArchiveRow> out;
    for (auto& [score, row] : scored)
        out.push_back(std::move(row));
    return out;
}

std::optional<std::string> memory_archive_listing(MemoryStores& stores, std::string_view query,
                                                  std::optional<std::string_view> key, bool after_miss, uint64_t now)
{
    std::vector<MemoryArchiveRow> rows;
    const std::string_view trimmed_key = key ? text::trim_unicode_white_space(*key) : std::string_view{};
    if (!trimmed_key.empty()) {
        std::string lower = text::ascii_lower(trimmed_key);
        // `build.` keeps its dot and finds the keys below that area, whereas `build*` becomes
        // `build` and also finds `builder`. A lone `*` becomes the empty prefix and lists
        // everything.
        if (lower.ends_with('.') || lower.ends_with('*')) {
            while (lower.ends_with('*'))
                lower.pop_back();
            rows = rows_under(stores, lower);
        } else if (std::optional<MemoryArchiveRow> row = memory_archive_get(stores, lower)) {
            rows.push_back(std::move(*row));
        } else {
            // A plain key without an exact match is tried as an area: `build` then looks for keys
            // that start with `build.`.
            rows = rows_under(stores, lower + ".");
        }
    } else {
        rows = memory_archive_search(stores, query, ArchiveScopes::Both);
    }
    if (rows.empty())
        return std::nullopt;
    // The count in the second header is of all matches, including those beyond the rows printed.
    std::string out = after_miss ? "no live fact matches; archived matches (inactive — verify or restore with `quarnel "
                                   "memory restore <key>`):\n"
                                 : "archived facts (" + std::to_string(rows.size()) + " match):\n";
    for (size_t i = 0; i < rows.size() && i < LISTING_ROWS_MAX; ++i) {
        const MemoryArchiveRow& row = rows[i];
        out += "- " + row.key + " [" + scope_word(row.scope) + " · archived · rev " + std::to_string(row.revision) + " · "
            + memory_age_text(now, row.archived_at);
        // Reason, source and text are free text, so they go through the defusing helper, which
        // appends to `out`. An empty reason leaves out its separator too.
        if (!row.reason.empty()) {
            out += " · ";
            memory_text_defuse(row.reason, out);
        }
        out += " · source ";
        memory_text_defuse(row.source, out);
        out += "]: ";
        memory_text_defuse(row.text, out);
        out += '\n';
    }
    // With 13 rows, ten are printed and this line reports 3 more.
    if (rows.size() > LISTING_ROWS_MAX)
        out += "… " + std::to_string(rows.size() - LISTING_ROWS_MAX) + " more archived match: narrow the query\n";
    return out;
}

} // namespace quarnel::agent
