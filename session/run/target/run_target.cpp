// session/run/target/run_target.cpp: choosing a run's account, provider row and model.
#include "session/run/target/run_target.h"

#include "accounts/catalog/lookups.h"
#include "accounts/claude/home.h"
#include "accounts/credentials/env_getter.h"
#include "accounts/credentials/local_sign_ins.h"
#include "session/run/account/credential.h"
#include "session/run/run_environment.h"
#include "session/run/target/composite_target.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::session {
namespace {

// Settles which account, provider row and model a run uses. References from the options, agent
// type, environment and settings are parsed first, then an account is chosen by falling through
// ever weaker sources, and its provider name is turned into a table row. The model comes last,
// because only references that fit the chosen account may supply it. The credential checks serve
// both the choice of a settings default and the decision whether a custom address may be used.
// Stored accounts are read from the environment's cached auth.json store, and a missing store
// counts as having no entries.
Error target_error(std::string_view english_template, std::initializer_list<std::string_view> values) {
    return Error::invalid(state::translate_filled(english_template, values));
}

bool ref_is_empty(const state::ModelRef& ref) { return !ref.model && !ref.account; }

bool model_ref_text_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// One variable with a non-blank value is enough; a variable set to white space counts as unset.
bool row_key_in_env(const accounts::ProviderSpec& row, const RunEnvironment& env) {
    for (std::string_view name : row.key_vars)
        if (!name.empty() && accounts::env_value_non_blank(env.source(), name))
            return true;
    return false;
}

bool auth_entry_matches(const RunEnvironment& env, const state::AccountAddress& account) {
    std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
    if (!store)
        return false;
    return std::ranges::any_of(store->entries, [&](const accounts::AuthEntry& entry) {
        return state::provider_ref_matches(account, entry.key);
    });
}

// A custom address the person gave for the run: --url (even empty), else QUARNEL_BASE_URL.
bool custom_url_given(const Invocation& invocation, const RunEnvironment& env) {
    // Presence alone counts, not content: an empty --url still makes this true.
    return invocation.url.has_value() || env.get("QUARNEL_BASE_URL").has_value();
}

// The weaker fallbacks fill in the account alone, which leaves `url_decided` false and makes
// run_target_resolve work out `url_allowed`. Choices from a reference set all four fields
// themselves.
struct ChosenAccount {
    state::AccountAddress account;
    bool explicit_ = false;
    bool url_allowed = false;
    bool url_decided = false; // false: decided from the account once it is known
};

std::optional<ChosenAccount> stored_use_account(const RunEnvironment& env) {
    std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
    if (!store)
        return std::nullopt;
    std::optional<state::AccountAddress> use = accounts::auth_use_address(*store);
    // A stored choice whose provider has no canonical name is passed over, so the choice goes on
    // to the next fallback instead of failing the run.
    if (!use || !accounts::provider_canonical_name(use->provider))
        return std::nullopt;
    return ChosenAccount{*use};
}

ChosenAccount choose_account(const RunModelRefs& refs, const Invocation& invocation, const RunEnvironment& env) {
    // An account named by one of these three is taken without a credential check, so a missing key
    // does not silently switch the run to another account.
    for (const state::ModelRef* ref : {&refs.options, &refs.agent, &refs.environment})
        if (ref->account)
            return {*ref->account, true, true, true};
    // The settings default is weaker: without a credential it is skipped, except in a replay. It
    // allows a custom address but is not marked explicit.
    if (refs.settings_default.account &&
        (invocation.replay || account_has_credential(*refs.settings_default.account, env)))
        return {*refs.settings_default.account, false, true, true};
    if (const accounts::ProviderSpec* row = first_env_key_provider(env))
        return {provider_env_address(*row)};
    if (std::optional<ChosenAccount> use = stored_use_account(env))
        return *use;
    if (std::optional<state::AccountAddress> stored = first_stored_account(env))
        return {*stored};
    if (accounts::claude_program_locate(env.source()))
        return {QUARNEL_MUST(state::provider_ref_parse(claude_code_spec().name))};
    // The last resort, reached when no reference, key, stored account or Claude program was found.
    // It means the choice always yields an account.
    return {QUARNEL_MUST(state::provider_ref_parse("deepseek"))};
}

std::optional<std::string> choose_model(const RunModelRefs& refs, const state::AccountAddress& account,
                                        const accounts::ProviderSpec& row, const RunEnvironment& env) {
    // A reference supplies its model only if it names no account or exactly the chosen one. With
    // `--provider deepseek` and QUARNEL_MODEL set to `m@codex`, the account is deepseek, so `m` is
    // skipped and the settings default is tried next.
    for (const state::ModelRef* ref : {&refs.options, &refs.agent, &refs.environment, &refs.settings_default})
        if (ref->model && (!ref->account || *ref->account == account))
            return ref->model;
    // The row's default comes before the remembered model, so the remembered one matters only for
    // rows that have no default.
    if (!row.default_model.empty())
        return std::string(row.default_model);
    if (std::optional<std::string> remembered = account_remembered_model(env, account))
        return remembered;
    // This fixed model is given only when an OAuth sign-in is found for the account; any other
    // credential leaves the model unset.
    if (row.sign_in == accounts::SignInKind::ChatGptDevice && account.alias != "env" &&
        std::holds_alternative<accounts::OAuthCredential>(stored_authorization_lookup(env, account)))
        return std::string("gpt-6-zider");
    return std::nullopt;
}

} // namespace

