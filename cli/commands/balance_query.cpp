// cli/commands/balance_query.cpp: an account's balance query and `quarnel auth balance`.
#include "cli/commands/balance_query.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "accounts/agy/registry.h"
#include "accounts/agy/token_file.h"
#include "accounts/agy/usage.h"
#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/claude/backend.h"
#include "accounts/claude/claude_probe.h"
#include "accounts/claude/home.h"
#include "accounts/usage/backend_usability.h"
#include "accounts/usage/usage_report.h"
#include "agent/connection_result.h"
#include "cli/commands/auth_check.h"
#include "cli/login/accesskey.h"
#include "session/oneshot/turn_report.h"
#include "session/run/account/endpoints.h"
#include "accounts/credentials/local_sign_ins.h"
#include "accounts/credentials/providers.h"
#include "cli/oauth/refresh.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "state/models/account_address.h"

namespace quarnel::cli {

namespace {

int64_t clock_now_s()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

accounts::QuotaOutcome failed(std::string text)
{
    accounts::QuotaOutcome outcome;
    outcome.text = std::move(text);
    return outcome;
}

accounts::QuotaOutcome signed_out_failure(std::string text)
{
    accounts::QuotaOutcome outcome = failed(std::move(text));
    outcome.needs_sign_in = true;
    return outcome;
}

// A claude-code account's plan usage, asked of a throwaway claude of its home. An account known
// to be signed out (here, or by the parent process), or a slot whose home holds no sign-in, is
// answered without starting claude; a sign-in the service turned away asks for a sign-in.
accounts::QuotaOutcome claude_code_usage_query(const state::AccountAddress& address, std::string_view model,
                                               const state::EnvSource& env)
{
    const std::string account = state::account_address_text(address);
    const auto signed_out = [&] {
        std::optional<std::string> why = accounts::claude_account_describe(env, address);
        return signed_out_failure(why ? std::move(*why)
                                      : state::translate_filled("{} is signed out: `quarnel login {}`", {account, account}));
    };
    if (accounts::claude_signin_cache_fresh(account) || accounts::claude_signed_out_by_parent(env, account))
        return signed_out();
    if (address.alias) {
        const Result<std::optional<accounts::ClaudeSlot>> slot =
            accounts::claude_home_find_slot(env, address.provider, address.alias);
        if (slot && *slot && !accounts::claude_credentials_read(**slot))
            return signed_out();
    }
    const accounts::ClaudeResult<ai::QuotaSnapshot> usage = accounts::claude_code_account_usage(env, address);
    if (!usage) {
        // Told as a turn's failure would be; a refused sign-in names the command that renews it.
        const std::string text = agent::provider_error_display(
            {static_cast<uint8_t>(usage.error().failure), usage.error().message});
        if (text.find(session::TEXT_NEEDS_SIGN_IN) == std::string::npos)
            return failed(text);
        return signed_out_failure(text + ": `quarnel login " + account + "`");
    }
    accounts::QuotaOutcome outcome;
    outcome.kind = accounts::QuotaOutcome::Kind::Report;
    outcome.text = accounts::usage_report_render(state::account_address_text(address), *usage, model);
    outcome.snapshot = *usage;
    return outcome;
}

// An agy-cli account's usage, asked of `agy usage` in its home (a slot's, or the person's own);
// a sign-in agy turns away marks the account signed out, and a marked one is not asked again.
accounts::QuotaOutcome agy_cli_usage(const state::AccountAddress& address, std::string_view model,
                                     const state::EnvSource& env)
{
    const std::string account = state::account_address_text(address);
    const std::string remedy =
        address.alias ? "quarnel login " + account : std::string(state::translate_ui_text("sign in using `agy`"));
    const auto signed_out_text = [&] { return state::translate_filled("{} is signed out: `{}`", {account, remedy}); };
    const std::optional<accounts::AgySlot> slot =
        address.alias ? accounts::agy_accounts_find(env, address) : std::nullopt;
    const auto slot_signed_out = [&] {
        if (slot)
            return signed_out_failure(signed_out_text());
        const std::string message = accounts::agy_no_slot_message(address);
        return signed_out_failure(message.empty() ? signed_out_text() : message);
    };
    if (accounts::signed_out_is_marked(account))
        return address.alias ? slot_signed_out() : signed_out_failure(signed_out_text());
    if (address.alias && (!slot || std::holds_alternative<accounts::AgyTokenNoFile>(accounts::agy_slot_token_read(slot->home))))
        return slot_signed_out();
    accounts::AgySlotEnv overlay;
    std::vector<std::filesystem::path> files;
    if (slot) {
        overlay = accounts::agy_slot_environment(slot->home);
        files = {slot->home / accounts::AGY_TOKEN_RELATIVE, slot->home.parent_path().parent_path() / "accounts.json"};
    } else if (const std::optional<std::string> home = state::env_non_empty(env, "HOME")) {
        files = {std::filesystem::path(*home) / accounts::AGY_TOKEN_RELATIVE};
    }
    const auto turned_away = [&](const std::string& why) {
        accounts::signed_out_mark_name(account, files);
        return signed_out_failure(why + ": `" + remedy + "`");
    };
    const accounts::AgyRunResult run = accounts::agy_usage_run(env, overlay);
    if (const auto* sign_in = std::get_if<accounts::AgyRunSignIn>(&run))
        return turned_away(sign_in->message);
    if (const auto* missing = std::get_if<accounts::AgyRunNotFound>(&run))
        return failed(missing->message);
    if (const auto* broken = std::get_if<accounts::AgyRunFailed>(&run))
        return failed(broken->message);
    const std::expected<ai::QuotaSnapshot, std::string> parsed =
        accounts::agy_usage_parse(std::get<accounts::AgyRunOutput>(run).out);
    if (!parsed)
        return accounts::agy_signin_message_test(parsed.error()) ? turned_away(parsed.error()) : failed(parsed.error());
    accounts::QuotaOutcome outcome;
    outcome.kind = accounts::QuotaOutcome::Kind::Report;
    outcome.text = accounts::usage_report_render("agy-cli", *parsed, model);
    outcome.snapshot = *parsed;
    return outcome;
}

} // namespace

accounts::QuotaOutcome account_quota_query(std::string_view account, std::string_view model,
                                           const state::EnvSource& env, std::optional<ai::AcsAccessKey> access_key)
{
    const Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address)
        return failed(address.error().message());
    const accounts::ProviderSpec* row = accounts::provider_find(address->provider);
    if (!row)
        return failed(state::translate_filled("unknown provider: {}", {address->provider}));
    if (row->name == "claude-code")
        return claude_code_usage_query(*address, model, env);
    if (row->name == "agy-cli")
        return agy_cli_usage(*address, model, env);
    std::optional<accounts::AuthStore> auth = accounts::auth_load_from_env(env);
    if (row->name == "alibaba" || row->name == "alibaba-plan") {
        accounts::AlibabaQuery query{*address, row, std::move(access_key), std::string(model)};
        return accounts::alibaba_balance_query(query, auth, env, ai::acs3_signed_get, clock_now_s());
    }
    const accounts::AuthStore* store = auth ? &*auth : nullptr;
    std::optional<accounts::CatalogCredential> credential = accounts::catalog_credential_load(*row, *address, store, env);
    // Without an entry of its own in auth.json, the Muse account is the Muse tool's sign-in, as a
    // run takes it.
    if (!credential && row->name == "muse" && !address->alias)
        if (const std::optional<accounts::MuseCredentials> muse = accounts::muse_auth_load(env))
            credential = accounts::CatalogCredential{
                .key = muse->token.empty() ? muse->key : muse->token, .base_url = muse->base, .sign_in = true};
    if (!credential)
        return failed(accounts::account_credential_or_error(*row, *address, store));
    // The Muse host may be moved for the whole program (a staging or local service).
    const std::optional<std::string> muse_host =
        row->name == "muse" ? env.var("QUARNEL_MUSE_API_HOST") : std::optional<std::string>();
    const bool muse_moved = muse_host && !text::trim_unicode_white_space(*muse_host).empty();
    if (muse_moved)
        credential->base_url = *muse_host;
    const bool renewable = row->sign_in != accounts::SignInKind::ApiKey &&
                           row->sign_in != accounts::SignInKind::OutsideProgram;
    const auto renew = [&](const accounts::CatalogCredential& wanting) {
        return oauth_refresh_account(row->sign_in, renewal_client_of(*row), *address, env, wanting.key, nullptr,
                                     platform::unix_time_millis());
    };
    const auto renewed_credential = [&](const RefreshOutcome& renewed) {
        accounts::CatalogCredential fresh = *credential;
        fresh.key = renewed.entry.access;
        if (!renewed.entry.base.empty())
            fresh.base_url = renewed.entry.base;
        if (!renewed.entry.id.empty())
            fresh.organization_id = renewed.entry.id;
        if (muse_moved)
            fresh.base_url = *muse_host;
        return fresh;
    };
    // A sign-in about to lapse is renewed before it is used, so the answer is not a refusal of a
    // token that was known to be ending; a failed renewal leaves the stored one to be tried.
    constexpr uint64_t RENEW_AHEAD_MS = 600000;
    const accounts::AuthEntry* entry =
        store && address->alias != std::optional<std::string>("env") ? accounts::auth_entry_of(*store, *address) : nullptr;
    if (credential->sign_in && renewable && entry && entry->oauth() && entry->oauth()->expires != 0 &&
        entry->oauth()->expires <= platform::unix_time_millis() + RENEW_AHEAD_MS)
        if (const RefreshResult renewed = renew(*credential); renewed && !renewed->entry.access.empty())
            credential = renewed_credential(*renewed);
    const std::string account_text = state::account_address_text(*address);
    accounts::QuotaOutcome first = accounts::quota_query_dispatch(
        *row, account_text, *credential, session::usage_url_for_base(*row, credential->base_url), model);
    // Only a refusal that survives a renewal means the account is signed out; a refused API key
    // is a plain failure, since signing in again would not cure it.
    const bool refused = first.kind == accounts::QuotaOutcome::Kind::Failure && first.needs_sign_in;
    first.needs_sign_in = false;
    if (!refused || !credential->sign_in || !renewable)
        return first;
    const std::string signed_out =
        state::translate_filled("signed out: the service turns the sign-in away, renewed or not \u2014 `quarnel login {}`",
                                {account_text});
    const RefreshResult renewed = renew(*credential);
    if (!renewed)
        return renewed.error().transient ? first : signed_out_failure(signed_out);
    const accounts::CatalogCredential fresh = renewed_credential(*renewed);
    accounts::QuotaOutcome again = accounts::quota_query_dispatch(
        *row, account_text, fresh, session::usage_url_for_base(*row, fresh.base_url), model);
    if (again.kind == accounts::QuotaOutcome::Kind::Failure && again.needs_sign_in)
        return signed_out_failure(signed_out);
    return again;
}

