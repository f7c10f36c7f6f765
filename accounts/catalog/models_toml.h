// accounts/catalog/models_toml.h: models.toml, the per-account model lists with their columns:
// the records, the reader and writer of its text, the lock-and-check step before an edit and
// the save of one account's list. Pure functions over values on any thread; the file edits
// serialise on the named lock "models.toml".
#pragma once

#include "state/fs/file_lock.h"
#include "platform/error.h"
#include "text/packed_rows.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::accounts {

inline constexpr std::string_view MODELS_TOML_NAME = "models.toml";
// The entry of the `searches` column that stands for unknown (its only unknown that is not 0).
inline constexpr uint64_t CATALOG_SEARCHES_UNKNOWN = UINT64_MAX;
// How many models that are not pinned one section keeps.
inline constexpr size_t CATALOG_UNPINNED_MODELS_MAX = 1000;
// Lock waits: a single learned fact, a whole refreshed list.
inline constexpr uint64_t CATALOG_FACT_WAIT_SECONDS = 1;
inline constexpr uint64_t CATALOG_LIST_WAIT_SECONDS = 10;

// One section of the file. Entry i of a column belongs to model i; a column of another length
// than `models` reads as unknown for every model, yet is written back unchanged.
// Its copy, move, destruction and comparison are compiled once, in models_toml.cpp: twenty
// members, and near seventy files destroy a list of sections.
struct CatalogAccount {
    CatalogAccount();
    CatalogAccount(const CatalogAccount&);
    CatalogAccount(CatalogAccount&&) noexcept;
    CatalogAccount& operator=(const CatalogAccount&);
    CatalogAccount& operator=(CatalogAccount&&) noexcept;
    ~CatalogAccount();

    std::string address;
    std::vector<std::string> models;
    std::vector<uint64_t> added;
    std::vector<uint64_t> windows;
    std::vector<uint64_t> input;
    std::vector<uint64_t> output;
    std::vector<uint64_t> images;
    std::vector<uint64_t> efforts;
    std::vector<uint64_t> refused;
    std::vector<uint64_t> refused_on;
    std::vector<uint64_t> accepted;
    std::vector<uint64_t> tiers;
    std::vector<uint64_t> widest;
    std::vector<uint64_t> room;
    std::vector<uint64_t> searches; // CATALOG_SEARCHES_UNKNOWN = unknown
    std::vector<uint64_t> decides;
    std::vector<uint64_t> pinned;
    std::vector<uint64_t> default_; // the file's `default` column
    std::vector<uint64_t> cached;
    // Lines of keys the program does not know, each ended by a line feed, in file order.
    std::string extra_lines;
    uint64_t updated = 0;

    bool operator==(const CatalogAccount&) const;
};

