// The Muse model files: where they are looked for, how one is read, and the built-in rows.
#include "accounts/catalog/builtin/muse_catalog.h"
#include "accounts/catalog/lookups.h"

#include "accounts/catalog/fetch/model_list.h"
#include "text/dates.h"
#include "state/fs/text_file.h"
#include "json/reader.h"
#include "platform/file.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace quarnel::accounts {

namespace {

namespace fs = std::filesystem;
using json::JsonReader;
using json::JsonResult;

// The first of the three choices that is set and not empty.
std::optional<fs::path> base_dir(const state::EnvSource& env, std::string_view xdg, const fs::path& under_home)
{
    // The XDG value is the base directory itself, so under_home is added only to the two home
    // variables. With HOME set to /home/u, the config base is /home/u/.config.
    if (auto value = state::env_non_empty(env, xdg))
        return fs::path(*value);
    if (auto home = state::env_non_empty(env, "HOME"))
        return fs::path(*home) / under_home;
    if (auto profile = state::env_non_empty(env, "USERPROFILE"))
        return fs::path(*profile) / under_home;
    return std::nullopt;
}

// One budget is shared by all files of a muse_catalog_files call, so a large early file leaves
// less room for the later ones.
struct Budget {
    size_t left = MUSE_CATALOG_BUDGET_BYTES;
};

// Reads one file when it fits in what is left; anything that goes wrong passes it over.
void read_candidate(const fs::path& path, Budget& budget, std::vector<std::string>& out)
{
    // The remaining budget is also the read limit. The subtraction below relies on that, since a
    // text larger than the limit would wrap the unsigned count.
    auto contents = state::read_text_file(path.string(), budget.left);
    if (!contents)
        return;
    budget.left -= contents->size();
    out.push_back(std::move(*contents));
}

void read_catalog_dir(const fs::path& dir, Budget& budget, std::vector<std::string>& out)
{
    (void)platform::list_directory(dir, MUSE_CATALOG_DIR_ENTRIES_MAX, [&](const platform::DirEntry& entry) {
        // Only entries directly in this directory are read: subdirectories are not entered and
        // symbolic links are not followed.
        if (entry.type == platform::EntryType::Directory || entry.type == platform::EntryType::Symlink)
            return true;
        if (budget.left > 0)
            read_candidate(dir / entry.name, budget, out);
        return true;
    });
}

bool next_is_bool(JsonReader& reader)
{
    // Looks at the first character without consuming it, so the caller can still read or skip the
    // whole value.
    const int c = reader.peek();
    return c == 't' || c == 'f';
}

// A boolean member; other kinds of value are passed over and give none.
JsonResult<std::optional<bool>> bool_member(JsonReader& reader)
{
    if (!next_is_bool(reader)) {
        if (auto skipped = json::json_skip_value(reader); !skipped)
            return std::unexpected(skipped.error());
        return std::optional<bool>();
    }
    auto value = json::json_read_bool(reader);
    if (!value)
        return std::unexpected(value.error());
    return std::optional<bool>(*value);
}

// A member whose value must be a string; another kind marks the row unreadable and is passed over.
JsonResult<std::optional<std::string>> text_member(JsonReader& reader, bool& unreadable)
{
    auto text = json_text_value(reader);
    if (!text)
        return text;
    // The value is still unread in this case and has to be skipped, or the reader would not stand
    // at the next member. The walk goes on, and read_row drops the row at the end.
    if (!*text) {
        unreadable = true;
        if (auto skipped = json::json_skip_value(reader); !skipped)
            return std::unexpected(skipped.error());
    }
    return text;
}

// The date parser is given a full UTC timestamp, so the bare date gets midnight appended. Text
// that does not parse gives none.
std::optional<uint64_t> date_midnight_seconds(std::string_view text)
{
    std::string stamped(text);
    stamped += "T00:00:00Z";
    return text::date_parse_ymd(stamped);
}

bool has_row_named(const std::vector<CatalogModelRow>& rows, std::string_view name)
{
    return std::any_of(rows.begin(), rows.end(), [&](const CatalogModelRow& row) { return row.name == name; });
}

// One row object, read from its own raw text so that a row that cannot be read is dropped
// without losing the place in the file.
void read_row(std::string_view raw, std::vector<CatalogModelRow>& rows)
{
    CatalogModelRow row = catalog_row_fresh();
    row.images = true;
    // Two separate reasons to drop a row: usable turns false for a hidden or not visible model,
    // unreadable turns true for a member of the wrong kind. Neither is ever set back here, so a
    // later member cannot bring the row back.
    bool usable = true;
    bool unreadable = false;
    JsonReader reader(raw);
    const auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        using json::json_key_equals;
        // The three spellings fill the same field, so if a row has several of them the last one
        // read stays.
        if (json_key_equals(key, "id") || json_key_equals(key, "modelId") || json_key_equals(key, "model_id")) {
            auto text = text_member(reader, unreadable);
            if (!text)
                return std::unexpected(text.error());
            if (*text)
                row.name = std::move(**text);
        } else if (json_key_equals(key, "hidden") || json_key_equals(key, "isHidden") ||
                   json_key_equals(key, "is_hidden")) {
            auto flag = bool_member(reader);
            if (!flag)
                return std::unexpected(flag.error());
            if (flag->value_or(false))
                usable = false;
        } else if (json_key_equals(key, "created")) {
            // A release date takes precedence over created in either order: read first, it makes
            // this branch skip the value, and read later, it overwrites it. A release date that
            // does not parse leaves 0, which a later created can still fill.
            if (row.added != 0)
                return json::json_skip_value(reader);
            auto number = json_u64_value(reader);
            if (!number)
                return std::unexpected(number.error());
            row.added = number->value_or(0);
        } else if (json_key_equals(key, "releaseDate") || json_key_equals(key, "release_date")) {
            auto text = text_member(reader, unreadable);
            if (!text)
                return std::unexpected(text.error());
            if (*text)
                row.added = date_midnight_seconds(**text).value_or(0);
        } else if (json_key_equals(key, "contextLimit") || json_key_equals(key, "context_limit")) {
            auto number = json_u64_value(reader);
            if (!number)
                return std::unexpected(number.error());
            row.windows = number->value_or(0);
        } else if (json_key_equals(key, "visibility")) {
            auto text = text_member(reader, unreadable);
            if (!text)
                return std::unexpected(text.error());
            // Any text other than visible hides the model, while a row without this member stays
            // usable.
            if (*text && **text != "visible")
                usable = false;
        } else if (json_key_equals(key, "metadata")) {
            // The raw value is taken first, which moves the outer reader past it. If the nested
            // read then stops halfway, the walk over the row's other members is not disturbed.
            auto value = json::json_read_raw_value(reader);
            if (!value)
                return std::unexpected(value.error());
            JsonReader metadata(*value);
            if (!muse_metadata_read(metadata, row, usable))
                unreadable = true;
        } else {
            return json::json_skip_value(reader);
        }
        return {};
    });
    // Members come in any order, so the decision is made only after the whole row has been read.
    // Of two rows with one name, the first in the vector stays.
    if (!walked || unreadable || !usable || row.name.empty() || has_row_named(rows, row.name))
        return;
    rows.push_back(std::move(row));
}

