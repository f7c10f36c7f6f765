// cli/commands/account_services.cpp: account services; those whose subsystems are not built say so.
#include "cli/commands/account_services.h"

#include "core/catalog/model_ref.h"
#include "core/credentials/auth_store.h"
#include "core/lang/lang.h"

namespace quarnel::cli {

Result<void> pool_cooldowns_clear(std::string_view) {
    return std::unexpected(Error::not_available("clearing pool cooldowns"));
}

Result<std::string> limit_reset_use(const core::ProviderSpec&, std::string_view, const core::EnvSource&) {
    return std::unexpected(Error::not_available("limit resets"));
}

int account_usage_report(std::string_view, std::optional<std::string_view>, const core::EnvSource&, std::string& out,
                         const std::optional<UsageRecorder>&) {
    out += Error::not_available("usage reports").message();
    return 1;
}

Result<std::string> auth_import(const core::EnvSource&) {
    return std::unexpected(Error::not_available("importing another installation's configuration"));
}

Result<std::string> history_mode_set(const std::filesystem::path& config_dir, std::string_view account,
                                     HistoryMode mode)
{
    const core::AccountAddress address = QUARNEL_TRY(core::account_address_parse(account));
    core::LockedAuthStore locked = QUARNEL_TRY(core::auth_load_locked(config_dir.string(), HISTORY_MODE_LOCK_WAIT_SECONDS));
    core::AuthEntry* found = nullptr;
    for (core::AuthEntry& entry : locked.store.entries)
        if (core::provider_ref_matches(address, entry.key) && entry.api_key() && !entry.api_key()->key.empty()) {
            found = &entry;
            break;
        }
    if (!found)
        return std::unexpected(Error::invalid(std::string(core::translate_ui_text(
            "history mode requires a saved gemini-interactions API key; add one with `quarnel login "
            "gemini-interactions[/alias]`"))));
    found->interactions_store = mode == HistoryMode::Cloud;
    if (const Result<void> saved = core::auth_save(locked.store); !saved)
        return std::unexpected(
            Error::invalid(core::translate_filled("history mode was not saved: {}", {saved.error().message()})));
    return std::string(account) + ": " +
           std::string(core::translate_ui_text(mode == HistoryMode::Cloud
                                                   ? "Cloud history: Google stores Interactions for chaining"
                                                   : "Local history: Google receives prompts but is asked not to "
                                                     "store Interaction objects"));
}

} // namespace quarnel::cli
