/*
 * Writes what an exchange learned about a model into that model's row of the catalog.
 * catalog_fact_learn picks one of two writers by the kind of fact, and each writer hands
 * catalog_row_update a callback that edits the row and answers whether it changed. The lock taken
 * at loading is held until catalog_row_update returns, so reading, editing and saving are one step
 * for everyone who takes that lock.
 */
#include "agent/catalog_learning.h"

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"

#include <ctime>
#include <functional>
#include <vector>

namespace quarnel::agent {

namespace {

constexpr uint64_t LOCK_WAIT_SECONDS = 5;

uint64_t unix_now()
{
    // std::time answers -1 on failure; without the check the cast would turn that into a huge
    // time.
    const std::time_t now = std::time(nullptr);
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// Loads the catalog under its lock, lets `change` edit the model's row (added with empty columns
// when missing) and saves the section when `change` says the row changed.
Result<bool> catalog_row_update(const std::filesystem::path& config_dir, std::string_view account,
                                std::string_view model, const std::function<bool(accounts::CatalogModelRow&)>& change)
{
    Result<state::FileLock> lock = accounts::models_catalog_load(config_dir, LOCK_WAIT_SECONDS);
    if (!lock)
        return std::unexpected(lock.error());
    // Read only once the lock is held: rows read earlier could be stale, and saving them would
    // undo another writer's change.
    const std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(config_dir);
    const accounts::CatalogAccount* section = accounts::catalog_account_section(catalog, account);
    std::vector<accounts::CatalogModelRow> rows;
    // The save below is given the whole list of rows, so the untouched ones are copied too.
    if (section)
        for (size_t i = 0; i < section->models.size(); ++i)
            rows.push_back(accounts::catalog_row_at(*section, i));
    accounts::CatalogModelRow* row = nullptr;
    for (accounts::CatalogModelRow& candidate : rows)
        if (candidate.name == model) {
            row = &candidate;
            break;
        }
    if (!row) {
        rows.push_back(accounts::CatalogModelRow{.name = std::string(model)});
        // Taken after the push, which may move the rows; nothing is added later, so the pointer
        // holds until the save.
        row = &rows.back();
    }
    // A row added just above is dropped here as well, so a refused change leaves no empty row
    // behind.
    if (!change(*row))
        return false;
    const std::string address = section ? section->address : std::string(account);
    if (auto saved = accounts::models_catalog_save(config_dir, address, std::move(rows), unix_now()); !saved)
        return std::unexpected(saved.error());
    return true;
}

} // namespace

Result<bool> catalog_learn_flags(const std::filesystem::path& config_dir, std::string_view account,
                                 std::string_view model, uint64_t bits, uint64_t unix_seconds)
{
    return catalog_row_update(config_dir, account, model, [&](accounts::CatalogModelRow& row) {
        // With refused at 5, bits 4 change nothing and the earlier time stays; bits 6 give 7 and a
        // new time.
        if ((row.refused & bits) == bits)
            return false;
        row.refused |= bits;
        row.refused_on = unix_seconds;
        return true;
    });
}

Result<bool> catalog_learn_lower_number(const std::filesystem::path& config_dir, std::string_view account,
                                        std::string_view model, uint64_t number)
{
    // Storing 0 would turn a known room back into an unknown one; this returns before the lock is
    // taken.
    if (number == 0)
        return false;
    return catalog_row_update(config_dir, account, model, [&](accounts::CatalogModelRow& row) {
        // With a room of 8000, 9000 and 8000 are turned down and 4000 is stored; with a room of 0,
        // 9000 is stored.
        if (row.room != 0 && number >= row.room)
            return false;
        row.room = number;
        return true;
    });
}

void catalog_fact_learn(const CatalogFactRecord& record)
{
    switch (record.fact) {
    case CatalogFact::LearnedOutputCap:
    case CatalogFact::ErrorBodyOutputCap:
        (void)catalog_learn_lower_number(record.catalog_dir, record.account, record.model, record.value);
        break;
    case CatalogFact::RefusedEffort:
        // Shifting a 64-bit value by 64 or more is undefined, so larger levels are dropped; level
        // 3 sets bit value 8.
        if (record.value < 64)
            (void)catalog_learn_flags(record.catalog_dir, record.account, record.model, uint64_t{1} << record.value,
                                      unix_now());
        break;
    case CatalogFact::RefusedFastMode:
        (void)catalog_learn_flags(record.catalog_dir, record.account, record.model, CATALOG_BIT_FAST_REFUSED,
                                  unix_now());
        break;
    case CatalogFact::RefusedVerbosity:
    case CatalogFact::EffortLevelsRefresh:
        break;
    }
}

} // namespace quarnel::agent
