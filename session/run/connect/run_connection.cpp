// session/run/connect/run_connection.cpp: a run target's connection.
#include "session/run/connect/run_connection.h"

#include "state/fs/dirs.h"
#include "accounts/agy/registry.h"

#include "session/run/connect/claude_bridge_service.h"

#include "session/launch_steps.h"
#include "session/run/account/endpoints.h"
#include "state/lang/lang.h"
#include "accounts/agy/accounts.h"
#include "accounts/catalog/builtin/catalog_adapter.h"
#include "accounts/capability/store_reader.h"
#include "accounts/catalog/refresh/catalog_scope.h"
#include "ai/capability/binding.h"
#include "ai/capability/lookup.h"
#include "ai/h2/open.h"
#include "ai/provider/request_config.h"
#include "agent/agy/session.h"
#include "platform/env.h"
#include "platform/file.h"
#include "tools/run_id.h"

namespace quarnel::session {

namespace {

// Turns a run's resolved target into the connection the agent loop holds, in three stages. First
// the target is checked and its kind of connection chosen by provider name: the claude bridge, the
// agy delegate or HTTP. Next provider_connection_from moves that result into the agent's own
// types. Last, run_connection_wiring_init fills in the capability wiring, which works on the
// converted connection and so has to come after it. A refusal in the first stage is returned as an
// Error before anything is converted.
Error run_refusal(std::string text) { return Error::invalid(std::move(text)); }

Error run_no_model() { return run_refusal(no_model_error()); }

} // namespace

std::optional<std::string> run_custom_address(const Invocation& invocation, const RunEnvironment& env)
{
    // The test is on presence, not on the text, so an empty --url still hides QUARNEL_BASE_URL.
    if (invocation.url)
        return invocation.url;
    return env.get("QUARNEL_BASE_URL");
}

Result<RunConnection> require_run_model(const Invocation& invocation, const RunTarget& target, RunEnvironment& env)
{
    // agy-cli is settled before the custom address is read, so a QUARNEL_BASE_URL set for other
    // providers does not refuse an agy run.
    if (target.provider->name == "agy-cli") {
        if (!target.model)
            return std::unexpected(run_no_model());
        return agy_connection_build(env, target);
    }
    std::optional<std::string> custom = run_custom_address(invocation, env);
    // Without this stop, a key merely found in the environment would be used with whatever address
    // --url or QUARNEL_BASE_URL holds.
    if (custom && !target.url_allowed)
        return std::unexpected(run_refusal(
            "a custom address (--url or QUARNEL_BASE_URL) is used only with an account named outright, and none "
            "was: `" +
            state::account_address_text(target.account) +
            "` was picked by the key in the environment. Name the provider: --provider NAME, or --model MODEL@NAME"));
    return run_connection_for_target(target, env, custom);
}

// Handles the two providers run as programs first, without looking at the custom address, then
// builds the HTTP kind step by step: credential, provider row, model, endpoint, connection.
// RunSwitchConnector::connect calls it directly, so it cannot count on the checks of
// require_run_model having run.
Result<RunConnection> run_connection_for_target(const RunTarget& target, RunEnvironment& env,
                                                const std::optional<std::string>& custom_address)
{
    const accounts::ProviderSpec& target_row = *target.provider;
    if (target_row.name == "claude-code") {
        if (!target.model)
            return std::unexpected(run_no_model());
        // A value here is the reason the account cannot be used, and it becomes the refusal text;
        // no value means go on.
        if (std::optional<std::string> why = accounts::claude_account_describe(env.source(), target.account))
            return std::unexpected(run_refusal(std::move(*why)));
        return ClaudeBridgeConnection{
            accounts::claude_code_backend_for_account(env.source(), *target.model, target.account)};
    }
    if (target_row.name == "agy-cli") {
        if (!target.model)
            return std::unexpected(run_no_model());
        return agy_connection_build(env, target);
    }
    if (target_row.name == "gemini-interactions" && custom_address)
        return std::unexpected(run_refusal(std::string(state::translate_ui_text(
            "gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"))));

    std::optional<AccountCredential> credential = load_account_auth(target_row, target.account, env);
    if (!credential) {
        // A custom server may need no key; an account given by name must have one.
        if (!custom_address || target.account.alias)
            return std::unexpected(run_refusal(account_credential_or_error(target_row, target.account, env)));
        // An empty credential stands in for the missing one, because the steps below read its
        // base_url and api and then hand it on.
        credential = AccountCredential{};
    }
    // Needs the credential first, since a custom provider's base address and API come from it. The
    // row it returns replaces target_row in everything that follows.
    auto required = custom_provider_requirements(target_row, credential->base_url, credential->api);
    if (!required)
        return std::unexpected(run_refusal(std::move(required).error()));
    const accounts::ProviderSpec row = *required;
    if (!target.model)
        return std::unexpected(run_no_model());
    const std::string& model = *target.model;
    // Checked before the endpoint is chosen, so a model that cannot hold a session is refused with
    // no connection built.
    if (option_picker_spec_for_model(row, model, OPTION_PICKER_MODEL_CHECK).wire_family == accounts::WIRE_OPTION_PICKER)
        return std::unexpected(run_refusal(option_picker_refusal(model, row.name)));

    // The custom address wins over the account's own endpoint. The credential's base_url has to be
    // read here, because the next statement moves the credential away.
    std::string endpoint = custom_address ? *custom_address : endpoint_for_request(row, credential->base_url, model);
    HttpConnection http =
        QUARNEL_TRY(provider_connection_build(row, target.account, std::move(endpoint), std::move(*credential), env));
    // The model goes in last: provider_connection_build is not given it, so the finished
    // configuration is moved out, completed with the model and put back.
    http.config = ai::provider::request_config_with_model(std::move(http.config), model);
    return http;
}

// Does not read the model, and the settings have no place for it; the callers above refuse a
// target without one before coming here.
Result<RunConnection> agy_connection_build(RunEnvironment& env, const RunTarget& target)
{
    // The plain account is the person's own agy with its own home; a named one is a slot of the
    // agy-cli accounts registry, and agy runs with every home-like variable inside the slot.
    AgyDelegateConnection agy;
    agy.settings.program = accounts::agy_find_executable(env.source());
    agy.settings.path = env.source().var("PATH");
    agy.settings.label = state::account_address_text(target.account);
    // Without an alias, slot_home, env_changes and sign_in_remedy stay empty, and
    // provider_connection_from then leaves the sign-in hint unset.
    if (target.account.alias) {
        const std::optional<accounts::AgySlot> slot = accounts::agy_accounts_find(env.source(), target.account);
        if (!slot)
            return std::unexpected(run_refusal(accounts::agy_no_slot_message(target.account)));
        agy.settings.slot_home = slot->home.string();
        agy.settings.env_changes = agy_slot_env_merge(accounts::agy_slot_environment(slot->home));
        agy.settings.sign_in_remedy = "quarnel login " + agy.settings.label;
    }
    agy.settings.working_dir = context_working_dir(env);
    // The whole label is compared, so an entry "agy-cli" marks the plain account and not
    // "agy-cli/work".
    if (auto marked = env.source().var("QUARNEL_AGY_SIGNED_OUT"))
        agy.signed_out = signed_out_list_has(agy.settings.label, *marked);
    return RunConnection{std::move(agy)};
}

std::string option_picker_refusal(std::string_view model, std::string_view provider)
{
    return std::string(model) +
           " answers by choosing between options, not with text: a session cannot be run with it. Its place is as a "
           "checker: /permissions checker " +
           std::string(model) + "@" + std::string(provider);
}

// Walks the list line by line without copying. With label "b" and list "a\r\nb", the first pass
// cuts "a\r" to "a", finds no match and drops three characters; the second finds no newline, takes
// "b" as the last line and returns true. An empty list counts as one empty line, so it matches
// only an empty label.
bool signed_out_list_has(std::string_view label, std::string_view list)
{
    for (;;) {
        const size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line == label)
            return true;
        if (end == std::string_view::npos)
            return false;
        // A newline was found at end, so end + 1 is at most the list's length; a list ending in a
        // newline gives one last empty line.
        list.remove_prefix(end + 1);
    }
}