Result<const accounts::ProviderSpec*> provider_spec_lookup(std::string_view name) {
    // Only the lookup uses the replaced name; the error below still shows the name as it was
    // given.
    const std::string_view key = name == "clef" ? std::string_view("cloudflare") : name;
    if (const accounts::ProviderSpec* row = accounts::provider_find(key))
        return row;
    return std::unexpected(target_error("unknown provider `{}`: available are {}", {name, provider_names_joined()}));
}

std::string provider_names_joined() {
    std::string names;
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE) {
        if (!names.empty())
            names += ", ";
        names += row.name;
    }
    return names;
}

state::AccountAddress provider_env_address(const accounts::ProviderSpec& row) {
    return QUARNEL_MUST(state::account_address_parse(std::string(row.name) + "/env"));
}

const accounts::ProviderSpec& claude_code_spec() { return *accounts::provider_claude_code_row(); }

state::ModelRef model_ref_legacy_cursor_check(std::string_view text, state::ModelRef ref, const RunEnvironment& env) {
    // The old account name is looked for in the written text, after the last `@`. Text without an
    // `@` leaves the reference unchanged.
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos || !ref.account || !ref.model)
        return ref;
    Result<state::AccountAddressParts> written = state::account_address_validate(text.substr(at + 1));
    if (!written || written->provider != "cursor-cli")
        return ref;
    const std::vector<accounts::CatalogAccount> catalog =
        accounts::models_catalog_read_or_empty(state::config_dir_from_env(env.source()));
    std::span<const std::string> models = accounts::catalog_account_models(catalog, state::account_address_text(*ref.account));
    // Only the model is dropped. The account stays, so choose_model goes on to the other sources
    // and then the row's default.
    if (std::ranges::find(models, *ref.model) == models.end())
        ref.model.reset();
    return ref;
}

// Each source is parsed even when a stronger one will win, so a malformed QUARNEL_MODEL stops the
// run although --model is valid.
Result<RunModelRefs> run_model_refs_collect(const Invocation& invocation, const std::optional<RunAgentModel>& agent,
                                            const state::ModelRef& settings_default, const RunEnvironment& env) {
    RunModelRefs refs;
    if (agent && !agent->model.empty()) {
        Result<state::ModelRef> parsed = state::model_ref_parse(agent->model);
        if (!parsed)
            return std::unexpected(
                target_error("subagent type `{}`, model: {}", {agent->type, parsed.error().message()}));
        refs.agent = std::move(*parsed);
    }
    if (std::optional<std::string> text = env.get("QUARNEL_MODEL"); text && !model_ref_text_blank(*text)) {
        Result<state::ModelRef> parsed = state::model_ref_parse(*text);
        if (!parsed)
            return std::unexpected(Error::invalid("QUARNEL_MODEL: " + parsed.error().message()));
        refs.environment = model_ref_legacy_cursor_check(*text, std::move(*parsed), env);
    }
    if (invocation.model) {
        Result<state::ModelRef> parsed = state::model_ref_parse(*invocation.model);
        if (!parsed)
            return std::unexpected(Error::invalid("--model: " + parsed.error().message()));
        refs.options = std::move(*parsed);
    }
    if (invocation.provider) {
        Result<state::AccountAddress> provider = state::account_address_parse(*invocation.provider);
        if (!provider)
            return std::unexpected(Error::invalid("--provider: " + provider.error().message()));
        // --provider fills the gap when --model named no account. Naming the same account in both
        // is accepted; two different ones are an error, not a matter of priority.
        if (!refs.options.account)
            refs.options.account = std::move(*provider);
        else if (*refs.options.account != *provider)
            return std::unexpected(
                target_error("--provider {} and --model …@{} name different accounts: keep one of them",
                             {state::account_address_text(*provider), state::account_address_text(*refs.options.account)}));
    }
    // Only the --model text is passed. When it is absent the empty text holds no `@`, and a
    // reference built from --provider alone comes back as it was.
    refs.options = model_ref_legacy_cursor_check(invocation.model.value_or(""), std::move(refs.options), env);
    refs.settings_default = settings_default;

    struct Source {
        state::ModelRef* ref;
        std::string_view prefix;
    };
    // Only the strongest source that names anything is considered, and the loop then ends. With
    // --provider alone, a plain model from the agent type is therefore not rewritten. The settings
    // default is not in this list.
    for (Source source : std::array<Source, 3>{{{&refs.options, "--model: "},
                                                {&refs.agent, ""},
                                                {&refs.environment, "QUARNEL_MODEL: "}}}) {
        if (ref_is_empty(*source.ref))
            continue;
        if (source.ref->model && !source.ref->account)
            if (Result<void> done = composite_target_resolve(*source.ref, env); !done)
                return std::unexpected(Error::invalid(std::string(source.prefix) + done.error().message()));
        break;
    }
    return refs;
}

