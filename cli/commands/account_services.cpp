// cli/commands/account_services.cpp: the account services the terminal UI's jobs and the account
// commands share.
#include "cli/commands/account_services.h"

#include "accounts/usage/usage_report.h"
#include "accounts/agy/registry.h"
#include "accounts/agy/token_file.h"
#include "accounts/claude/home.h"
#include "accounts/claude/slot_registry.h"
#include "accounts/credentials/jwt.h"
#include "accounts/credentials/local_sign_ins.h"
#include "accounts/credentials/sources.h"
#include "cli/codex/codex_auth.h"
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
#include "accounts/usage/quota_query.h"
#include "accounts/usage/quota_reset.h"
#include "accounts/usage/usage_line.h"
#include "accounts/usage/window_scope.h"
#include "ai/balance/usage_decoders.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <chrono>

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

namespace {

uint64_t reset_clock_s()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : uint64_t(seconds);
}

void reset_notice_post(const ResetContext& context, std::string_view account, std::string_view message)
{
    if (context.notice)
        (void)context.notice(std::string(account) + ": " + std::string(state::translate_ui_text(message)));
}

// One look at a report's usage as the keeper reads it, taken at `now`.
accounts::UsageSnapshot reset_observation_build(std::string_view account, const ai::QuotaSnapshot& usage, uint64_t now)
{
    accounts::UsageSnapshot snapshot =
        accounts::usage_snapshot_parse(account, accounts::usage_report_line(account, usage, ""), now);
    snapshot.account = std::string(account);
    snapshot.read_at = now;
    return snapshot;
}

// Codex banks its resets for the windows its plan holds; a used-up window of any other kind has
// none waiting.
ai::QuotaSnapshot codex_plan_windows(ai::QuotaSnapshot usage)
{
    std::erase_if(usage.windows,
                  [&](const ai::UsageWindowEntry& window) { return !ai::plan_has_window(usage.plan, window.label); });
    return usage;
}

constexpr std::string_view CODEX_NOT_CONFIRMED =
    "Codex accepted the reset request, but fresh usage has not confirmed the drop. No repeat request was sent.";

// Uses the banked reset the keeper claimed, then reads the usage again with the same sign-in, once:
// the claim is written back only when the fresh reading came soon enough and shows every claimed
// window below 95%.
accounts::QuotaOutcome codex_reset_redeem_confirm(const ResetContext& context, const accounts::ProviderSpec& spec,
                                                  const accounts::CatalogCredential& credential, std::string_view account,
                                                  std::string_view model, accounts::QuotaResetApply claim)
{
    const std::string usage_url = session::usage_url_for_base(spec, credential.base_url);
    const LimitResetOutcome redeemed = limit_reset_consume(spec, credential, usage_url);
    const uint64_t t0 = reset_clock_s();
    accounts::QuotaOutcome fresh = accounts::quota_query_dispatch(spec, account, credential, usage_url, model);
    fresh.needs_sign_in = false;
    if (!redeemed.ok) {
        reset_notice_post(context, account, "Codex did not confirm redemption. Check /usage; no repeat request was sent.");
        return fresh;
    }
    if (fresh.kind != accounts::QuotaOutcome::Kind::Report || !fresh.snapshot) {
        reset_notice_post(context, account, CODEX_NOT_CONFIRMED);
        return fresh;
    }
    const accounts::UsageSnapshot seen = reset_observation_build(account, codex_plan_windows(*fresh.snapshot), t0);
    const uint64_t t1 = reset_clock_s();
    bool confirmed = !claim.account.empty() && claim.account == seen.account &&
                     !accounts::account_label_key(claim.model).empty() && t0 != 0 && t0 <= t1 && t1 - t0 <= 30 &&
                     t0 >= claim.state.time;
    if (confirmed) {
        // Strikes off the claimed windows that are below 950 per mille now.
        (void)accounts::quota_reset_windows_update(claim.state, seen, claim.model, t1);
        claim.state.time = t1;
        confirmed = accounts::quota_reset_state_write(claim.state, claim.path).has_value() && claim.state.exhausted.empty();
    }
    claim.lock.release();
    reset_notice_post(context, account,
                      confirmed ? "Codex accepted a banked reset; fresh usage confirms the high windows fell below 95%."
                                : CODEX_NOT_CONFIRMED);
    return fresh;
}

