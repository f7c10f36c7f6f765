// accounts/agy/models_list.cpp: an agy-cli account's model list.
#include "accounts/agy/models_list.h"

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "accounts/agy/registry.h"
#include "accounts/agy/usage.h"
#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

namespace quarnel::accounts {
namespace {

uint64_t listing_now_seconds()
{
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return since > 0 ? static_cast<uint64_t>(since) : 0;
}

// The slot's overlay, an empty one for the person's own agy, or why there is no such slot.
std::expected<AgySlotEnv, std::string> overlay_of(const state::EnvSource& env, const state::AccountAddress& address)
{
    if (!address.alias)
        return AgySlotEnv{};
    const std::optional<AgySlot> slot = agy_accounts_find(env, address);
    if (!slot)
        return std::unexpected(agy_no_slot_message(address));
    return agy_slot_environment(slot->home);
}

std::string run_message(const AgyRunResult& run)
{
    if (const AgyRunNotFound* missing = std::get_if<AgyRunNotFound>(&run))
        return missing->message;
    if (const AgyRunSignIn* sign_in = std::get_if<AgyRunSignIn>(&run))
        return sign_in->message;
    if (const AgyRunFailed* failed = std::get_if<AgyRunFailed>(&run))
        return failed->message;
    return std::string(state::translate_ui_text("invalid agy models listing"));
}

} // namespace

bool agy_models_list(const state::EnvSource& env, const std::filesystem::path& config_dir,
                     const state::AccountAddress& address, const CatalogTextSink& sink)
{
    const std::string label = state::account_address_text(address);
    const auto say = [&](std::string text) { (void)sink(text); };
    std::string message;
    if (const std::expected<AgySlotEnv, std::string> overlay = overlay_of(env, address); !overlay) {
        message = overlay.error();
    } else {
        const AgyRunResult run = agy_models_run(env, *overlay);
        const AgyRunOutput* output = std::get_if<AgyRunOutput>(&run);
        std::optional<std::vector<AgyModelEntry>> models;
        if (output)
            models = agy_models_listing_parse(output->out);
        if (models) {
            std::vector<CatalogModelRow> rows;
            for (const AgyModelEntry& model : *models) {
                say(model.id + "\t" + model.display + "\n");
                CatalogModelRow row;
                row.name = model.id;
                rows.push_back(std::move(row));
            }
            if (const Result<size_t> stored = models_catalog_store_models(config_dir, label, std::move(rows), listing_now_seconds());
                !stored) {
                say(stored.error().message() + "\n");
                return false;
            }
            return true;
        }
        message = run_message(run);
    }
    say(label + ": " + message + "\n");
    const std::vector<CatalogAccount> catalog = models_catalog_read_or_empty(config_dir);
    const std::span<const std::string> known = catalog_account_models(catalog, label);
    if (!known.empty()) {
        say(std::string(state::translate_ui_text("last known agy models (stale):")) + "\n");
        for (const std::string& id : known)
            say(id + "\n");
    }
    return false;
}

Result<std::string> agy_models_fetch(std::string_view account, const state::EnvSource& env)
{
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address)
        return std::unexpected(address.error());
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    if (!config_dir)
        return std::unexpected(Error::invalid(
            std::string(state::translate_ui_text("nowhere to keep the catalog: set HOME or XDG_CONFIG_HOME"))));
    std::string written;
    const bool listed = agy_models_list(env, *config_dir, *address, [&written](std::string_view text) -> Result<void> {
        written += text;
        return {};
    });
    if (!listed)
        return std::unexpected(Error(ErrorKind::Io, std::move(written)));
    return written;
}

} // namespace quarnel::accounts
