// session/run/host/codex_rows.cpp: the Codex rows of the accounts list.
#include "session/run/host/codex_rows.h"

#include <utility>

#include "accounts/usage/limit_registry.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::session {
namespace {

accounts::CredentialSource codex_row(std::string name, std::string text, bool current) {
    accounts::CredentialSource row;
    row.limit_state = accounts::limit_registry_account_state(name);
    row.address = std::move(name);
    row.label = std::move(text);
    row.selected = current;
    row.outside = true;
    row.subscription = true;
    return row;
}

// The files of the other tools are outside text: one safe line each.
std::string shown(std::string_view outside) {
    std::string text;
    text::push_sanitized_text(outside, text);
    return text;
}

bool is_current(const std::optional<state::AccountAddress>& current, std::string_view name) {
    return current && state::account_address_text(*current) == name;
}

void home_profile_row(const state::EnvSource& env, const std::optional<state::AccountAddress>& current,
                      const CodexHomeProfile& profile, std::vector<accounts::CredentialSource>& rows) {
    const std::optional<std::string> codex_home = env.var("CODEX_HOME");
    const std::string_view home = codex_home && !codex_home->empty() ? std::string_view("CODEX_HOME")
                                                                      : state::translate_ui_text("default home");
    // Same provider and the same alias: both absent or both equal.
    bool same = false;
    if (current)
        if (Result<state::AccountAddress> address = state::account_address_parse(profile.account))
            same = *address == *current;
    rows.push_back(codex_row(profile.account,
                             state::translate_filled("external Codex CLI · {} · {}", {home, shown(profile.label)}), same));
}

void drovik_rows(const std::optional<state::AccountAddress>& current, const std::vector<DrovikCodexProfile>& profiles,
                 std::vector<accounts::CredentialSource>& rows) {
    for (const DrovikCodexProfile& profile : profiles) {
        const std::string label = profile.name.empty() ? std::to_string(profile.number) : profile.name;
        const std::string name = "codex/" + label;
        const bool valid = state::account_address_parse(name).has_value();
        const bool signed_in = valid && profile.signed_in;
        std::string status;
        if (valid && !profile.label.empty())
            status = shown(profile.label);
        else
            status = state::translate_ui_text(signed_in ? "signed in" : "not signed in");
        const std::string held = profile.held ? std::string(state::translate_ui_text(" · held")) : std::string();
        accounts::CredentialSource row =
            codex_row(name, state::translate_filled("drovik profile {} · {}{}", {shown(label), status, held}), is_current(current, name));
        row.signed_out = !valid || (profile.label.empty() && !signed_in);
        rows.push_back(std::move(row));
    }
}

void codex_auth_rows(const std::optional<state::AccountAddress>& current, const CodexAuthRegistry& registry,
                     std::vector<accounts::CredentialSource>& rows) {
    for (const CodexAuthAccount& account : registry.accounts) {
        const std::string label = account.alias.empty() ? "slot" + std::to_string(account.number) : account.alias;
        const std::string name = "codex/" + label;
        const std::string plan = account.plan.empty() ? std::string() : " · " + shown(account.plan);
        const bool active = !registry.active_account_key.empty() && registry.active_account_key == account.account_key;
        const std::string active_mark = active ? std::string(state::translate_ui_text(" · active in codex-auth")) : std::string();
        rows.push_back(codex_row(name,
                                 state::translate_filled("codex-auth {} · {}{}{}",
                                                         {std::to_string(account.number), shown(account.email), plan, active_mark}),
                                 is_current(current, name)));
    }
}

} // namespace

CodexSignInReaders codex_sign_in_readers_unavailable() {
    CodexSignInReaders readers;
    readers.home_profile = [](const state::EnvSource&) -> Result<std::optional<CodexHomeProfile>> {
        return std::unexpected(Error::not_available("the Codex home's profile"));
    };
    readers.drovik_profiles = [](const state::EnvSource&) -> Result<std::vector<DrovikCodexProfile>> {
        return std::unexpected(Error::not_available("drovik's Codex profiles"));
    };
    readers.codex_auth_registry = [](const state::EnvSource&) -> Result<std::optional<CodexAuthRegistry>> {
        return std::unexpected(Error::not_available("codex-auth's registry"));
    };
    return readers;
}

std::vector<Error> codex_accounts_list(const state::EnvSource& env, const std::optional<state::AccountAddress>& current,
                                       std::vector<accounts::CredentialSource>& rows, const CodexSignInReaders& readers) {
    const CodexSignInReaders fallback = codex_sign_in_readers_unavailable();
    std::vector<Error> errors;

    auto home = (readers.home_profile ? readers.home_profile : fallback.home_profile)(env);
    if (!home)
        errors.push_back(home.error());
    else if (*home)
        home_profile_row(env, current, **home, rows);

    auto profiles = (readers.drovik_profiles ? readers.drovik_profiles : fallback.drovik_profiles)(env);
    if (!profiles)
        errors.push_back(profiles.error());
    else
        drovik_rows(current, *profiles, rows);

    auto registry = (readers.codex_auth_registry ? readers.codex_auth_registry : fallback.codex_auth_registry)(env);
    if (!registry)
        errors.push_back(registry.error());
    else if (*registry)
        codex_auth_rows(current, **registry, rows);
    return errors;
}

} // namespace quarnel::session
