// session/worker/follow_account.cpp: rebuilding the connection for an account and following the
// main account.
#include "session/worker/follow_account.h"

#include "accounts/usage/limit_registry.h"
#include "agent/agent_account.h"
#include "agent/provider_connection.h"
#include "agent/swarm/task_progress.h"
#include "platform/error.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/worker/account_upkeep.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// Keeps the session's connection in step with its account. A credentials job asks the live
// connection what changed and picks the answer: silence, a notice, a rebuild, or a move to another
// main account. The rebuild here is the shared step: it touches the connection and its error only
// once a new connection has opened, so each caller decides what a failure means. Functions that
// post return true as soon as one post fails and skip the posts after it.
std::optional<std::string> connection_rebuild_for_account(const agent::AgentState& agent,
                                                          turn::TurnConnection& connection,
                                                          turn::SwitchConnector* connector, std::string_view address)
{
    // With neither a connection nor a model there is nothing to connect to, so the reason already
    // stored is handed back as the failure.
    if (!connection.connection && agent.model.empty())
        return connection.error;
    Result<state::AccountAddress> parsed = state::account_address_parse(address);
    if (!parsed)
        return parsed.error().message();
    if (!connector)
        return Error::not_available("switching the session's account").message();
    turn::SwitchConnector::Opened opened = connector->connect(address, parsed->provider, agent.model);
    if (!opened.connection)
        return opened.message.value_or("no connection for " + std::string(address));
    connection.connection = std::move(*opened.connection);
    // The stored reason belongs to the state without a connection, so it goes once one is open.
    connection.error.clear();
    return std::nullopt;
}

bool session_follow_main_account(agent::AgentState& agent, turn::TurnConnection& connection,
                                 turn::SwitchConnector* connector, std::string_view address, const AppEventSender& app)
{
    // Copied, because agent_set_account below changes the agent's account while the notice still
    // has to name the old one.
    const std::string before = agent.account_text;
    if (std::optional<std::string> failed = connection_rebuild_for_account(agent, connection, connector, address)) {
        // Every later side job and turn answers with this reason.
        connection.connection.reset();
        // Copied here, since the notice on the next line moves the text away.
        connection.error = *failed;
        return app_event_post(app, AppEventNotice{std::move(*failed)});
    }
    // Same account: the connection was renewed above, but no hook runs and nothing is posted.
    if (address == before)
        return false;
    agent::agent_set_account(agent, address);
    if (agent.on_model_change)
        agent.on_model_change(agent.model, address);
    if (agent.swarm_hub)
        agent::swarm_hub_emit(*agent.swarm_hub, agent.model, address);
    // The notice goes first; if it cannot be posted, the settings event is not tried.
    if (app_event_post(app, AppEventNotice{state::translate_filled(turn::TEXT_MAIN_ACCOUNT_OUTSIDE, {before, address})}))
        return true;
    // The UI's label and account follow; its handler reads the account after the model's "@".
    return app_event_post(app, AppEventSettingsChanged{SettingsModelSwitch{agent.model + "@" + std::string(address)}});
}

namespace {

// A new connection for the account, after a new sign-in or a key that came back.
bool account_reconnected(std::string_view account, std::string notice, const AppEventSender& app)
{
    // Done before any post, so the key's entry in the limit registry is dropped even when the UI
    // is gone. An empty notice is skipped and only the switch event is sent.
    accounts::limit_registry_forget_account_key(account);
    if (!notice.empty() && app_event_post(app, AppEventNotice{std::move(notice)}))
        return true;
    return app_event_post(app, AppEventGoalAccountSwitched{std::string(account)});
}

} // namespace

bool credentials_changed_job(agent::AgentState& agent, turn::TurnConnection& connection,
                             turn::SwitchConnector* connector, const AppEventSender& app, bool own_sign_in)
{
    const std::string account = agent.account_text;
    if (!connection.connection) {
        // A failure changes nothing: the session stays without a provider for its old reason.
        if (connection_rebuild_for_account(agent, connection, connector, account))
            return false;
        return account_key_back(app, account);
    }
    agent::CredentialRefresh refreshed = agent::connection_refresh_credentials(*connection.connection);
    using Outcome = agent::CredentialRefreshOutcome;
    switch (refreshed.outcome) {
    case Outcome::Nothing:
    case Outcome::Refreshed:
        return false;
    case Outcome::KeyChanged:
        // The new key needs no rebuild here; the only question is whether the person has to be
        // told.
        if (own_sign_in)
            return false;
        return app_event_post(app, AppEventNotice{account_key_changed_text(account)});
    case Outcome::IdentityChanged:
        if (std::optional<std::string> failed = connection_rebuild_for_account(agent, connection, connector, account)) {
            // The rebuild leaves the old connection standing when it fails, but that one belongs
            // to the former identity, so it is dropped and the failure becomes the reason that
            // later jobs answer with.
            connection.connection.reset();
            connection.error = *failed;
            return app_event_post(app, AppEventNotice{std::move(*failed)});
        }
        return account_reconnected(account, own_sign_in ? std::string() : account_signed_in_anew_text(account), app);
    case Outcome::MainAccountChanged:
        return session_follow_main_account(agent, connection, connector, refreshed.text, app);
    case Outcome::Message:
        if (refreshed.text.empty())
            return false;
        return app_event_post(app, AppEventNotice{std::move(refreshed.text)});
    case Outcome::KeyBack:
        return account_key_back(app, account);
    }
    return false;
}

} // namespace quarnel::session
