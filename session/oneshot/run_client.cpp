#include "session/oneshot/run_client.h"

#include "accounts/catalog/models_toml.h"
#include "agent/agent_account.h"
#include "agent/settings/load_checked.h"
#include "session/run/setup/run_session.h"
#include "state/fs/dirs.h"
#include "state/settings/check/syntax.h"
#include "turn/run/switch_state.h"

namespace quarnel::session {

namespace {

std::optional<std::string> base_url_override(const Invocation& invocation, const state::EnvSource& env)
{
    // --url and QUARNEL_BASE_URL count as soon as they are given, even empty.
    if (invocation.url)
        return invocation.url;
    return env.var("QUARNEL_BASE_URL");
}

// The reference's model part: the text before the last "@".
std::string_view model_of_reference(std::string_view reference)
{
    const size_t at = reference.rfind('@');
    return at == std::string_view::npos ? reference : reference.substr(0, at);
}

} // namespace

void agent_configure_endpoint(agent::AgentState& agent, const RunTarget* target)
{
    if (!target)
        return;
    const std::string account = state::account_address_text(target->account);
    const bool had_account = !agent.account_text.empty();
    std::optional<std::string> selection = agent.model_spec;
    agent::agent_set_account(agent, account);
    // A `custom` account talks to an endpoint the person configured.
    agent.custom_endpoint = target->account.provider == "custom";
    if (!had_account && selection)
        agent.model_spec = std::move(selection);
    if (agent.on_model_change)
        agent.on_model_change(agent.model, account);
}

RunClient run_provider_client_open(const Invocation& invocation, const state::EnvSource& env,
                                   const RunTarget* target, uint8_t flag,
                                   std::shared_ptr<agent::ProviderConnection> connection)
{
    RunClient client;
    client.connection = std::move(connection);
    client.base_url = base_url_override(invocation, env);
    client.flag = flag;
    if (client.base_url && target && target->url_allowed) {
        client.provider_text = target->account.provider;
        client.alias = target->account.alias;
    }
    return client;
}

std::optional<FallbackPolicy> run_fallback_policy_build(agent::AgentState&, const state::EnvSource& env,
                                                        const state::Settings& settings, SwitchPermission permission,
                                                        bool account_label_selected, ClientFactory factory,
                                                        std::shared_ptr<agent::ProviderConnection> connection)
{
    FallbackPolicy policy;
    policy.may_switch = permission.goal || permission.task_without_provider;
    // The person who wrote a `fallback` chain asked for it in every run of theirs; a subagent
    // pinned to its provider keeps to it.
    if (policy.may_switch || permission.top_level)
        policy.chain = turn::fallback_chain_from_settings(settings);
    // A top-level run without a goal, a chain or a chosen account has nothing to fall back on.
    if (!policy.may_switch && !account_label_selected && policy.chain.empty())
        return std::nullopt;
    policy.chain_empty = policy.chain.empty();
    policy.config_dir = state::config_dir_from_env(env);
    policy.connection = std::move(connection);
    policy.factory = std::move(factory);
    // The switch's byte: 0 off, 1 ask, 2 automatic, 3 (not set) counts as automatic.
    const uint8_t mode = static_cast<uint8_t>(settings.limits_switch);
    if (mode != 0)
        policy.limit_flags = policy.may_switch || account_label_selected;
    if (mode == 0 && policy.chain_empty)
        return policy;
    policy.default_model = settings.default_model;
    policy.limits = FallbackPolicy::LimitsSwitch{static_cast<uint8_t>(mode == 3 ? 2 : mode),
                                                 settings.limits_switch_at.value_or(LIMITS_SWITCH_AT_DEFAULT)};
    return policy;
}

std::optional<std::string> run_service_tier_check(const state::Settings& settings, const state::EnvSource& env,
                                                  std::string_view model_reference, std::string_view account_text)
{
    const std::string_view model = model_of_reference(model_reference);
    for (const auto& entry : settings.model_tiers)
        if (entry.key == model)
            return std::nullopt;
    if (!settings.service_tier || settings.service_tier->empty())
        return std::nullopt;
    // A tier the catalog's row of the model does not name is never sent: the person is told, as
    // the terminal UI tells it when the settings change.
    const std::vector<accounts::CatalogAccount> catalog =
        accounts::models_catalog_read_or_empty(state::config_dir_from_env(env));
    const std::optional<state::SettingsWarning> warning =
        agent::speed_tier_catalog_check(settings, account_text, model_reference, catalog);
    if (!warning)
        return std::nullopt;
    return state::settings_format_warning(*warning, 0);
}

std::string run_account_text(const RunSession& session)
{
    if (session.target)
        return state::account_address_text(session.target->account);
    return session.agent.account_text;
}

} // namespace quarnel::session
