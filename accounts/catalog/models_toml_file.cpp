// The file side of models.toml: the check before an edit, the lock-free read and the save.
#include "accounts/catalog/models_toml.h"
#include "accounts/catalog/lookups.h"

#include "state/models/model_name.h"
#include "state/fs/text_file.h"
#include "state/fs/atomic_write.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "platform/file.h"
#include "text/terminal_safe.h"

#include <algorithm>

namespace quarnel::accounts {

namespace {

// Only the owner may list, enter or change the directory.
constexpr unsigned CONFIG_DIR_MODE = 0700;
// Far above any real catalog (1000 models of 17 columns per account); bounds the memory.
constexpr size_t MODELS_TOML_MAX_BYTES = size_t(64) << 20;

constexpr std::string_view VERSION_MESSAGE = "Model catalog version is unsupported; original retained. Update quarnel.";
constexpr std::string_view INCOMPLETE_MESSAGE =
    "Model catalog contains an incomplete section; original retained. Restore a backup before refreshing /models.";

// The text of the file; none when it does not exist.
Result<std::optional<std::string>> read_catalog_text(const std::filesystem::path& path)
{
    auto text = state::read_text_file(path.string(), MODELS_TOML_MAX_BYTES);
    if (!text) {
        // A missing file is a normal state and not an error; any other failure is passed on, so
        // that an edit does not take an unreadable file for an empty one.
        if (text.error().kind() == ErrorKind::NotFound)
            return std::optional<std::string>();
        return std::unexpected(text.error());
    }
    // Checked before any parsing, so bytes that are not UTF-8 reach neither the reader nor a later
    // save.
    if (!text::utf8_is_valid(*text))
        return std::unexpected(Error::invalid(path.string() + " is not valid UTF-8: it is left as it is"));
    return std::optional<std::string>(std::move(*text));
}

// The text is translated when the error is made, in the language in force at that moment.
Error refusal(std::string_view english)
{
    return Error::invalid(std::string(state::translate_message(state::lang_translates_now(), english)));
}

// The sections of a file that an edit may rewrite: a file that cannot be read or trusted is
// refused, so nothing of it is ever lost by a save.
Result<std::vector<CatalogAccount>> read_for_edit(const std::filesystem::path& config_dir)
{
    const std::optional<std::string> text =
        QUARNEL_TRY(read_catalog_text(config_dir / std::string(MODELS_TOML_NAME)));
    // No file gives an empty list, which lets the first save create it.
    if (!text)
        return std::vector<CatalogAccount>();
    // The version is checked first, as the section rules apply only to a layout this reader knows.
    if (!models_catalog_version_ok(*text))
        return std::unexpected(refusal(VERSION_MESSAGE));
    CatalogParse parsed = models_catalog_parse(*text);
    if (!parsed.complete)
        return std::unexpected(refusal(INCOMPLETE_MESSAGE));
    return std::move(parsed.accounts);
}

// Steps of the carry-over of learned facts from the model's old entry.
void carry_over(CatalogModelRow& row, const CatalogAccount& old)
{
    const auto found = std::find(old.models.begin(), old.models.end(), row.name);
    if (found == old.models.end())
        return;
    const size_t j = size_t(found - old.models.begin());
    auto valid = [&](const std::vector<uint64_t>& column) { return catalog_column_valid(old, column); };
    // The two refusal columns move as a pair: a row with its own `refused` keeps its own
    // `refused_on` too, so values from different times are not mixed.
    if (valid(old.refused) && row.refused == 0) {
        row.refused = old.refused[j];
        row.refused_on = valid(old.refused_on) ? old.refused_on[j] : 0;
    }
    // The larger value wins, so a refreshed row with 0 does not erase an old 8000.
    if (valid(old.accepted))
        row.accepted = std::max(row.accepted, old.accepted[j]);
    // The smaller known value wins. With an old 5000, a new 9000 or 0 becomes 5000 and a new 3000
    // stays; an old 0 changes nothing.
    if (valid(old.room) && old.room[j] != 0 && (row.room == 0 || row.room >= old.room[j]))
        row.room = old.room[j];
    // A pin is only ever added here: a row that arrives without one does not unpin the model.
    if (valid(old.pinned) && old.pinned[j] != 0)
        row.pinned = true;
    // A value in the row wins even when it is 0, since only an empty optional means unknown.
    if (valid(old.searches) && !row.searches && old.searches[j] != CATALOG_SEARCHES_UNKNOWN)
        row.searches = old.searches[j];
}

// Rebuilds the section so that every column has one entry per model, including columns whose
// length did not fit before. A new column needs its line here as well: left empty it would read as
// unknown, and cap_section would index past its end.
void fill_section(CatalogAccount& section, const std::vector<CatalogModelRow>& rows)
{
    for (const CatalogColumnSpec& spec : CATALOG_COLUMNS)
        (section.*spec.column).clear();
    section.models.clear();
    for (const CatalogModelRow& row : rows) {
        section.models.push_back(row.name);
        section.added.push_back(row.added);
        section.windows.push_back(row.windows);
        section.input.push_back(row.input);
        section.output.push_back(row.output);
        section.images.push_back(row.images ? 1 : 0);
        section.efforts.push_back(row.efforts);
        section.refused.push_back(row.refused);
        section.refused_on.push_back(row.refused_on);
        section.accepted.push_back(row.accepted);
        section.tiers.push_back(row.tiers);
        section.widest.push_back(row.widest);
        section.room.push_back(row.room);
        section.searches.push_back(row.searches.value_or(CATALOG_SEARCHES_UNKNOWN));
        section.decides.push_back(row.decides ? 1 : 0);
        section.pinned.push_back(row.pinned ? 1 : 0);
        section.default_.push_back(row.default_ ? 1 : 0);
        section.cached.push_back(row.cached);
    }
}

// Keeps every pinned model and the first CATALOG_UNPINNED_MODELS_MAX others, in order.
void cap_section(CatalogAccount& section)
{
    // Relies on fill_section having made all columns valid, as it indexes them unchecked, and on
    // the sort before it, so that the models cut are the last ones in order.
    size_t unpinned = 0;
    size_t kept = 0;
    const size_t n = section.models.size();
    std::vector<size_t> keep;
    for (size_t i = 0; i < n; ++i) {
        // The counter moves only for models that are not pinned, as the test stops at a pin. Of
        // 1003 models with 2 pinned, 1001 are counted, the last of those is dropped and 1002 stay.
        if (section.pinned[i] != 0 || unpinned++ < CATALOG_UNPINNED_MODELS_MAX)
            keep.push_back(i);
    }
    if (keep.size() == n)
        return;
    for (size_t i : keep) {
        // Skips the move of a string onto itself, which could lose its text.
        if (kept != i) {
            section.models[kept] = std::move(section.models[i]);
            for (const CatalogColumnSpec& spec : CATALOG_COLUMNS)
                (section.*spec.column)[kept] = (section.*spec.column)[i];
        }
        ++kept;
    }
    section.models.resize(kept);
    for (const CatalogColumnSpec& spec : CATALOG_COLUMNS)
        (section.*spec.column).resize(kept);
}

} // namespace

Result<state::FileLock> models_catalog_load(const std::filesystem::path& config_dir, uint64_t wait_seconds)
{
    // The directory has to exist before the lock for it is taken, and the file is checked only
    // under the lock, so no other holder can change it between the check and the edit. The
    // sections read here are discarded; the edit reads them again.
    QUARNEL_TRY(platform::create_directories(config_dir, CONFIG_DIR_MODE));
    state::FileLock lock = QUARNEL_TRY(state::data_lock_acquire(config_dir, MODELS_TOML_NAME, wait_seconds));
    QUARNEL_TRY(read_for_edit(config_dir));
    return lock;
}

std::vector<CatalogAccount> models_catalog_read_or_empty(const std::optional<std::filesystem::path>& config_dir)
{
    if (!config_dir)
        return {};
    auto text = read_catalog_text(*config_dir / std::string(MODELS_TOML_NAME));
    // The first test covers a failed read and the second a missing file; both must pass before the
    // text is used.
    if (!text || !*text || !models_catalog_version_ok(**text))
        return {};
    return models_catalog_parse(**text).accounts;
}

Result<size_t> models_catalog_save(const std::filesystem::path& config_dir, std::string_view address,
                                   std::vector<CatalogModelRow> rows, uint64_t updated)
{
    // Refused before anything is read: such an address would be written unescaped into a header
    // and could not be read back.
    if (!catalog_name_valid(address))
        return std::unexpected(Error::invalid("such an account cannot be written into " +
                                              std::string(MODELS_TOML_NAME) + ": " + text::debug_quoted(address)));
    // Rows with names the file cannot hold are left out without an error, so the count returned
    // can be smaller than the number of rows given.
    std::erase_if(rows, [](const CatalogModelRow& row) { return !catalog_name_valid(row.name); });

    std::vector<CatalogAccount> sections = QUARNEL_TRY(read_for_edit(config_dir));
    // The reference is taken after a section may have been added, and nothing below changes the
    // size of `sections`.
    CatalogAccount& section = sections[catalog_section_find_or_add(sections, address)];
    // This comes before the name filter, because a pin may exist only in the old entry and it
    // exempts the model, and before fill_section, which overwrites the old values.
    for (CatalogModelRow& row : rows)
        carry_over(row, section);
    std::erase_if(rows, [](const CatalogModelRow& row) { return !row.pinned && !catalog_model_is_chat(row.name); });

    const std::vector<std::string> before = section.models;
    section.updated = updated;
    fill_section(section, rows);
    catalog_section_order(section);
    // The cap follows the sort, so the newest models are kept and not merely the first in the
    // order given.
    cap_section(section);
    // Unknown keys may hold lists by model position, which would no longer fit a changed list.
    if (section.models != before)
        section.extra_lines.clear();
    const size_t count = section.models.size();

    // models_catalog_read_or_empty takes no lock, so it depends on the file being replaced as a
    // whole.
    QUARNEL_TRY(state::write_file_atomic(config_dir / std::string(MODELS_TOML_NAME), models_catalog_write_text(sections)));
    return count;
}

Result<bool> models_catalog_remove_model(const std::filesystem::path& config_dir, std::string_view address,
                                         std::string_view model)
{
    std::vector<CatalogAccount> sections = QUARNEL_TRY(read_for_edit(config_dir));
    const CatalogAccount* found = catalog_account_section(sections, address);
    if (!found)
        return false;
    // The look-up gives a const pointer; its offset leads to the same section in the list that may
    // be changed here.
    CatalogAccount& section = sections[size_t(found - sections.data())];
    bool removed = false;
    // Going backwards, an erase moves only entries already visited. The form of the test also
    // suits an unsigned index and an empty list.
    for (size_t i = section.models.size(); i-- > 0;) {
        if (section.models[i] != model)
            continue;
        // Columns of another length are unknown for every model and stay as they stand.
        for (const CatalogColumnSpec& spec : CATALOG_COLUMNS) {
            std::vector<uint64_t>& column = section.*spec.column;
            // The columns are cut before the name. If the name went first, three entries would
            // face two models and each column would look invalid and keep the entry.
            if (catalog_column_valid(section, column))
                column.erase(column.begin() + std::ptrdiff_t(i));
        }
        section.models.erase(section.models.begin() + std::ptrdiff_t(i));
        removed = true;
    }
    if (!removed)
        return false;
    QUARNEL_TRY(state::write_file_atomic(config_dir / std::string(MODELS_TOML_NAME), models_catalog_write_text(sections)));
    return true;
}

Result<bool> models_catalog_remove_accounts(const std::filesystem::path& config_dir,
                                            const std::vector<std::string>& addresses, uint64_t wait_seconds,
                                            const std::optional<std::pair<std::string, std::string>>& rename)
{
    // With nothing to do or no file, it returns before the load, which would otherwise create the
    // directory and wait for the lock.
    if ((addresses.empty() && !rename) || !std::filesystem::exists(config_dir / std::string(MODELS_TOML_NAME)))
        return false;
    // Held until the function returns, so it covers both the read and the write below.
    const state::FileLock lock = QUARNEL_TRY(models_catalog_load(config_dir, wait_seconds));
    std::vector<CatalogAccount> sections = QUARNEL_TRY(read_for_edit(config_dir));
    const size_t before = sections.size();
    std::erase_if(sections, [&](const CatalogAccount& section) {
        return std::ranges::find(addresses, section.address) != addresses.end();
    });
    bool changed = sections.size() != before;
    if (rename) {
        const auto& [old_name, new_name] = *rename;
        // Checked after the removal above: an old address that was also among `addresses` is gone
        // by now, and the section of the new name is then left alone.
        if (std::ranges::find(sections, old_name, &CatalogAccount::address) != sections.end()) {
            // The list under the new name is the promoted account's from now on.
            std::erase_if(sections, [&](const CatalogAccount& section) { return section.address == new_name; });
            // The former holder of the new name is already removed, so two sections do not end up
            // with one address.
            for (CatalogAccount& section : sections)
                if (section.address == old_name)
                    section.address = new_name;
            changed = true;
        }
    }
    if (!changed)
        return false;
    QUARNEL_TRY(state::write_file_atomic(config_dir / std::string(MODELS_TOML_NAME), models_catalog_write_text(sections)));
    return true;
}

} // namespace quarnel::accounts