Result<RunTarget> run_target_resolve(const Invocation& invocation, const std::optional<RunAgentModel>& agent,
                                     const state::ModelRef& settings_default, const RunEnvironment& env) {
    const RunModelRefs refs = QUARNEL_TRY(run_model_refs_collect(invocation, agent, settings_default, env));
    ChosenAccount chosen = choose_account(refs, invocation, env);
    if (!chosen.url_decided) {
        const std::string_view provider = chosen.account.provider;
        // For most accounts a custom address is allowed only if no credential is at hand. A
        // deepseek account chosen through its key in the environment has one, so QUARNEL_BASE_URL
        // gives false. claude-code and antigravity are handled apart because
        // account_has_credential answers true for them without looking, which would refuse the
        // address every time.
        if (!custom_url_given(invocation, env))
            chosen.url_allowed = false;
        else if (provider == "claude-code" || provider == "antigravity")
            chosen.url_allowed = true;
        else
            chosen.url_allowed = !account_has_credential(chosen.account, env);
    }
    const accounts::ProviderSpec* row = QUARNEL_TRY(provider_spec_lookup(chosen.account.provider));

    RunTarget target;
    target.model = choose_model(refs, chosen.account, *row, env);
    // The effort word is cut off whichever source gave the model, so the target carries the base
    // name.
    if (target.model && row->name == "antigravity")
        target.model = std::string(state::model_split_effort_suffix(*target.model).base);
    // The account is moved out only now, because the address decision, the row lookup and
    // choose_model above all read it.
    target.account = std::move(chosen.account);
    target.provider = row;
    target.explicit_ = chosen.explicit_;
    target.url_allowed = chosen.url_allowed;
    return target;
}

bool account_has_credential(const state::AccountAddress& account, const RunEnvironment& env) {
    const std::string_view provider = account.provider;
    // These providers are not checked here; true means only that this code does not rule them out.
    if (provider == "claude-code" || provider == "antigravity" || provider == "agy-cli")
        return true;
    if (provider == "codex")
        return !std::holds_alternative<std::monostate>(stored_authorization_lookup(env, account));
    Result<const accounts::ProviderSpec*> row = provider_spec_lookup(provider);
    // An unknown provider counts as having a credential, so a settings default naming one is kept
    // and run_target_resolve then reports the unknown name instead of quietly using another
    // account.
    if (!row)
        return true;
    // Without an alias any source will do: the environment, the muse sign-in or auth.json. With
    // the alias `env` only the environment counts, and with any other alias only auth.json does.
    if (!account.alias) {
        if (row_key_in_env(**row, env))
            return true;
        if ((*row)->name == "muse" && accounts::muse_auth_load(env.source()))
            return true;
        return auth_entry_matches(env, account);
    }
    if (*account.alias == "env")
        return row_key_in_env(**row, env);
    return auth_entry_matches(env, account);
}

const accounts::ProviderSpec* first_env_key_provider(const RunEnvironment& env) { return env.first_env_key_provider(); }

std::optional<state::AccountAddress> first_stored_account(const RunEnvironment& env) {
    std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
    if (!store)
        return std::nullopt;
    // Table order decides, not the order of entries in auth.json, so reordering the provider table
    // changes which account is picked.
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE) {
        if (row.name == "gemini-interactions")
            continue;
        // Entries under `clef` are looked for right after those under `cloudflare`. The other rows
        // get an empty second name, which is skipped.
        for (std::string_view name : {row.name, row.name == "cloudflare" ? std::string_view("clef") : std::string_view()}) {
            if (name.empty())
                continue;
            Result<std::vector<state::AccountAddress>> found = accounts::auth_find_entries(*store, name);
            // A lookup that fails is treated like one that finds nothing, and the search moves on.
            if (found && !found->empty())
                return found->front();
        }
    }
    return std::nullopt;
}

std::optional<std::string> account_remembered_model(const RunEnvironment& env, const state::AccountAddress& account) {
    if (account.alias == "env")
        return std::nullopt;
    std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
    if (!store)
        return std::nullopt;
    // The first matching entry settles the answer: if its list is empty the result is none, even
    // when a later entry also matches and has models.
    for (const accounts::AuthEntry& entry : store->entries)
        if (state::provider_ref_matches(account, entry.key))
            return entry.models.empty() ? std::nullopt : std::optional<std::string>(entry.models.front());
    return std::nullopt;
}

} // namespace quarnel::session
