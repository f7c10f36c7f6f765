// session/run/connect/role_connection.cpp: connections for roles and model references.
#include "session/run/connect/role_connection.h"

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/endpoint_names.h"
#include "accounts/credentials/known_models.h"
#include "ai/effort.h"
#include "session/run/account/credential.h"
#include "session/run/account/endpoints.h"
#include "session/run/target/model_memory.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

namespace quarnel::session {

namespace {

Error role_refusal(std::string text) { return Error::invalid(std::move(text)); }

std::string role_no_default_model(const accounts::ProviderSpec& row, const state::AccountAddress& account)
{
    return "provider " + std::string(row.name) + " has no default model: /model NAME@" +
           state::account_address_text(account);
}

// The row's first flag (it takes images at all) and the model's own place in the list of models
// treated apart (those are the text-only ones; every other model counts).
bool role_special_for_row(const accounts::ProviderSpec& row, std::string_view model)
{
    return row.accepts_images && accounts::model_accepts_images(model);
}

// An antigravity model is asked for by its base name; its effort travels apart.
std::string role_model_name(const accounts::ProviderSpec& row, std::string model)
{
    if (row.name == "antigravity")
        return std::string(ai::model_split_effort_suffix(model).base);
    return model;
}

bool role_same_account(const state::AccountAddress& a, const state::AccountAddress& b)
{
    return a.provider == b.provider && a.alias == b.alias;
}

// The account's models catalog, read only for the providers whose rows it can change: devin,
// windsurf and openrouter. None for every other provider.
std::optional<std::vector<accounts::CatalogAccount>> role_catalog(const accounts::ProviderSpec& row,
                                                                  const RunEnvironment& env)
{
    if (row.name != "devin" && row.name != "windsurf" && row.name != "openrouter")
        return std::nullopt;
    return accounts::models_catalog_read_or_empty(state::config_dir_from_env(env.source()));
}

// How an openrouter model's row is chosen: a model its catalog marks as answering with decisions
// is an option picker whatever its name; otherwise the name decides.
uint8_t role_option_picker_flags(const accounts::ProviderSpec& row, const state::AccountAddress& account,
                                 std::string_view model,
                                 const std::optional<std::vector<accounts::CatalogAccount>>& catalog)
{
    if (row.name != "openrouter" || !catalog)
        return OPTION_PICKER_MODEL_CHECK;
    const std::optional<bool> decides =
        accounts::catalog_model_decides(*catalog, state::account_address_text(account), model);
    return decides == true ? accounts::OPTION_PICKER_ALWAYS : OPTION_PICKER_MODEL_CHECK;
}

Result<RoleConnection> http_role_connection(const accounts::ProviderSpec& own_row, const state::AccountAddress& account,
                                            const std::string& model, RunEnvironment& env,
                                            const std::optional<AddressOverride>& address_override,
                                            ConnectOptions options, uint8_t picker_flags,
                                            const std::optional<std::vector<accounts::CatalogAccount>>& catalog)
{
    const accounts::ProviderSpec& served = option_picker_spec_for_model(own_row, model, picker_flags);
    const bool overridden = address_override && role_same_account(address_override->account, account) &&
                            served.name == own_row.name && served.wire_family == own_row.wire_family;
    if (overridden && served.name == "gemini-interactions")
        return std::unexpected(role_refusal(std::string(state::translate_ui_text(
            "gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"))));

    std::optional<AccountCredential> credential = load_account_auth(served, account, env);
    if (!credential) {
        if (!overridden || account.alias)
            return std::unexpected(role_refusal(account_credential_or_error(served, account, env)));
        credential = AccountCredential{};
    }
    auto required = custom_provider_requirements(served, credential->base_url, credential->api);
    if (!required)
        return std::unexpected(role_refusal(std::move(required).error()));
    const accounts::ProviderSpec row = *required;
    std::string endpoint =
        overridden ? address_override->address : endpoint_for_request(row, credential->base_url, model);
    HttpConnection http =
        QUARNEL_TRY(provider_connection_build(row, account, std::move(endpoint), std::move(*credential), env));
    http.config = ai::provider::request_config_with_model(std::move(http.config), model);
    if (options.record_use) {
        note_model_in_catalog(env, account, own_row, model);
        remember_model_for_account(env, account, model);
    }
    RoleConnection role{std::move(http), model, account, std::string(own_row.name), false};
    if (overridden) {
        role.label = accounts::url_host_short_name(address_override->address);
        role.special_model = true;
    } else {
        // A catalog that says the model takes no images has the last word; unknown counts as yes.
        role.special_model = role_special_for_row(own_row, model) &&
                             (!catalog || accounts::catalog_model_takes_images(
                                              *catalog, state::account_address_text(account), model) != false);
    }
    return role;
}

// The account and row of a request, with the model it asks for: the reference's, else the one
// remembered with the account (when an environment is given), else the row's default.
struct RoleChoice {
    state::AccountAddress account;
    const accounts::ProviderSpec* row = nullptr;
    std::string model;
};

Result<RoleChoice> role_choice(const state::ModelRef& reference, const state::AccountAddress& default_account,
                               RunEnvironment* env)
{
    RoleChoice choice;
    choice.account = reference.account ? *reference.account : default_account;
    choice.row = QUARNEL_TRY(provider_spec_lookup(choice.account.provider));
    std::optional<std::string> model = reference.model;
    if (!model && env)
        model = account_remembered_model(*env, choice.account);
    if (!model && !choice.row->default_model.empty())
        model = std::string(choice.row->default_model);
    if (!model)
        return std::unexpected(role_refusal(role_no_default_model(*choice.row, choice.account)));
    choice.model = role_model_name(*choice.row, std::move(*model));
    return choice;
}

Result<TextConnection> role_text_connection_of(Result<RoleConnection> built)
{
    if (!built)
        return std::unexpected(std::move(built).error());
    TextConnection text;
    text.model = built->model;
    text.account_label = state::account_address_text(built->account);
    auto connection =
        std::make_unique<agent::ProviderConnection>(provider_connection_from(std::move(built->connection)));
    // Wired as the session's own connection is: without a capability record a side request
    // cannot map the role's effort, and sends none.
    if (built->config_dir) {
        if (Result<const accounts::ProviderSpec*> row = provider_spec_lookup(built->account.provider)) {
            const RunTarget target{built->account, built->model, *row, true, false};
            run_connection_wiring_init(*connection, target, built->config_dir);
        }
    }
    text.handle = std::make_unique<agent::OwnedSessionProvider>(std::move(connection));
    return text;
}

// A reference text with the default account filled in where it names none.
Result<state::ModelRef> role_reference_of(std::string_view reference, std::string_view default_account)
{
    auto [account, model] = QUARNEL_TRY(model_ref_with_default_account(reference, default_account));
    return state::ModelRef{std::move(model), std::move(account)};
}

// Claude Code's own models are known from its sessions; a model outside that list (and outside
// the ones every account has) is noted in the account's catalog so pickers offer it next time.
void claude_model_record(RunEnvironment& env, const state::AccountAddress& account, const std::string& model)
{
    remember_model_for_account(env, account, model);
    const std::string label = state::account_address_text(account);
    const accounts::KnownModels known = accounts::account_known_models(env.source(), label);
    if (known.pending)
        return;
    for (const accounts::KnownModel& entry : known.models)
        if (entry.name == model)
            return;
    for (std::string_view everyone : {"claude-fable-5-1", "claude-fable-5-2", "claude-haiku-4-5", "claude-sonnet-5-5"})
        if (model == everyone)
            return;
    if (const std::optional<std::filesystem::path> dir = state::config_dir_from_env(env.source()))
        (void)catalog_note_model(*dir, label, model); // best effort, as every remembering
}

Result<RoleConnection> role_connection_build(const state::ModelRef& reference,
                                             const state::AccountAddress& default_account, RunEnvironment& env,
                                             const std::optional<AddressOverride>& address_override,
                                             ConnectOptions options)
{
    RoleChoice choice = QUARNEL_TRY(role_choice(reference, default_account, &env));
    const accounts::ProviderSpec& row = *choice.row;
    const std::optional<std::vector<accounts::CatalogAccount>> catalog = role_catalog(row, env);
    const uint8_t picker_flags = role_option_picker_flags(row, choice.account, choice.model, catalog);
    if (const accounts::ProviderSpec& picker = option_picker_spec_for_model(row, choice.model, picker_flags);
        !options.role_use && picker.wire_family == accounts::WIRE_OPTION_PICKER)
        return std::unexpected(role_refusal(option_picker_refusal(choice.model, picker.name)));

    if (row.name == "agy-cli") {
        if (options.role_use)
            return std::unexpected(role_refusal(std::string(state::translate_ui_text(TEXT_AGY_NOT_A_ROLE))));
        RunTarget target{choice.account, choice.model, &row, true, false};
        RunConnection connection = QUARNEL_TRY(agy_connection_build(env, target));
        if (options.record_use) {
            note_model_in_catalog(env, choice.account, row, choice.model);
            remember_model_for_account(env, choice.account, choice.model);
        }
        return RoleConnection{std::move(connection), choice.model, choice.account, "agy-cli", false};
    }

    if (row.name == "claude-code") {
        if (std::optional<std::string> why = accounts::claude_account_describe(env.source(), choice.account))
            return std::unexpected(role_refusal(std::move(*why)));
        if (options.record_use)
            claude_model_record(env, choice.account, choice.model);
        ClaudeBridgeConnection bridge{
            accounts::claude_code_backend_for_account(env.source(), choice.model, choice.account)};
        return RoleConnection{std::move(bridge), choice.model, choice.account, "claude-code",
                              role_special_for_row(row, choice.model)};
    }

    return http_role_connection(row, choice.account, choice.model, env, address_override, options, picker_flags,
                                catalog);
}

} // namespace

Result<RoleConnection> account_connection_build(const state::ModelRef& reference,
                                                const state::AccountAddress& default_account, RunEnvironment& env,
                                                const std::optional<AddressOverride>& address_override,
                                                ConnectOptions options)
{
    Result<RoleConnection> built = role_connection_build(reference, default_account, env, address_override, options);
    if (built)
        built->config_dir = state::config_dir_from_env(env.source());
    return built;
}

Result<std::pair<state::AccountAddress, std::optional<std::string>>>
model_ref_with_default_account(std::string_view reference, std::string_view default_account)
{
    state::ModelRef parsed = QUARNEL_TRY(state::model_ref_parse(reference));
    if (!parsed.account)
        parsed.account = QUARNEL_TRY(state::account_address_parse(default_account));
    return std::pair{std::move(*parsed.account), std::move(parsed.model)};
}

ConnectCallback run_client_connect(std::shared_ptr<const state::EnvSource> env,
                                   std::optional<AddressOverride> address_override, bool record_use)
{
    return [env = std::move(env), address_override = std::move(address_override),
            record_use](const state::ModelRef& reference, const state::AccountAddress& default_account) {
        RunEnvironment fresh(env);
        return account_connection_build(reference, default_account, fresh, address_override,
                                        ConnectOptions{record_use, !record_use});
    };
}

ConnectCallback recorded_connect(agent::RecordedAnswers answers)
{
    return [answers = std::move(answers)](const state::ModelRef& reference,
                                          const state::AccountAddress& default_account) -> Result<RoleConnection> {
        RoleChoice choice = QUARNEL_TRY(role_choice(reference, default_account, nullptr));
        agent::RecordedAnswers shared = answers;
        shared.dialect = static_cast<ai::WireDialect>(choice.row->wire_family);
        const bool special = role_special_for_row(*choice.row, choice.model);
        return RoleConnection{std::move(shared), choice.model, choice.account, std::string(choice.row->name), special};
    };
}

TextConnect text_connect(std::shared_ptr<const state::EnvSource> env, std::optional<AddressOverride> address_override)
{
    return [env = std::move(env), address_override = std::move(address_override)](
               std::string_view reference, std::string_view default_account) -> Result<TextConnection> {
        const state::ModelRef ref = QUARNEL_TRY(role_reference_of(reference, default_account));
        RunEnvironment fresh(env);
        return role_text_connection_of(
            account_connection_build(ref, *ref.account, fresh, address_override, ConnectOptions{}));
    };
}

TextConnect text_connect_via(ConnectCallback connect)
{
    return [connect = std::move(connect)](std::string_view reference,
                                          std::string_view default_account) -> Result<TextConnection> {
        const state::ModelRef ref = QUARNEL_TRY(role_reference_of(reference, default_account));
        return role_text_connection_of(connect(ref, *ref.account));
    };
}

} // namespace quarnel::session