// A variable with an empty value is still set; only a missing value means removal. A name found in
// both parts is kept twice, with its removal after its setting.
std::vector<std::pair<std::string, std::optional<std::string>>> agy_slot_env_merge(const accounts::AgySlotEnv& slot)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> merged;
    merged.reserve(slot.set.size() + slot.removed.size());
    for (const auto& [name, value] : slot.set)
        merged.emplace_back(name, value);
    for (const std::string& name : slot.removed)
        merged.emplace_back(name, std::nullopt);
    return merged;
}

namespace {

// The flags, the built-in tables and the identity of a connection, named as the catalog names
// the account's connection, so both find one identity in connections.bin and one capability
// record in the capability cache.
std::shared_ptr<ai::capability::CapabilityRecordLookup> wiring_identity_init(
    agent::WiringState& wiring, ai::capability::CredentialMode mode, std::string endpoint, const RunTarget& target,
    const std::optional<std::filesystem::path>& config_dir)
{
    // Reads connection_key here and kind below, so the caller must have set both before this call.
    const ai::capability::ConnectionAuth auth = accounts::catalog_connection_auth(wiring.connection_key, mode);
    wiring.flag_first = static_cast<uint8_t>(auth);
    wiring.flag_second = static_cast<uint8_t>(mode);
    ai::capability::CapabilityScope probe;
    probe.provider = wiring.connection_key;
    probe.protocol = static_cast<ai::capability::ConnectionProtocol>(wiring.kind);
    probe.auth = auth;
    probe.credential_mode = mode;
    wiring.documented = accounts::catalog_builtin_covers(probe);
    // Under no configuration directory the flags and the built-in table answer are still set; the
    // null result tells the caller there is no lookup to attach.
    if (!config_dir)
        return nullptr;
    wiring.identity_store = agent::IdentityStoreLocation{*config_dir, wiring.connection_key, std::move(endpoint),
                                                         state::account_address_text(target.account)};
    // One lookup of the cache file: the connection's binding holds it, the turn wiring asks it.
    auto lookup = std::make_shared<ai::capability::CapabilityRecordLookup>(config_dir->string(),
                                                                         accounts::capability_store_reader());
    wiring.source = agent::capability_cache_source(lookup);
    return lookup;
}

} // namespace

