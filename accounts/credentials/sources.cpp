// accounts/credentials/sources.cpp: the credential sources list and its labels.
#include "accounts/credentials/sources.h"
#include "accounts/usage/backend_usability.h"

#include "accounts/agy/accounts.h"
#include "accounts/agy/token_file.h"
#include "state/models/model_ref.h"
#include "accounts/claude/home.h"
#include "accounts/claude/slot_registry.h"
#include "accounts/credentials/env_getter.h"
#include "accounts/credentials/jwt.h"
#include "accounts/credentials/local_sign_ins.h"
#include "accounts/credentials/providers.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "accounts/usage/limit_registry.h"

#include <filesystem>
#include <variant>

namespace quarnel::accounts {
namespace {

// Installed once at start, before any thread reads it.
CodexSourceRows& codex_source_rows() {
    static CodexSourceRows rows;
    return rows;
}

// The two Kimi API hosts a Kimi sign-in may be served from; the second is reached through its
// coding API.
constexpr std::string_view KIMI_FIRST_HOST = "api.kimi.com";
constexpr std::string_view KIMI_SECOND_HOST = "api.moonshot.ai";

bool same_account(const std::optional<state::AccountAddress>& selected, std::string_view provider,
                  const std::optional<std::string>& alias) {
    return selected && selected->provider == provider && selected->alias == alias;
}

bool selected_text_is(const std::optional<state::AccountAddress>& selected, std::string_view address) {
    return selected && state::account_address_text(*selected) == address;
}

bool sources_is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

CredentialSource env_row(std::string provider, std::string_view var, const std::optional<state::AccountAddress>& selected) {
    CredentialSource row;
    row.address = provider + "/env";
    row.label = std::string(var);
    row.selected = same_account(selected, provider, std::string("env"));
    row.limit_state = limit_registry_account_state(row.address);
    row.outside = true;
    return row;
}

// How a stored entry's row is filled for its provider.
struct EntryRules {
    std::string_view provider;   // the provider row's own name ("cloudflare" for "clef")
    bool sign_in_is_subscription; // the provider has a sign-in flow of its own
};

CredentialSource entry_row(const AuthStore& store, const state::AccountAddress& ref, const EntryRules& rules,
                           const std::optional<state::AccountAddress>& selected) {
    CredentialSource row;
    row.address = state::provider_ref_display(ref);
    const AuthEntry* entry = auth_entry_of(store, ref);
    const ApiKeyCredential* key = entry ? entry->api_key() : nullptr;
    const OAuthCredential* oauth = entry ? entry->oauth() : nullptr;
    if (entry)
        row.label = auth_entry_source_label(*entry);
    if (rules.provider == "custom")
        row.label += key && entry->api == "anthropic" ? " · anthropic" : " · openai";
    if (key && (entry->api == "anthropic" || entry->api == "openai"))
        row.family = entry->api;
    if (key && rules.provider != "gemini-interactions") {
        row.endpoint = entry->base;
    } else if (oauth && rules.provider == "kimi") {
        row.endpoint = oauth->base;
        row.hosts = {{std::string(KIMI_FIRST_HOST), std::string()},
                     {std::string(KIMI_SECOND_HOST), "https://" + std::string(KIMI_SECOND_HOST) + "/coding/v1"}};
    }
    if (rules.provider == "alibaba" || rules.provider == "alibaba-plan")
        row.access_key_hint = entry && entry->access_key ? access_key_id_masked(entry->access_key->id) : std::string();
    row.subscription = rules.sign_in_is_subscription && oauth != nullptr;
    if (rules.provider == "gemini-interactions" && key && !sources_is_blank(key->key))
        row.interactions_store = entry->interactions_store ? 1 : 0;
    row.selected = same_account(selected, ref.provider, ref.alias);
    row.limit_state = limit_registry_account_state(row.address);
    return row;
}

void add_entry_rows(std::vector<CredentialSource>& rows, const AuthStore& store, std::string_view name,
                    const EntryRules& rules, const std::optional<state::AccountAddress>& selected) {
    auto refs = auth_find_entries(store, name);
    if (!refs)
        return;
    for (const state::AccountAddress& ref : *refs)
        rows.push_back(entry_row(store, ref, rules, selected));
}

bool has_own_sign_in(SignInKind kind) {
    auto value = static_cast<uint8_t>(kind);
    return value >= 1 && value <= 7;
}

void add_provider_rows(std::vector<CredentialSource>& rows, const ProviderSpec& spec, const state::EnvSource& env,
                       const AuthStore& store, const std::optional<state::AccountAddress>& selected) {
    std::optional<size_t> env_at;
    for (std::string_view var : spec.key_vars) {
        if (var.empty() || !env_value_non_blank(env, var))
            continue;
        env_at = rows.size();
        rows.push_back(env_row(std::string(spec.name), var, selected));
        break;
    }
    // The provider's bare name is the environment's key when nothing of its own stands under
    // that name: then that key's row is the one the session pays with.
    const auto bare_is_env = [&] {
        if (!env_at || !same_account(selected, spec.name, std::nullopt))
            return;
        for (size_t i = *env_at + 1; i < rows.size(); ++i)
            if (rows[i].address == spec.name)
                return;
        rows[*env_at].selected = true;
    };
    EntryRules rules{spec.name, has_own_sign_in(spec.sign_in)};
    add_entry_rows(rows, store, spec.name, rules, selected);
    if (spec.name == "cloudflare")
        add_entry_rows(rows, store, "clef", rules, selected);
    if (spec.name != "muse" || auth_entry_of(store, state::AccountAddress{"muse", std::nullopt}) || !muse_auth_load(env)) {
        bare_is_env();
        return;
    }
    CredentialSource row;
    row.address = "muse";
    row.label = "oauth (muse/auth.json)";
    row.selected = same_account(selected, "muse", std::nullopt);
    row.limit_state = limit_registry_account_state(row.address);
    row.outside = true;
    rows.push_back(std::move(row));
}

// The e-mail of the outside agy's own sign-in in the person's home; none without a home or a
// token file that names one.
std::optional<std::string> agy_home_signed_in_email(const state::EnvSource& env) {
    const std::optional<std::filesystem::path> home = agy_own_home(env);
    if (!home)
        return std::nullopt;
    const AgyTokenRead read = agy_token_status_read(*home);
    const AgyTokenStatus* status = std::get_if<AgyTokenStatus>(&read);
    return status ? status->email : std::nullopt;
}

void add_agy_rows(std::vector<CredentialSource>& rows, const state::EnvSource& env,
                  const std::optional<state::AccountAddress>& selected) {
    const std::optional<std::string> home_email = agy_home_signed_in_email(env);
    if (agy_find_executable(env) || same_account(selected, "agy-cli", std::nullopt)) {
        CredentialSource row;
        row.address = "agy-cli";
        row.label = home_email
                        ? state::translate_filled("external agy CLI · default home · {}", {*home_email})
                        : state::ui_text("agy runs commands and edits files under its own permissions; sign in using agy itself");
        row.signed_out = signed_out_is_marked("agy-cli");
        if (row.signed_out)
            row.label += state::ui_text(" · signed out");
        row.selected = same_account(selected, "agy-cli", std::nullopt);
        row.limit_state = limit_registry_account_state(row.address);
        row.outside = true;
        row.subscription = true;
        rows.push_back(std::move(row));
    }
    // Each slot a sign-in bound in the registry is an account of its own; a registry that cannot
    // be read lists none, and the other sources are listed as ever.
    const Result<AgyAccounts> registry = agy_accounts_load_selected(env);
    if (!registry)
        return;
    for (const AgySlot& slot : agy_slots_from_accounts(registry->entries, env)) {
        CredentialSource row;
        row.address = "agy-cli/" + slot.alias;
        if (!state::account_address_parse(row.address))
            continue;
        row.signed_out = signed_out_is_marked(row.address) || !agy_slot_has_token(slot.home).value_or(false);
        row.label = state::ui_text("private profile") + " · " + slot.email;
        if (home_email && slot.email == *home_email)
            row.label += state::ui_text(" · same email as external CLI");
        if (row.signed_out)
            row.label += state::ui_text(" · signed out");
        row.selected = selected_text_is(selected, row.address);
        row.limit_state = limit_registry_account_state(row.address);
        row.subscription = true;
        rows.push_back(std::move(row));
    }
}

void add_claude_rows(std::vector<CredentialSource>& rows, const state::EnvSource& env,
                     const std::optional<state::AccountAddress>& selected) {
    if (!claude_program_locate(env))
        return;
    std::optional<std::string> cli_email = claude_default_home_email(env);
    std::optional<std::string> source = cli_email;
    if (!source && state::env_is_set(env, "CLAUDE_CODE_OAUTH_TOKEN"))
        source = "CLAUDE_CODE_OAUTH_TOKEN";
    if (source) {
        CredentialSource row;
        row.address = "claude-code";
        std::string home = state::env_is_set(env, "CLAUDE_CONFIG_DIR") ? "CLAUDE_CONFIG_DIR" : "default home";
        row.label = claude_code_source_label(env, row.address, "external Claude CLI · " + home + " · " + *source);
        row.signed_out = claude_signin_cache_fresh(row.address);
        row.selected = same_account(selected, "claude-code", std::nullopt);
        row.limit_state = limit_registry_account_state(row.address);
        row.outside = true;
        row.subscription = true;
        rows.push_back(std::move(row));
    }
    // Slots that cannot be listed add no rows; the other sources are listed as ever.
    const std::vector<ClaudeSlot> slots = claude_slots_list(env).value_or(std::vector<ClaudeSlot>{});
    for (const ClaudeSlot& slot : slots) {
        CredentialSource row;
        row.address = "claude-code/" + (slot.alias ? *slot.alias : std::to_string(slot.number));
        bool signed_in = claude_credentials_read(slot);
        std::string label = slot.config_dir ? state::ui_text("private profile")
                                            : state::translate_filled("legacy import {}", {std::to_string(slot.number)});
        label += " · " + slot.email;
        if (cli_email && slot.email == *cli_email)
            label += state::ui_text(" · same email as external CLI");
        if (!signed_in)
            label += state::ui_text(" · signed out");
        row.label = claude_code_source_label(env, row.address, std::move(label));
        row.signed_out = !signed_in || claude_signin_cache_fresh(row.address);
        row.selected = selected_text_is(selected, row.address);
        row.limit_state = limit_registry_account_state(row.address);
        row.subscription = true;
        rows.push_back(std::move(row));
    }
}

} // namespace

std::string access_key_id_masked(std::string_view id) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < id.size(); ++i)
        if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= 8)
        return std::string(id);
    return std::string(id.substr(0, starts[4])) + "…" + std::string(id.substr(starts[starts.size() - 3]));
}

