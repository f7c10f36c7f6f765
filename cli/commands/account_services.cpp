// cli/commands/account_services.cpp: account services; those whose subsystems are not built say so.
#include "cli/commands/account_services.h"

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
                                     HistoryMode) {
    auto store = core::auth_load(config_dir.string());
    bool has_key = false;
    if (store)
        for (const core::AuthEntry* entry : core::auth_entries_named(*store, account))
            has_key = has_key || (entry->provider() == "gemini-interactions" &&
                                  entry->api_key() && !entry->api_key()->key.empty());
    if (!has_key)
        return std::unexpected(Error::invalid(std::string(core::translate_ui_text(
            "history mode requires a saved gemini-interactions API key; add one with `quarnel login "
            "gemini-interactions[/alias]`"))));
    return std::unexpected(Error::not_available("saving the history mode in auth.json"));
}

} // namespace quarnel::cli