// The banked-reset check of a fresh Codex or OpenAI sign-in report: nothing, a notice, or the
// redemption whose fresh report then stands in the first one's place.
void codex_reset_check(const ResetContext& context, std::string_view account, std::string_view model, uint64_t t,
                       accounts::QuotaOutcome& outcome, const state::EnvSource& env)
{
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address || !outcome.snapshot || (context.window_alive && !context.window_alive()))
        return;
    const accounts::ProviderSpec* spec = accounts::provider_find(address->provider);
    if (!spec || (spec->name != "codex" && spec->name != "openai"))
        return;
    const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
    const std::optional<accounts::CatalogCredential> credential =
        accounts::catalog_credential_load(*spec, *address, store ? &*store : nullptr, env);
    if (!credential || !credential->sign_in)
        return;
    accounts::QuotaResetRequest request;
    request.account = std::string(account);
    if (const std::string_view id = text::trim_ascii_white_space(credential->organization_id); !id.empty())
        request.identity = "chatgpt:" + std::string(id);
    request.model = std::string(model);
    request.notify = true;
    request.automatic = context.auto_redeem;
    Result<accounts::QuotaResetDecision> decision = accounts::quota_reset_check(
        context.state_dir, reset_observation_build(account, codex_plan_windows(*outcome.snapshot), t), request, reset_clock_s());
    if (!decision)
        return;
    if (std::holds_alternative<accounts::QuotaResetNotify>(*decision)) {
        reset_notice_post(context, account, "a banked Codex limit reset is available. To review and use it, run /usage reset.");
        return;
    }
    auto* claim = std::get_if<accounts::QuotaResetApply>(&*decision);
    // With the UI gone the claim is dropped unwritten and nothing is used.
    if (!claim || (context.window_alive && !context.window_alive()))
        return;
    outcome = codex_reset_redeem_confirm(context, *spec, *credential, account, model, std::move(*claim));
}

// Claude's free resets are offered on its web site only: the person is told once where. The
// offer is the person's, so every account signed in under one e-mail shares one state.
void claude_reset_notice_check(const ResetContext& context, std::string_view account, std::string_view model,
                               const std::optional<std::string>& email, const ai::QuotaSnapshot& usage, uint64_t t)
{
    if (context.window_alive && !context.window_alive())
        return;
    accounts::QuotaResetRequest request;
    request.account = std::string(account);
    if (email && !email->empty())
        request.identity = "claude:" + text::ascii_lower(*email);
    request.model = std::string(model);
    request.notify = true;
    const Result<accounts::QuotaResetDecision> decision = accounts::quota_reset_check(
        context.state_dir, reset_observation_build(account, usage, t), request, reset_clock_s());
    if (decision && std::holds_alternative<accounts::QuotaResetNotify>(*decision))
        reset_notice_post(context, account,
                          "Check https://claude.ai/settings/usage for a free reset offer. Availability and covered "
                          "windows depend on your plan.");
}

} // namespace

std::optional<std::string> account_email_lookup(const state::AccountAddress& address, const accounts::ProviderSpec& row,
                                                const state::EnvSource& env)
{
    std::optional<std::string> email;
    if (row.name == "agy-cli") {
        if (address.alias) {
            if (const std::optional<accounts::AgySlot> slot = accounts::agy_accounts_find(env, address))
                email = slot->email;
        } else if (const std::optional<std::filesystem::path> home = accounts::agy_own_home(env)) {
            const accounts::AgyTokenRead read = accounts::agy_token_status_read(*home);
            if (const auto* status = std::get_if<accounts::AgyTokenStatus>(&read))
                email = status->email;
        }
    } else if (row.name == "claude-code") {
        if (!address.alias)
            email = accounts::claude_default_home_email(env);
        else if (const Result<std::optional<accounts::ClaudeSlot>> slot =
                     accounts::claude_home_find_slot(env, row.name, address.alias);
                 slot && *slot)
            email = (*slot)->email;
    } else if (row.sign_in == accounts::SignInKind::OutsideProgram) {
        return std::nullopt;
    } else if (row.name == "codex") {
        if (const std::optional<CodexTokens> tokens = codex_account_tokens(env, address))
            email = tokens->email;
    } else {
        const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
        if (const accounts::AuthEntry* entry = store ? accounts::auth_entry_of(*store, address) : nullptr) {
            if (const accounts::OAuthCredential* oauth = entry->oauth())
                email = accounts::sign_in_account_name(*oauth);
        } else if (row.name == "muse" && !address.alias) {
            if (const std::optional<accounts::MuseCredentials> muse = accounts::muse_auth_load(env))
                email = muse->person.find('@') != std::string::npos ? muse->person
                                                                     : accounts::jwt_email_claim(muse->token);
        }
    }
    if (email && email->find('@') == std::string::npos)
        return std::nullopt;
    return email;
}

