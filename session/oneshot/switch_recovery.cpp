/*
 * Decides what a one-shot run does after a turn has failed. The failure is first classified and
 * remembered in `m_failure`. The sign-in step and the source switch then each take a copy of it,
 * adjust one field and hand it to the shared turn routines together with the agent, the connection
 * and this object as connector. Both steps work on one `m_state`, filled from the policy when the
 * first of them runs, so what one step records there is what the next one finds.
 */
#include "session/oneshot/switch_recovery.h"

#include "accounts/usage/active_account.h"
#include "accounts/usage/pools.h"
#include "agent/goals/failure_class.h"
#include "session/run/run_environment.h"
#include "text/ascii.h"
#include "turn/run/limits_switch.h"

namespace quarnel::session {

namespace {

class OneshotSwitchRecovery final : public TurnRecovery, public turn::SwitchConnector {
public:
    OneshotSwitchRecovery(const Invocation& invocation, RunEnvironment& env, agent::ProviderConnection& connection,
                          std::optional<StartedAccount> started)
        : m_connector(invocation, env, std::move(started)), m_connection(connection)
    {
    }

    // Must run before the two recovery steps, which start from the `m_failure` stored here. The
    // returned number is the failure class, which the caller passes back to `retry_after_sign_in`.
    Result<uint16_t> classify(const agent::TurnError& error) override
    {
        agent::FailureClassed classed = agent::classify_provider_failure(error);
        // An account out of quota or credit says nothing of the other sources of the run: the
        // run moves on as after a reached limit, where a switch is configured.
        if (classed.kind == agent::FailureClass::Blocked && error.kind != agent::TurnErrorKind::Refusal &&
            error.kind != agent::TurnErrorKind::Cancelled &&
            agent::billing_or_overflow(error.text, text::ascii_lower(error.code)) == agent::BillingOrOverflow::Billing)
            classed.kind = agent::FailureClass::UsageLimit;
        // The last field is true only for the first failure counted since `turn_begin`: the
        // counter goes from 0 to 1 for it, and a second failure in the same turn makes it 2 and
        // the field false.
        m_failure = {error.text, classed.kind, classed.status, ++m_failures == 1};
        return static_cast<uint16_t>(classed.kind);
    }

    Result<bool> retry_after_sign_in(FallbackPolicy& policy, agent::AgentState& agent, std::string_view,
                                     uint16_t failure_class, const NoticeFn& notice) override
    {
        state_take(policy);
        turn::SwitchFailure failure = m_failure;
        // The class handed in wins over the remembered one; text, status and the first-failure
        // mark stay as `classify` left them.
        failure.kind = static_cast<agent::FailureClass>(failure_class);
        return turn::sign_in_recover_once(m_state, agent, m_connection, *this, failure, notice);
    }

    Result<bool> limits_switch(FallbackPolicy& policy, agent::AgentState& agent, std::string_view,
                               std::string_view failure_text, const NoticeFn& notice) override
    {
        state_take(policy);
        turn::SwitchFailure failure = m_failure;
        failure.text = std::string(failure_text);
        // The sign-in step of this failure already cleared the turn's lists.
        return turn::limits_switch_run(m_state, agent, m_connection, *this, failure, notice);
    }

    // Only the count starts again; the switch state and the last failure carry over into the next
    // turn.
    void turn_begin() override { m_failures = 0; }

    std::optional<std::string> chosen_account_label() const override
    {
        // An empty selected label counts as none, so the label of the active account is answered
        // instead.
        if (m_state.accounts_config.selected_label && !m_state.accounts_config.selected_label->empty())
            return m_state.accounts_config.selected_label;
        return accounts::active_account_label();
    }

    Opened connect(std::string_view account, std::string_view provider, std::string_view model) override
    {
        return m_connector.connect(account, provider, model);
    }

    Result<Resolved> resolve(const turn::SwitchTarget& target, std::string_view session_account) override
    {
        return m_connector.resolve(target, session_account);
    }

private:
    // The switch state is made from the run's policy at its first failure.
    void state_take(const FallbackPolicy& policy)
    {
        // Later calls return here, so a policy passed with a later failure does not alter the
        // chain, the directory or the loader.
        if (m_state_made)
            return;
        m_state_made = true;
        m_state.chain = policy.chain;
        m_state.config_dir = policy.config_dir;
        // Without limits no accounts loader is set, and the state holds just the fallback chain
        // and the configuration directory.
        if (!policy.limits)
            return;
        const uint8_t mode = policy.limits->mode;
        const uint8_t at = policy.limits->threshold;
        // The loader is kept in `m_state` beyond this call, so it captures copies and not the
        // policy reference. It reads the pools and the active label each time it is called, while
        // mode and threshold stay as they were at the first failure.
        const std::optional<std::filesystem::path> dir = policy.config_dir;
        m_state.accounts_loader = [mode, at, dir]() {
            turn::AccountsConfig config;
            if (dir)
                config.composites = accounts::pools_load(*dir).composites;
            config.selected_label = accounts::active_account_label();
            config.global_mode = mode;
            config.switch_at = at;
            return config;
        };
    }

    RunSwitchConnector m_connector;
    agent::ProviderConnection& m_connection;
    turn::RunSwitchState m_state;
    bool m_state_made = false;
    turn::SwitchFailure m_failure;
    uint32_t m_failures = 0;
};

} // namespace

std::shared_ptr<TurnRecovery> oneshot_switch_recovery(const Invocation& invocation, RunEnvironment& env,
                                                      agent::ProviderConnection& connection,
                                                      std::optional<StartedAccount> started)
{
    return std::make_shared<OneshotSwitchRecovery>(invocation, env, connection, std::move(started));
}

} // namespace quarnel::session
