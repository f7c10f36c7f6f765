/*
 * Answers questions about the stored model catalog from sections already read into memory, and
 * records a learned context window back to disk. Most lookups first pick the section of an
 * account, its own or else the one of its provider, then find the model's position and read the
 * figure at that position in the section's columns. Only catalog_record_window touches files, and
 * it holds the catalog lock from its read to its save. The pointer and span handed out point into
 * the caller's sections and last only as long as those stay unchanged.
 */
#include "accounts/catalog/lookups.h"

#include "accounts/catalog/sort_keys.h"

#include <algorithm>

namespace quarnel::accounts {

namespace {

// The position of the first exact match. The same position is then used in the section's other
// columns, which run parallel to `models`.
std::optional<size_t> model_index(const CatalogAccount& section, std::string_view model)
{
    for (size_t i = 0; i < section.models.size(); ++i)
        if (section.models[i] == model)
            return i;
    return std::nullopt;
}

// Leading "~" marks are taken off the listed name only. "~a/b" then matches "a/b" and "b"; "x/a/b"
// matches "b" but not "a/b", since only the part after the last slash is tried.
bool listed_name_matches(std::string_view listed, std::string_view wanted)
{
    while (!listed.empty() && listed.front() == '~')
        listed.remove_prefix(1);
    if (listed == wanted)
        return true;
    const size_t slash = listed.rfind('/');
    return slash != std::string_view::npos && listed.substr(slash + 1) == wanted;
}

// A row that holds the pin and nothing else worth carrying to another account.
bool only_pinned(const CatalogModelRow& row)
{
    return !row.searches && row.added == 0 && row.windows == 0 && row.input == 0 && row.output == 0 &&
           row.cached == 0 && row.efforts == 0 && row.refused == 0 && row.refused_on == 0 && row.accepted == 0 &&
           row.tiers == 0 && row.widest == 0 && row.room == 0 && !row.images && !row.decides && !row.default_;
}

} // namespace

// The whole list is searched for the account itself before the provider's section is tried, so the
// order of sections does not matter. "openai/work" falls back to "openai"; an address without a
// slash is its own provider. Null when neither exists.
const CatalogAccount* catalog_account_section(const std::vector<CatalogAccount>& sections, std::string_view address)
{
    for (const CatalogAccount& section : sections)
        if (section.address == address)
            return &section;
    const std::string_view provider = address.substr(0, address.find('/'));
    for (const CatalogAccount& section : sections)
        if (section.address == provider)
            return &section;
    return nullptr;
}

std::span<const std::string> catalog_account_models(const std::vector<CatalogAccount>& sections,
                                                    std::string_view address)
{
    if (const CatalogAccount* section = catalog_account_section(sections, address))
        return section->models;
    return {};
}

std::optional<CatalogModelRow> catalog_model_entry(const std::vector<CatalogAccount>& sections,
                                                   std::string_view address, std::string_view model)
{
    const CatalogAccount* section = catalog_account_section(sections, address);
    if (!section)
        return std::nullopt;
    const std::optional<size_t> index = model_index(*section, model);
    if (!index)
        return std::nullopt;
    return catalog_row_at(*section, *index);
}

std::optional<bool> catalog_model_takes_images(const std::vector<CatalogAccount>& sections, std::string_view address,
                                               std::string_view model)
{
    const CatalogAccount* section = catalog_account_section(sections, address);
    if (!section)
        return std::nullopt;
    const std::optional<size_t> index = model_index(*section, model);
    // A column may not fit the models it belongs to, so it is checked before being indexed; an
    // unfit one reads as unknown, not as false.
    if (!index || !catalog_column_valid(*section, section->images))
        return std::nullopt;
    // A section where no model carries the mark says nothing of images at all.
    if (std::ranges::none_of(section->images, [](uint64_t mark) { return mark != 0; }))
        return std::nullopt;
    return section->images[*index] != 0;
}

// Unlike the images lookup, a column of zeros is an answer here: a known model with mark 0 gives
// false, and none is left for an unknown model or an unfit column.
std::optional<bool> catalog_model_decides(const std::vector<CatalogAccount>& sections, std::string_view address,
                                          std::string_view model)
{
    const CatalogAccount* section = catalog_account_section(sections, address);
    if (!section)
        return std::nullopt;
    const std::optional<size_t> index = model_index(*section, model);
    if (!index || !catalog_column_valid(*section, section->decides))
        return std::nullopt;
    return section->decides[*index] != 0;
}

// An unknown model gives 0, the same as a model with nothing recorded, so callers can compare
// against it directly.
uint64_t catalog_model_accepted(const std::vector<CatalogAccount>& sections, std::string_view address,
                                std::string_view model)
{
    const std::optional<CatalogModelRow> row = catalog_model_entry(sections, address, model);
    return row ? row->accepted : 0;
}

std::optional<uint64_t> catalog_account_updated(const std::vector<CatalogAccount>& sections,
                                                std::string_view address)
{
    const CatalogAccount* section = catalog_account_section(sections, address);
    // An `updated` of 0 means no time is recorded and reads the same as having no section.
    if (!section || section->updated == 0)
        return std::nullopt;
    return section->updated;
}

std::vector<CatalogModelRow> catalog_account_rows(const std::vector<CatalogAccount>& sections,
                                                  std::string_view address)
{
    std::vector<CatalogModelRow> rows;
    const CatalogAccount* section = catalog_account_section(sections, address);
    if (!section)
        return rows;
    // False when the provider's section stands in for the account. Pins belong to the account that
    // set them, so borrowed rows lose theirs, and rows that held nothing but a pin are left out.
    const bool exact = section->address == address;
    for (size_t i = 0; i < section->models.size(); ++i) {
        CatalogModelRow row = catalog_row_at(*section, i);
        if (!exact) {
            if (row.pinned && only_pinned(row))
                continue;
            row.pinned = false;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Searches every account's section and returns the three prices of a single row, never a mix. The
// lowest input price wins and the first row found wins a tie: inputs 3, 1, 1 give the second row.
std::optional<CatalogPrices> catalog_find_model(const std::vector<CatalogAccount>& sections, std::string_view model)
{
    std::optional<CatalogPrices> kept;
    for (const CatalogAccount& section : sections)
        for (size_t i = 0; i < section.models.size(); ++i) {
            if (!listed_name_matches(section.models[i], model))
                continue;
            const CatalogModelRow row = catalog_row_at(section, i);
            // A row with neither price is taken as unpriced; counted, its input of 0 would beat
            // every real price.
            if (row.input == 0 && row.output == 0)
                continue;
            if (!kept || row.input < kept->input)
                kept = CatalogPrices{row.input, row.output, row.cached};
        }
    return kept;
}

Result<bool> catalog_record_window(const std::filesystem::path& config_dir, std::string_view address,
                                   std::string_view model, uint64_t window)
{
    // Taken before the read and held until return, so no other holder of the lock can change the
    // catalog between this read and the save, which writes all rows of the account.
    state::FileLock lock = QUARNEL_TRY(models_catalog_load(config_dir, CATALOG_FACT_WAIT_SECONDS));
    const std::vector<CatalogAccount> sections = models_catalog_read_or_empty(config_dir);
    if (const std::optional<CatalogModelRow> entry = catalog_model_entry(sections, address, model))
        if (entry->windows >= entry->accepted && entry->windows == window && window != 0)
            return false;
    // A window below what the model has already accepted is not believed: with `accepted` at
    // 200000, a reported 128000 is turned away.
    if (window < catalog_model_accepted(sections, address, model))
        return false;

    // Starts from all the rows the account sees, borrowed ones included. Once a section of its own
    // exists, the provider's is no longer consulted, so saving the one model alone would hide the
    // others.
    std::vector<CatalogModelRow> rows = catalog_account_rows(sections, address);
    bool found = false;
    for (CatalogModelRow& row : rows)
        if (row.name == model) {
            row.windows = window;
            found = true;
            break;
        }
    if (!found) {
        // A model not yet listed gets a row with its name and window only.
        CatalogModelRow row;
        row.name = std::string(model);
        row.windows = window;
        row.in_catalog = true;
        rows.push_back(std::move(row));
    }
    // The earlier update time is passed along, since learning one window is not a new fetch of the
    // list.
    QUARNEL_TRY(models_catalog_save(config_dir, address, std::move(rows),
                                    catalog_account_updated(sections, address).value_or(0)));
    return true;
}

void catalog_rows_newest_first(std::vector<CatalogModelRow>& rows)
{
    // With no `added` time on any row there is nothing to go by, and the order given by the
    // provider stands.
    if (rows.size() < 2 || std::none_of(rows.begin(), rows.end(), [](const CatalogModelRow& r) { return r.added != 0; }))
        return;
    sort_list_in_place(rows, &fetched_models_compare);
}

} // namespace quarnel::accounts
