// cli/commands/account_services.cpp: the account services the terminal UI's jobs and the account
// commands share.
#include "cli/commands/account_services.h"

#include "accounts/usage/usage_report.h"
#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/usage/antigravity_reset.h"
#include "cli/commands/auth_models.h"
#include "cli/commands/balance_query.h"
#include "cli/commands/limit_reset.h"
#include "session/run/account/endpoints.h"
#include "state/models/model_ref.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/usage/pool_cooldowns.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

namespace quarnel::cli {

Result<void> pool_cooldowns_clear(std::string_view account, const state::EnvSource& env) {
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address || !accounts::provider_find(address->provider))
        return {};
    if (const std::optional<std::filesystem::path> data = state::data_dir_from_env(env))
        accounts::pool_cooldowns_forget_keys({state::account_address_text(*address)}, *data);
    return {};
}

namespace {

// A banked reset of an Antigravity plan; a sign-in the service refused (401) is renewed once and
// the claim asked again, and a failed renewal leaves the first answer standing.
Result<std::string> antigravity_reset_use(const accounts::ProviderSpec& spec, const state::AccountAddress& address,
                                          const accounts::CatalogCredential& credential, const state::EnvSource& env)
{
    const auto claim = [](const accounts::CatalogCredential& with) {
        return accounts::antigravity_banked_reset_claim({with.key, with.base_url, with.organization_id});
    };
    accounts::AntigravityResetResult claimed = claim(credential);
    if (!claimed && claimed.error().status == 401 && credential.sign_in)
        if (const std::optional<accounts::CatalogCredential> renewed = catalog_sign_in_renew(spec, address, credential, env))
            claimed = claim(*renewed);
    if (!claimed)
        return std::unexpected(Error::invalid(claimed.error().message));
    return *claimed;
}

} // namespace

Result<std::string> limit_reset_use(const accounts::ProviderSpec& spec, std::string_view account,
                                    const state::EnvSource& env)
{
    // Only the ChatGPT and Antigravity plans give resets; the others are refused before any
    // connection is made. Claude's are used on its own web site.
    const std::string_view name = spec.name;
    if (name == "codex" || name == "openai" || name == "antigravity") {
        const Result<state::AccountAddress> address = state::account_address_parse(account);
        if (!address)
            return std::unexpected(address.error());
        const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
        if (!store)
            return std::unexpected(Error::invalid(
                std::string(state::translate_ui_text("the accounts cannot be read: set HOME or XDG_CONFIG_HOME"))));
        const std::optional<accounts::CatalogCredential> credential =
            accounts::catalog_credential_load(spec, *address, &*store, env);
        if (!credential)
            return std::unexpected(Error::invalid(accounts::account_credential_or_error(spec, *address, &*store)));
        if (name == "antigravity")
            return antigravity_reset_use(spec, *address, *credential, env);
        if (!credential->sign_in)
            return std::unexpected(Error::invalid(
                std::string(state::translate_ui_text("limit resets belong to a ChatGPT plan: an API key has none"))));
        const LimitResetOutcome outcome =
            limit_reset_consume(spec, *credential, session::usage_url_for_base(spec, credential->base_url));
        if (!outcome.ok)
            return std::unexpected(Error::invalid(outcome.text));
        return outcome.text;
    }
    if (name == "anthropic" || name == "claude-code")
        return std::unexpected(Error::invalid("Claude's limit resets are used at claude.ai \u2192 Settings \u2192 Usage "
                                              "\u2192 \u00abReset for free\u00bb: Anthropic does not give them to "
                                              "other programs"));
    return std::unexpected(Error::invalid(std::string(account) +
                                          " has no limit resets: only a ChatGPT or Antigravity plan gives them"));
}

int account_usage_report(std::string_view account, std::optional<std::string_view> second, const state::EnvSource& env,
                         std::string& out, const std::optional<UsageRecorder>&) {
    const accounts::QuotaOutcome outcome = account_quota_query(account, second.value_or(""), env);
    switch (outcome.kind) {
    case accounts::QuotaOutcome::Kind::Report:
        out += outcome.text;
        if (outcome.snapshot)
            out += "\n" + accounts::usage_report_line(account, *outcome.snapshot, "");
        return 0;
    case accounts::QuotaOutcome::Kind::Text:
        out += outcome.text;
        return 0;
    case accounts::QuotaOutcome::Kind::Failure:
        if (outcome.needs_sign_in)
            out += accounts::SIGNED_OUT_MARKER;
        out += outcome.text;
        return 1;
    }
    return 1;
}

Result<std::string> history_mode_set(const std::filesystem::path& config_dir, std::string_view account,
                                     HistoryMode mode)
{
    const state::AccountAddress address = QUARNEL_TRY(state::account_address_parse(account));
    accounts::LockedAuthStore locked = QUARNEL_TRY(accounts::auth_load_locked(config_dir.string(), HISTORY_MODE_LOCK_WAIT_SECONDS));
    accounts::AuthEntry* found = nullptr;
    for (accounts::AuthEntry& entry : locked.store.entries)
        if (state::provider_ref_matches(address, entry.key) && entry.api_key() && !entry.api_key()->key.empty()) {
            found = &entry;
            break;
        }
    if (!found)
        return std::unexpected(Error::invalid(std::string(state::translate_ui_text(
            "history mode requires a saved gemini-interactions API key; add one with `quarnel login "
            "gemini-interactions[/alias]`"))));
    found->interactions_store = mode == HistoryMode::Cloud;
    if (const Result<void> saved = accounts::auth_save(locked.store); !saved)
        return std::unexpected(
            Error::invalid(state::translate_filled("history mode was not saved: {}", {saved.error().message()})));
    return std::string(account) + ": " +
           std::string(state::translate_ui_text(mode == HistoryMode::Cloud
                                                   ? "Cloud history: Google stores Interactions for chaining"
                                                   : "Local history: Google receives prompts but is asked not to "
                                                     "store Interaction objects"));
}

} // namespace quarnel::cli