std::optional<std::string> sign_in_account_name(const OAuthCredential& oauth) {
    if (!oauth.account.empty())
        return oauth.account;
    return jwt_email_claim(oauth.access);
}

std::string auth_entry_source_label(const AuthEntry& entry) {
    const OAuthCredential* oauth = entry.oauth();
    if (!oauth)
        return state::ui_text("key · auth.json");
    const std::optional<std::string> account = sign_in_account_name(*oauth);
    return account ? state::translate_filled("subscription · {}", {*account}) : state::ui_text("subscription");
}

std::string claude_code_source_label(const state::EnvSource& env, std::string_view address, std::string label) {
    constexpr std::string_view TOKEN = "CLAUDE_CODE_OAUTH_TOKEN";
    constexpr std::string_view TOKEN_ENDING = " · CLAUDE_CODE_OAUTH_TOKEN";
    bool plain = address == "claude-code";
    if (plain && state::env_is_set(env, TOKEN)) {
        std::string note = state::ui_text("CLAUDE_CODE_OAUTH_TOKEN (no plan windows)");
        if (label.empty() || label == TOKEN)
            label = note;
        else if (label.ends_with(TOKEN_ENDING))
            label = label.substr(0, label.size() - TOKEN_ENDING.size()) + " · " + note;
        else
            label += " · " + note;
    }
    if (auto version = claude_version_recorded())
        label += " · claude " + *version;
    if (claude_signin_cache_fresh(address))
        label += " · signed out";
    if (plain)
        for (std::string_view var : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"})
            if (state::env_is_set(env, var))
                label += " · " + std::string(var) + " set aside";
    return label;
}

std::vector<CredentialSource> web_key_sources(const state::EnvSource& env, const AuthStore& store,
                                              const std::optional<state::AccountAddress>& selected) {
    // The name each service is known by in messages, then the other names it may be stored under.
    static constexpr std::string_view NAMES[][2] = {
        {"firecrawl", ""}, {"brave", ""},           {"tavily", ""},       {"exa", ""},
        {"onion", ""},     {"context-dev", "context.dev"}, {"rucaptcha", "2captcha"},
    };
    std::vector<CredentialSource> rows;
    for (size_t index = 5; index < WEB_SERVICE_COUNT; ++index) {
        const auto& names = NAMES[index - 5];
        if (env_value_non_blank(env, WEB_KEY_VARS[index]))
            rows.push_back(env_row(std::string(names[0]), WEB_KEY_VARS[index], selected));
        for (std::string_view name : names)
            if (!name.empty())
                add_entry_rows(rows, store, name, EntryRules{name, false}, selected);
    }
    return rows;
}

std::vector<CredentialSource> linear_credential_describe(const state::EnvSource& env, const AuthStore& store,
                                                         const std::optional<state::AccountAddress>& selected) {
    std::vector<CredentialSource> rows;
    if (env_value_non_blank(env, "LINEAR_API_KEY"))
        rows.push_back(env_row("linear", "LINEAR_API_KEY", selected));
    add_entry_rows(rows, store, "linear", EntryRules{"linear", true}, selected);
    return rows;
}

void codex_source_rows_install(CodexSourceRows rows) { codex_source_rows() = std::move(rows); }

std::vector<CredentialSource> credential_sources_list(const state::EnvSource& env,
                                                      const std::optional<state::AccountAddress>& selected) {
    AuthStore store = auth_load_from_env(env).value_or(AuthStore{});
    std::vector<CredentialSource> rows;
    for (const ProviderSpec& spec : PROVIDER_TABLE) {
        if (spec.name == "codex") {
            if (const CodexSourceRows& codex = codex_source_rows())
                codex(env, selected, rows);
        } else if (spec.name == "agy-cli")
            add_agy_rows(rows, env, selected);
        else if (spec.name == "claude-code")
            add_claude_rows(rows, env, selected);
        else
            add_provider_rows(rows, spec, env, store, selected);
    }
    for (CredentialSource& row : web_key_sources(env, store, selected))
        rows.push_back(std::move(row));
    for (CredentialSource& row : linear_credential_describe(env, store, selected))
        rows.push_back(std::move(row));
    return rows;
}

} // namespace quarnel::accounts