// A "data" or "rows" array: its objects are rows, other elements are passed over.
JsonResult<void> read_rows_array(JsonReader& reader, std::vector<CatalogModelRow>& rows)
{
    // A member of another kind is skipped and adds no rows, and the file still counts as readable.
    if (reader.peek() != '[')
        return json::json_skip_value(reader);
    if (auto begun = json::json_begin_array(reader); !begun)
        return begun;
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return {};
        // The kind is noted before the raw read because that consumes the value. Reading other
        // elements raw as well keeps the reader in step with the array.
        const bool object = reader.peek() == '{';
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        if (object)
            read_row(*value, rows);
    }
}

} // namespace

std::vector<std::string> muse_catalog_files(const state::EnvSource& env)
{
    const auto config = base_dir(env, "XDG_CONFIG_HOME", ".config");
    const auto data = base_dir(env, "XDG_DATA_HOME", fs::path(".local") / "share");
    const auto cache = base_dir(env, "XDG_CACHE_HOME", ".cache");
    std::vector<std::string> out;
    Budget budget;
    // Files are gathered as cache, config, then data, followed by the config and data directories.
    // Callers keep the first row for a name, so this order is also the order of precedence.
    for (const auto* base : {&cache, &config, &data}) {
        if (budget.left == 0)
            return out;
        if (*base)
            read_candidate(**base / "muse" / "models.json", budget, out);
    }
    for (const auto* base : {&config, &data}) {
        // Once the budget is used up, the files gathered so far are returned as they are.
        if (budget.left == 0)
            return out;
        if (*base)
            read_catalog_dir(**base / "muse" / "model-catalog", budget, out);
    }
    return out;
}

// Rows are appended as they are read. On false, the vector may already hold rows from before the
// broken place, and the caller decides whether to keep them.
bool muse_catalog_file_read(std::string_view contents, std::vector<CatalogModelRow>& rows)
{
    JsonReader reader(contents);
    if (reader.peek() != '{')
        return false;
    const auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "data") || json::json_key_equals(key, "rows"))
            return read_rows_array(reader, rows);
        return json::json_skip_value(reader);
    });
    return walked.has_value();
}

std::vector<CatalogModelRow> muse_catalog_rows(const state::EnvSource& env)
{
    std::vector<CatalogModelRow> rows;
    // The result is ignored on purpose of keeping what was read: rows from before a broken place
    // stay. Passing one vector through all files also makes the duplicate check reach across them.
    for (const auto& contents : muse_catalog_files(env))
        (void)muse_catalog_file_read(contents, rows);
    if (!rows.empty())
        return rows;
    // The built-in rows are used only when the files gave none, so a single usable row from a file
    // replaces the whole list.
    for (const std::string_view name : {"muse-wonder-full-1.0", "muse-wonder-1.0", "muse-spark-1.3", "muse-spark-1.2"}) {
        CatalogModelRow row = catalog_row_fresh();
        row.name = std::string(name);
        row.windows = MUSE_BUILTIN_WINDOW;
        row.images = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<ProviderModelEntry> muse_model_entries(const state::EnvSource& env)
{
    std::vector<CatalogModelRow> rows = muse_catalog_rows(env);
    // Sorting has to come before the loop below, which moves the names out of the rows.
    catalog_rows_newest_first(rows);
    std::vector<ProviderModelEntry> entries;
    entries.reserve(rows.size());
    for (auto& row : rows)
        entries.push_back(ProviderModelEntry{std::move(row.name), {}, row.windows, static_cast<ai::EffortSet>(row.efforts)});
    return entries;
}

} // namespace quarnel::accounts