namespace {

// An Alibaba Cloud account with no AccessKey pair anywhere, asked at the console: the typed pair
// is kept on the account and used for this query whether or not it could be kept. Enter skips.
std::optional<ai::AcsAccessKey> accesskey_asked(const KeyTarget& target, std::optional<accounts::AuthStore>& auth,
                                                const state::EnvSource& env, const std::filesystem::path& config_dir,
                                                session::OutputSink& out)
{
    if ((target.row->name != "alibaba" && target.row->name != "alibaba-plan") || target.address.alias == "env")
        return std::nullopt;
    if (accounts::alibaba_access_key_resolve(target.address, auth, env))
        return std::nullopt;
    out.write_all(state::translate_filled("{}: no Alibaba Cloud AccessKey yet",
                                          {state::account_address_text(target.address)}) +
                  "\n");
    const auto pair = accesskey_prompt(true, true, out);
    if (!pair) {
        out.write_all("quarnel: " + pair.error() + "\n");
        return std::nullopt;
    }
    if (!*pair)
        return std::nullopt;
    (void)accesskey_save(config_dir, target.address, **pair, out);
    return ai::AcsAccessKey{(*pair)->id, (*pair)->secret};
}

// One line per target in target order: the address in 20 columns, a blank, the report or the
// failure. One slow provider should not hold up the others: the queries run side by side (at
// most 8 at a time), after any question at the console. 1 when any failed.
int quota_lines(const std::vector<KeyTarget>& targets, std::string_view model, const state::EnvSource& env,
                session::OutputSink& out, const std::filesystem::path* ask_into = nullptr)
{
    std::vector<std::string> names;
    std::vector<std::optional<ai::AcsAccessKey>> asked(targets.size());
    std::optional<accounts::AuthStore> auth;
    for (size_t i = 0; i < targets.size(); ++i) {
        names.push_back(state::account_address_text(targets[i].address));
        if (ask_into)
            asked[i] = accesskey_asked(targets[i], auth, env, *ask_into, out);
    }
    std::vector<accounts::QuotaOutcome> outcomes(names.size());
    constexpr size_t AT_ONCE = 8;
    for (size_t first = 0; first < names.size(); first += AT_ONCE) {
        std::vector<std::thread> threads;
        for (size_t i = first; i < std::min(names.size(), first + AT_ONCE); ++i)
            threads.emplace_back([&, i] { outcomes[i] = account_quota_query(names[i], model, env, asked[i]); });
        for (std::thread& thread : threads)
            thread.join();
    }
    bool failed_any = false;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string line = names[i];
        if (line.size() < 20)
            line.append(20 - line.size(), ' ');
        out.write_all(line + " " + outcomes[i].text + "\n");
        failed_any = failed_any || outcomes[i].kind == accounts::QuotaOutcome::Kind::Failure;
    }
    return failed_any ? 1 : 0;
}

