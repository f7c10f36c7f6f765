// cli/commands/auth_check.cpp: `quarnel auth check` and the accounts it checks.
#include "cli/commands/auth_check.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/agy/accounts.h"
#include "accounts/agy/registry.h"
#include "accounts/agy/token_file.h"
#include "accounts/credentials/account_views.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/local_sign_ins.h"
#include "accounts/credentials/sources.h"
#include "cli/login/login_main.h"
#include "cli/login/post_login_key_check.h"
#include "session/run/account/credential.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

namespace quarnel::cli {

namespace {

// These three read the same in both UI languages.
constexpr std::string_view CHECK_NO_KEY = "no key";
constexpr std::string_view CHECK_ACCEPTED = "key accepted";
constexpr std::string_view CHECK_WEB_KEY = "nothing to check safely; no paid probe was sent";

constexpr size_t CHECK_NAME_COLUMNS = 20;

struct CheckLine {
    bool failed = false;
    std::string text;
};

void check_line_print(session::OutputSink& out, std::string_view name, std::string_view text)
{
    std::string line(name);
    for (size_t count = text::utf8_char_count(name); count < CHECK_NAME_COLUMNS; ++count)
        line += ' ';
    line += ' ';
    line += text;
    line += '\n';
    out.write_all(line);
}

bool target_listed(const std::vector<KeyTarget>& targets, const state::AccountAddress& address)
{
    for (const KeyTarget& target : targets)
        if (target.address == address)
            return true;
    return false;
}

// What the key check sends, from the account's credential as a run holds it.
AccountCredential check_credential_from(const session::AccountCredential& credential)
{
    return {credential.key, credential.base_url, credential.account_id, credential.api, credential.signed_in};
}

CheckLine target_check(const KeyTarget& target, const session::RunEnvironment& env)
{
    const accounts::ProviderSpec& row = *target.row;
    if (row.name == "agy-cli") {
        const accounts::AgyCheck agy = accounts::agy_check_text(env.source(), target.address);
        return {agy.failed, agy.text};
    }
    const bool from_environment = target.address.alias && *target.address.alias == "env";
    const std::optional<session::AccountCredential> credential =
        from_environment ? session::load_account_auth(row, target.address, env)
                         : session::stored_account_credential(row, target.address, env);
    if (!credential)
        return {true, std::string(CHECK_NO_KEY)};
    const KeyCheckVerdict verdict = key_check_probe(row, check_credential_from(*credential), env.source());
    if (verdict.kind == KeyCheckKind::Passed)
        return {false, verdict.message == state::translate_ui_text(CHECK_ACCEPTED) ? std::string(CHECK_ACCEPTED)
                                                                                  : verdict.message};
    return {true, verdict.message};
}

} // namespace

std::vector<KeyTarget> provider_key_targets(const accounts::ProviderSpec& row, const session::RunEnvironment& env)
{
    std::vector<KeyTarget> targets;
    const auto add = [&](state::AccountAddress address) {
        if (!target_listed(targets, address))
            targets.push_back({std::move(address), &row});
    };
    if (accounts::provider_env_key_var(row, env.source()))
        add(state::AccountAddress{std::string(row.name), std::string("env")});
    if (const std::shared_ptr<const accounts::AuthStore> store = env.auth_store()) {
        for (const std::string_view name : {row.name, row.name == "cloudflare" ? std::string_view("clef") : ""})
            if (!name.empty())
                for (state::AccountAddress& address : accounts::auth_find_entries(*store, name).value_or(
                         std::vector<state::AccountAddress>{}))
                    add(std::move(address));
    }
    // The Muse tool's own sign-in stands for the account only when nothing else names one.
    if (row.name == "muse" && targets.empty() && accounts::muse_auth_load(env.source()))
        add(state::AccountAddress{"muse", std::nullopt});
    if (row.name == "agy-cli") {
        // agy's own sign-in, in its default home, once agy is there to serve it.
        if (accounts::agy_find_executable(env.source()) && accounts::agy_own_home(env.source()))
            add(state::AccountAddress{"agy-cli", std::nullopt});
        if (const Result<accounts::AgyRegistry> registry = accounts::agy_accounts_registry_load(env.source()))
            for (const accounts::AgySlot& slot : accounts::agy_slots_from_accounts(registry->accounts, env.source()))
                if (Result<state::AccountAddress> address = state::account_address_parse("agy-cli/" + slot.alias))
                    add(std::move(*address));
    }
    return targets;
}

Result<std::vector<KeyTarget>> key_targets_for(const std::optional<std::string>& account,
                                               const session::RunEnvironment& env)
{
    std::vector<KeyTarget> targets;
    if (!account) {
        for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
            for (KeyTarget& target : provider_key_targets(row, env))
                targets.push_back(std::move(target));
        return targets;
    }
    const accounts::ProviderMatch match = QUARNEL_TRY(accounts::find_provider_by_name(*account));
    state::AccountAddress address = match.address;
    address.provider = std::string(match.row->name);
    if (address.alias)
        return std::vector<KeyTarget>{{std::move(address), match.row}};
    targets = provider_key_targets(*match.row, env);
    if (targets.empty())
        targets.push_back({std::move(address), match.row});
    return targets;
}

int auth_check_command(const session::AccountCommandArgs& command, const state::EnvSource& env,
                       session::OutputSink& out, const accounts::AuthStore& store)
{
    const session::RunEnvironment run_env(std::shared_ptr<const state::EnvSource>(env.clone_box()));
    (void)run_env.auth_cache_set(store);
    const Result<std::vector<KeyTarget>> targets = key_targets_for(command.account, run_env);
    if (!targets) {
        out.write_all("quarnel: " + targets.error().message() + "\n");
        return 2;
    }
    bool failed = false;
    bool reported = false;
    if (!command.account) {
        for (const accounts::CredentialSource& key : accounts::web_key_sources(env, store, std::nullopt)) {
            check_line_print(out, key.address, CHECK_WEB_KEY);
            reported = true;
        }
        for (const accounts::CredentialSource& linear : accounts::linear_credential_describe(env, store, std::nullopt)) {
            CheckLine line{true, std::string(CHECK_NO_KEY)};
            if (const Result<state::AccountAddress> address = state::account_address_parse(linear.address))
                if (const std::optional<Result<std::string>> checked = linear_key_check(*address, store, env)) {
                    const LinearCheckText text = linear_check_text(*checked);
                    line = {text.failed, text.text};
                }
            check_line_print(out, linear.address, line.text);
            failed = failed || line.failed;
            reported = true;
        }
    }
    for (const KeyTarget& target : *targets) {
        const CheckLine line = target_check(target, run_env);
        check_line_print(out, state::account_address_text(target.address), line.text);
        out.flush();
        failed = failed || line.failed;
        reported = true;
    }
    if (!reported) {
        out.write_all(std::string(state::translate_ui_text(
                          "nothing to check: there are no keys either in the environment or in auth.json")) +
                      "\n" + std::string(state::translate_ui_text("sign in: quarnel login [provider[/alias]]")) + "\n");
        return 0;
    }
    return failed ? 1 : 0;
}

} // namespace quarnel::cli