int account_usage_report(std::string_view named, std::optional<std::string_view> second, const state::EnvSource& env,
                         std::string& out, const std::optional<UsageRecorder>& recorder) {
    // The account as the person may write it ("clef" for cloudflare); from here on by its row's name.
    const Result<accounts::ProviderMatch> match = accounts::find_provider_by_name(named);
    if (!match) {
        out += match.error().message();
        return 1;
    }
    state::AccountAddress address = match->address;
    address.provider = std::string(match->row->name);
    const accounts::ProviderSpec* row = match->row;
    const std::string account = state::account_address_text(address);
    const std::optional<ResetContext>& resets = recorder ? recorder->resets : std::nullopt;
    const uint64_t t = resets ? reset_clock_s() : 0;
    accounts::QuotaOutcome outcome;
    // Every account but those an outside program signs in is read from auth.json: without a
    // configuration directory there is none to read, which says more than a missing key would.
    if (row->sign_in != accounts::SignInKind::OutsideProgram && !state::config_dir_from_env(env)) {
        outcome.kind = accounts::QuotaOutcome::Kind::Failure;
        outcome.text = state::translate_ui_text("the accounts cannot be read: set HOME or XDG_CONFIG_HOME");
    } else {
        outcome = account_quota_query(account, second.value_or(""), env);
    }
    const bool claude = row->name == "anthropic" || row->name == "claude-code";
    const std::string_view model =
        resets && !resets->model_label.empty() ? std::string_view(resets->model_label) : second.value_or("");
    if (resets && !claude && outcome.kind == accounts::QuotaOutcome::Kind::Report && outcome.snapshot)
        codex_reset_check(*resets, account, model, t, outcome, env);
    switch (outcome.kind) {
    case accounts::QuotaOutcome::Kind::Report:
        out += outcome.text;
        if (outcome.snapshot) {
            const std::optional<std::string> email = account_email_lookup(address, *row, env);
            if (resets && claude)
                claude_reset_notice_check(*resets, account, model, email, *outcome.snapshot, t);
            out += "\n" + accounts::usage_report_line(account, *outcome.snapshot, email.value_or(""));
        }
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

std::string account_model_label(std::string_view account, const state::EnvSource& env,
                                std::optional<std::string_view> fallback)
{
    if (const Result<state::AccountAddress> address = state::account_address_parse(account))
        if (const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env))
            if (const std::vector<std::string> models = accounts::auth_models_of(*store, *address); !models.empty())
                return models.front();
    return fallback ? std::string(*fallback) : std::string("\u2014");
}

Result<HistoryModeAnswer> history_mode_apply(const std::filesystem::path& config_dir, std::string_view account,
                                             HistoryMode mode)
{
    const state::AccountAddress address = QUARNEL_TRY(state::account_address_parse(account));
    accounts::LockedAuthStore locked = QUARNEL_TRY(accounts::auth_load_locked(config_dir.string(), HISTORY_MODE_LOCK_WAIT_SECONDS));
    accounts::AuthEntry* found = nullptr;
    for (accounts::AuthEntry& entry : locked.store.entries)
        if (state::provider_ref_matches(address, entry.key) && entry.api_key() &&
            !text::trim_unicode_white_space(entry.api_key()->key).empty()) {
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
    return HistoryModeAnswer{accounts::auth_set_aside_note(locked.store),
                             std::string(account) + ": " +
                                 std::string(state::translate_ui_text(
                                     mode == HistoryMode::Cloud ? "Cloud history: Google stores Interactions for chaining"
                                                                : "Local history: Google receives prompts but is asked not "
                                                                  "to store Interaction objects"))};
}

Result<std::string> history_mode_set(const std::filesystem::path& config_dir, std::string_view account,
                                     HistoryMode mode)
{
    const HistoryModeAnswer answer = QUARNEL_TRY(history_mode_apply(config_dir, account, mode));
    return answer.set_aside ? "quarnel: " + *answer.set_aside + "\n" + answer.line : answer.line;
}

} // namespace quarnel::cli