int quota_lines_of_every_account(const state::EnvSource& env, session::OutputSink& out,
                                 const std::filesystem::path* ask_into)
{
    const session::RunEnvironment run_env(std::shared_ptr<const state::EnvSource>(env.clone_box()));
    const Result<std::vector<KeyTarget>> targets = key_targets_for(std::nullopt, run_env);
    if (!targets || targets->empty()) {
        out.write_all(std::string(state::translate_ui_text(
                          "nothing to ask about: there are no keys either in the environment or in auth.json")) +
                      "\n" + std::string(state::translate_ui_text("sign in: quarnel login [provider[/alias]]")) +
                      "\n");
        return 0;
    }
    return quota_lines(*targets, "", env, out, ask_into);
}

} // namespace

int every_account_quota_lines(const state::EnvSource& env, session::OutputSink& out)
{
    return quota_lines_of_every_account(env, out, nullptr);
}

int auth_balance_command(const session::AccountCommandArgs& command, const state::EnvSource& env,
                         session::OutputSink& out, bool stdin_is_console, const std::filesystem::path& config_dir)
{
    const std::filesystem::path* ask_into = stdin_is_console ? &config_dir : nullptr;
    if (!command.account)
        return quota_lines_of_every_account(env, out, ask_into);
    // A bare provider name asks each of its accounts, as `auth check` checks them.
    const session::RunEnvironment run_env(std::shared_ptr<const state::EnvSource>(env.clone_box()));
    const Result<std::vector<KeyTarget>> targets = key_targets_for(command.account, run_env);
    if (!targets) {
        out.write_all("quarnel: " + targets.error().message() + "\n");
        return 2;
    }
    return quota_lines(*targets, command.model.value_or(""), env, out, ask_into);
}

} // namespace quarnel::cli
