// session/run/connect/switch_connector.cpp: connections for another account or model under the
// run's rules.
#include "session/run/connect/switch_connector.h"

#include "state/fs/dirs.h"
#include "accounts/usage/pools.h"
#include "session/run/connect/run_connection.h"
#include "session/run/target/composite_target.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// Opens agent connections for an account and model under the run's rules on custom addresses.
// run_target_connect chains the steps: refusals first, then conversion, then wiring. For a switch,
// resolve turns the request into an account text and a model, and connect parses that text and
// opens the connection. The account the run started with keeps its right to the custom address,
// while any other account is opened at its own endpoint. SessionSwitchConnector keeps the
// invocation and started account for the session and builds a short-lived RunSwitchConnector for
// each call.
Result<agent::ProviderConnection> run_target_connect(const Invocation& invocation, const RunTarget& target,
                                                     RunEnvironment& env)
{
    Result<RunConnection> opened = require_run_model(invocation, target, env);
    if (!opened)
        return std::unexpected(opened.error());
    agent::ProviderConnection connection = provider_connection_from(std::move(*opened));
    run_connection_wiring_init(connection, target, state::config_dir_from_env(env.source()));
    return connection;
}

RunSwitchConnector::RunSwitchConnector(const Invocation& invocation, RunEnvironment& env,
                                       std::optional<StartedAccount> started)
    : m_invocation(invocation), m_env(env), m_started(std::move(started))
{
}

// The second argument is unused, as the provider is taken from the parsed account text. A failure
// comes back as a message beside an empty connection.
turn::SwitchConnector::Opened RunSwitchConnector::connect(std::string_view account, std::string_view,
                                                          std::string_view model)
{
    Result<state::AccountAddress> address = state::account_address_parse(account);
    if (!address)
        return {std::nullopt, address.error().message()};
    Result<const accounts::ProviderSpec*> row = provider_spec_lookup(address->provider);
    if (!row)
        return {std::nullopt, row.error().message()};
    RunTarget target;
    target.account = std::move(*address);
    target.provider = *row;
    target.model = std::string(model);
    target.explicit_ = true;
    // The whole address must match. If the run started on "p/a", a switch to another model of
    // "p/a" counts as started, and a switch to "p/b" does not.
    const bool started = m_started && m_started->account == target.account;
    // Carries over the verdict from the start of the run. If the started account was not allowed a
    // custom address and one is set, require_run_model refuses it again here.
    target.url_allowed = started && m_started->url_allowed;
    if (started) {
        Result<agent::ProviderConnection> opened = run_target_connect(m_invocation, target, m_env);
        if (!opened)
            return {std::nullopt, opened.error().message()};
        return {std::move(*opened), std::nullopt};
    }
    // No custom address is passed, so a --url or QUARNEL_BASE_URL meant for the started account
    // does not receive this account's requests.
    Result<RunConnection> opened = run_connection_for_target(target, m_env, std::nullopt);
    if (!opened)
        return {std::nullopt, opened.error().message()};
    agent::ProviderConnection connection = provider_connection_from(std::move(*opened));
    run_connection_wiring_init(connection, target, state::config_dir_from_env(m_env.source()));
    return {std::move(connection), std::nullopt};
}

// Tries three sources in order: a composite label given without an account, the account the
// request names, and last the session's own account.
Result<turn::SwitchConnector::Resolved> RunSwitchConnector::resolve(const turn::SwitchTarget& target,
                                                                    std::string_view session_account)
{
    state::ModelRef ref;
    if (target.composite_label && !target.account) {
        ref.model = std::string(accounts::label_strip_marker(*target.composite_label));
        // Fills ref in place, replacing the composite's name with the account and model it
        // resolves to; an error returns from here at once.
        QUARNEL_TRY(composite_target_resolve(ref, m_env));
        if (!ref.account || !ref.model)
            return std::unexpected(Error::invalid("the composite \u00ab" + *ref.model + "\u00bb has no sources: add one in "
                                                  "/accounts \u2192 Composites"));
        return Resolved{state::account_address_text(*ref.account), *ref.model};
    }
    // An empty model in the result means the request named none.
    const std::string model = target.model.value_or("");
    if (target.account)
        return Resolved{*target.account, model};
    // Without a model of its own the hint names the word in its place.
    if (session_account.empty())
        return std::unexpected(Error::invalid("the session's account is unknown: name it \u2014 \"" +
                                              (model.empty() ? std::string("model") : model) + "@provider[/alias]\""));
    return Resolved{std::string(session_account), model};
}

namespace {

// Holds its own copies of what a switch needs, so it does not depend on the launching code's
// objects staying alive.
class SessionSwitchConnector final : public turn::SwitchConnector {
public:
    SessionSwitchConnector(Invocation invocation, std::optional<StartedAccount> started)
        : m_invocation(std::move(invocation)), m_started(std::move(started))
    {
    }

    Opened connect(std::string_view account, std::string_view provider, std::string_view model) override
    {
        // Each call works on a new environment with empty caches, so nothing cached by an earlier
        // switch decides this one. It is a named local because the connector takes it by reference
        // and uses it until the call returns.
        RunEnvironment fresh = m_env.with_fresh_caches();
        return RunSwitchConnector(m_invocation, fresh, m_started).connect(account, provider, model);
    }

    Result<Resolved> resolve(const turn::SwitchTarget& target, std::string_view session_account) override
    {
        RunEnvironment fresh = m_env.with_fresh_caches();
        return RunSwitchConnector(m_invocation, fresh, m_started).resolve(target, session_account);
    }

private:
    Invocation m_invocation;
    RunEnvironment m_env = RunEnvironment::process();
    std::optional<StartedAccount> m_started;
};

} // namespace

std::unique_ptr<turn::SwitchConnector> session_switch_connector(Invocation invocation,
                                                                std::optional<StartedAccount> started)
{
    return std::make_unique<SessionSwitchConnector>(std::move(invocation), std::move(started));
}

} // namespace quarnel::session