// A connection that is neither claude nor HTTP, such as agy or recorded answers, passes through
// unchanged.
void run_connection_wiring_init(agent::ProviderConnection& connection, const RunTarget& target,
                                const std::optional<std::filesystem::path>& config_dir)
{
    // The claude child serves its account's subscription: it is signed in, and it has no address
    // of its own beyond the account.
    if (auto* claude = std::get_if<agent::ClaudeCode>(&connection.kind)) {
        agent::WiringState& wiring = claude->wiring;
        // A key already present means the wiring was done before, and a second call leaves it as
        // it is.
        if (!wiring.connection_key.empty())
            return;
        wiring.connection_key = std::string(target.provider->name);
        wiring.kind = agent::WiringKind::ClaudeCode;
        // The returned lookup can be dropped, because wiring.source has already been made from it.
        wiring_identity_init(wiring, ai::capability::CredentialMode::Account, {}, target, config_dir);
        return;
    }
    auto* http = std::get_if<agent::HttpProvider>(&connection.kind);
    if (!http)
        return;
    agent::capability_wiring_kind_init(*http, target.provider->name);
    if (!http->wiring)
        return;
    // The two flags name the connection's authentication and credential as the catalog's scopes
    // do, so the built-in tables know the connection when it is a documented provider's.
    using ai::capability::CredentialMode;
    CredentialMode mode = CredentialMode::Keyless;
    // Sign-in tokens map to Account, the same mode the claude child gets above. Keyless is the
    // starting value, so a kind outside these cases would count as having no credential.
    switch (ai::provider::request_config_credential_kind(http->config)) {
    case ai::provider::CredentialKind::None: mode = CredentialMode::Keyless; break;
    case ai::provider::CredentialKind::ApiKey: mode = CredentialMode::ApiKey; break;
    case ai::provider::CredentialKind::SignInToken: mode = CredentialMode::Account; break;
    }
    // The address written as the catalog writes a provider's endpoint, so a connection to it
    // keys the same entry of connections.bin.
    const ai::http::HttpUrl& origin = http->config.client.origin;
    // The path is part of the identity, so two endpoints on one host with different paths are kept
    // apart.
    auto lookup = wiring_identity_init(*http->wiring, mode, ai::h2::h2_origin_text(origin) + origin.path, target,
                                       config_dir);
    // A configuration whose capability state is NotSetUp gets no lookup of its own, though the
    // wiring's source has been set either way.
    if (lookup && http->config.capability.state != ai::capability::CapabilityState::NotSetUp)
        http->config.capability.lookup = std::move(lookup);
}

// The visitor has one overload for each alternative of RunConnection, so a new alternative does
// not compile until its conversion is written here.
agent::ProviderConnection provider_connection_from(RunConnection connection)
{
    struct Into {
        agent::ProviderConnection operator()(HttpConnection&& http) const
        {
            agent::HttpProvider provider;
            // The conversation's id travels in the header the configuration names for it.
            if (http.config.session_header)
                provider.thread_header = std::string(*http.config.session_header);
            provider.config = std::move(http.config);
            return {std::move(provider)};
        }
        agent::ProviderConnection operator()(ClaudeBridgeConnection&& claude) const
        {
            agent::ClaudeCode code;
            code.bridge = claude_bridge_make(claude.settings);
            return {std::move(code)};
        }
        agent::ProviderConnection operator()(AgyDelegateConnection&& agy) const
        {
            agent::agy::AgyConnectionSetup setup;
            // A program that was not found is not refused here; it travels on as an empty path.
            setup.program = agy.settings.program.value_or("");
            setup.working_dir = agy.settings.working_dir;
            setup.label = agy.settings.label;
            setup.env_overrides = agy.settings.env_changes;
            if (!agy.settings.sign_in_remedy.empty())
                setup.sign_in_hint = agy.settings.sign_in_remedy;
            setup.signed_out = agy.signed_out;
            setup.getenv = [](std::string_view name) { return platform::env_var(name); };
            setup.run_name = [](std::string_view job) {
                // Set once, when the first name is asked for, and shared by every agy connection
                // of the process. Names therefore keep one prefix while the process lives: with
                // run id "r" and start 1700, job "turn" is passed on as "r.1700/turn".
                static const int64_t started_ns = platform::wall_clock_ns();
                return tools::run_scoped_name(tools::run_id_init() + "." + std::to_string(started_ns) + "/" +
                                              std::string(job));
            };
            agent::AgyCli cli;
            cli.delegate = agent::agy::agy_delegate_new(std::move(setup));
            return {std::move(cli)};
        }
        agent::ProviderConnection operator()(agent::RecordedAnswers&& answers) const { return {std::move(answers)}; }
    };
    return std::visit(Into{}, std::move(connection));
}

} // namespace quarnel::session