// The seventeen columns in file order, with their keys.
struct CatalogColumnSpec {
    std::string_view key;
    std::vector<uint64_t> CatalogAccount::*column;
};
inline constexpr auto each_catalog_column_text = [](CatalogColumnSpec& spec, auto&& text) {
    text(spec.key);
};
inline constexpr auto CATALOG_COLUMNS_PACKED = text::pack_rows([] { return std::array<CatalogColumnSpec, 17>{{
    {"added", &CatalogAccount::added},
    {"windows", &CatalogAccount::windows},
    {"input", &CatalogAccount::input},
    {"output", &CatalogAccount::output},
    {"images", &CatalogAccount::images},
    {"efforts", &CatalogAccount::efforts},
    {"refused", &CatalogAccount::refused},
    {"refused_on", &CatalogAccount::refused_on},
    {"accepted", &CatalogAccount::accepted},
    {"tiers", &CatalogAccount::tiers},
    {"widest", &CatalogAccount::widest},
    {"room", &CatalogAccount::room},
    {"searches", &CatalogAccount::searches},
    {"decides", &CatalogAccount::decides},
    {"pinned", &CatalogAccount::pinned},
    {"default", &CatalogAccount::default_},
    {"cached", &CatalogAccount::cached},
}}; }, each_catalog_column_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
inline constexpr text::RowsView<text::packed_rows<CATALOG_COLUMNS_PACKED, decltype(each_catalog_column_text)>>
    CATALOG_COLUMNS{};

// One model with all its columns. Numbers: 0 = unknown.
struct CatalogModelRow {
    std::optional<uint64_t> searches;
    std::string name;
    uint64_t added = 0;
    uint64_t windows = 0;
    uint64_t input = 0; // millionths of a dollar per million tokens
    uint64_t output = 0;
    uint64_t cached = 0;
    uint64_t efforts = 0; // an EffortSet byte
    uint64_t refused = 0;
    uint64_t refused_on = 0;
    uint64_t accepted = 0;
    uint64_t tiers = 0; // bit 0 priority, bit 1 ultrafast
    uint64_t widest = 0;
    uint64_t room = 0;
    bool images = false;
    bool decides = false;
    bool pinned = false;
    bool in_catalog = false; // never written
    bool default_ = false;   // the `default` column

    bool operator==(const CatalogModelRow&) const = default;
};

struct CatalogParse {
    std::vector<CatalogAccount> accounts;
    bool complete = true; // false when a broken section was dropped
};

// Whether the column holds exactly one entry per model.
bool catalog_column_valid(const CatalogAccount& section, const std::vector<uint64_t>& column);
// Model `index` of the section with every column that is valid (others read unknown);
// `in_catalog` is true.
CatalogModelRow catalog_row_at(const CatalogAccount& section, size_t index);

// Creates the directory, takes the lock "models.toml" for it (waiting up to `wait_seconds`)
// and checks the file: a missing file passes; a read error, an unsupported version or a
// dropped section is an error and the lock is released. The file is never touched here.
Result<state::FileLock> models_catalog_load(const std::filesystem::path& config_dir, uint64_t wait_seconds);
// The sections of the file; nothing (no directory, no file, unreadable, refused) reads as an
// empty list and broken sections are left out. Takes no lock.
std::vector<CatalogAccount> models_catalog_read_or_empty(const std::optional<std::filesystem::path>& config_dir);
CatalogParse models_catalog_parse(std::string_view text);
bool models_catalog_version_ok(std::string_view text);
std::string models_catalog_write_text(const std::vector<CatalogAccount>& accounts);
// Replaces the section of exactly `address` with `rows` under the merge, filter, order and cap
// rules; returns how many models the section holds. The caller holds models_catalog_load's lock.
Result<size_t> models_catalog_save(const std::filesystem::path& config_dir, std::string_view address,
                                   std::vector<CatalogModelRow> rows, uint64_t updated);

// Removes every entry named `model` from the account's section (exact address first, else the
// provider part before "/"), its valid columns with it, and writes the file; false (nothing
// written) when the section does not list the model. The caller holds models_catalog_load's lock.
Result<bool> models_catalog_remove_model(const std::filesystem::path& config_dir, std::string_view address,
                                         std::string_view model);

// Removes the sections of exactly these addresses (a sign-out's accounts), then gives the section
// of `rename`'s old address the new one (a promoted account keeps its list), and writes the file;
// false (nothing written) when nothing changed. Takes and releases the file's lock.
Result<bool> models_catalog_remove_accounts(const std::filesystem::path& config_dir,
                                            const std::vector<std::string>& addresses, uint64_t wait_seconds,
                                            const std::optional<std::pair<std::string, std::string>>& rename = std::nullopt);

// False for names of models that do not chat (speech, images, video, embeddings...).
bool catalog_model_is_chat(std::string_view name);
// Non-empty, none of " # , = [ \ ], and no white space or control character.
bool catalog_name_valid(std::string_view text);
size_t catalog_section_find_or_add(std::vector<CatalogAccount>& sections, std::string_view address);
// The sort key of a model without dates: its version as major * 1e6 + minor * 1e3 + patch.
uint64_t catalog_model_name_key(std::string_view name);
// Sorts the models by `added` (when any is known) or by name key, largest first, stable; valid
// columns move with them.
void catalog_section_order(CatalogAccount& section);

} // namespace quarnel::accounts
