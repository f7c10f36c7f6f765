/*
 * Gets a run with nobody to ask past a failed turn by putting a renewed or different connection
 * into the caller's slot and keeping the agent's account and model in step with it.
 * sign_in_recover_once and limits_switch_run are the two entries; both reset the turn's part of
 * RunSwitchState on the first failure of a turn and answer true when the turn is worth running
 * again. A target is resolved, connected and warmed up before the agent changes, so a target that
 * fails to open leaves the agent on its old pair. The fallback chain is walked only once the
 * composite decision says Fallback.
 */
#include "turn/run/limits_switch.h"

#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_failure.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pools.h"
#include "agent/agent_account.h"
#include "agent/agent_state.h"
#include "agent/swarm/task_progress.h"
#include "ai/effort.h"
#include "state/lang/lang.h"
#include "turn/run/limits_switching.h"

#include <chrono>

namespace quarnel::turn {

namespace {

// Wall-clock seconds since the Unix epoch, not a steady count, so a change of the system clock
// shifts what is recorded with them.
uint64_t switch_now_seconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool is_sign_in_class(agent::FailureClass kind)
{
    return kind == agent::FailureClass::AccessRefused || kind == agent::FailureClass::SignInNeeded;
}

// The agent takes the labels only after the connection stands in `opened`. On an error both the
// agent and the caller's live connection are still those of the old pair.
Result<TargetLabels> target_open(agent::AgentState& agent, SwitchConnector& connector, const SwitchTarget& target,
                                 std::optional<agent::ProviderConnection>& opened)
{
    Result<TargetLabels> labels = switch_target_open(connector, target, agent.account_text, opened);
    if (labels)
        switch_apply_target(agent, *labels);
    return labels;
}

// The chain's walk after the switch loop handed over; true when the run moved.
bool fallback_chain_walk(RunSwitchState& state, agent::AgentState& agent, agent::ProviderConnection& connection,
                         SwitchConnector& connector, const SwitchFailure& failure, const NoteSink& sink,
                         std::string_view old_label, uint64_t now_s)
{
    // Without a chain nothing is recorded and no note is written; the caller simply reports the
    // failure.
    if (state.chain.empty())
        return false;
    // Recorded ahead of the step check, so the pair being left counts as a recent failure even
    // when this walk stops at the limit.
    fallback_recent_failure_add(state.chain_recent_failures, old_label, now_s);
    if (state.fallback_steps >= FALLBACK_STEPS_MAX) {
        sink(chain_stops_notice(FALLBACK_STEPS_MAX));
        return false;
    }
    // A step is one walk, not one candidate: a walk that passes over two entries that fail to
    // connect and settles on the third adds 1.
    ++state.fallback_steps;
    if (std::ranges::find(state.tried_models, old_label) == state.tried_models.end())
        state.tried_models.emplace_back(old_label);
    const std::vector<accounts::CompositeAccount> composites = switch_state_accounts(state).composites;
    while (true) {
        // The agent still stands on the old pair in each round, because a failed connect does not
        // change it, so the missing parts of an entry are filled from the same account every time.
        const std::optional<ChainCandidate> next =
            fallback_next_candidate(state, agent.model, agent.account_text, state.tried_models, now_s, composites);
        if (!next) {
            sink(state::translate_ui_text(TEXT_CHAIN_LEFT_NONE));
            return false;
        }
        // Entered before the connection is tried, so a failed entry is already on the list that
        // the next lookup receives; this is what moves the loop forward.
        state.tried_models.push_back(next->label);
        // An entry's own label can differ from the MODEL@ACCOUNT it leads to, for instance when it
        // names no account and runs on the session's. Both spellings are kept, so the same pair is
        // recognised under either.
        if (next->model) {
            const std::string built = model_at_account(*next->model, next->account.value_or(agent.account_text));
            if (built != next->label)
                state.tried_models.push_back(built);
        }
        Result<TargetLabels> labels =
            limits_target_connect(agent, connection, connector, {next->account, next->model, next->composite_label});
        if (!labels) {
            sink(state::translate_filled(TEXT_FALLBACK_FAILED, {labels.error().message()}));
            continue;
        }
        // Set only after the move succeeded, and set to none for a plain entry, which takes the
        // run out of its composite. It must come before composite_effort_apply, which reads this
        // label to find the effort and does nothing without one.
        state.accounts_config.selected_label = next->composite_label;
        // The pair moved to is not gone back to within the minute either.
        fallback_recent_failure_add(state.chain_recent_failures, labels->label, now_s);
        accounts::active_account_set(next->composite_label);
        composite_effort_apply(state, agent, labels->model, labels->account);
        sink(fallback_switch_note(old_label, labels->label, failure.kind, failure.status));
        return true;
    }
}

} // namespace

void switch_apply_target(agent::AgentState& agent, const TargetLabels& labels)
{
    // The ladder the record kept was the old pair's; the UI sends the new one's once it knows it,
    // and until then the catalog's stands.
    if (labels.model != agent.model || labels.account != agent.account_text)
        agent.model_record.effort_set = 0;
    // The comparison above needs the old pair, so the new names go in only after it; the swarm
    // message at the end in turn needs the new ones.
    agent::agent_set_account(agent, labels.account);
    agent::agent_set_model(agent, labels.model);
    agent.model_record.name = labels.model;
    // The record bound to the old connection does not speak for the new one, also when only the
    // model changed.
    agent.observations.bound.reset();
    // A swarm member started from now on runs on the pair in force.
    if (agent.swarm_hub)
        agent::swarm_hub_emit(*agent.swarm_hub, agent.model, agent.account_text);
}


bool sign_in_recover_once(RunSwitchState& state, agent::AgentState& agent, agent::ProviderConnection& connection,
                          SwitchConnector& connector, const SwitchFailure& failure, const NoteSink& sink)
{
    // The first failure of a turn opens a new allowance; a later one in the same turn is turned
    // away once the allowance is spent.
    if (failure.first_of_turn) {
        switch_state_turn_reset(state);
        state.sign_in_tried = false;
    } else if (state.sign_in_tried) {
        return false;
    }
    // Checked before the flag is raised, so a usage limit or a network failure earlier in the turn
    // does not use up the one renewal.
    if (!is_sign_in_class(failure.kind))
        return false;
    // Raised before the refresh runs, so an attempt that fails counts as well and a key that keeps
    // being refused cannot loop.
    state.sign_in_tried = true;
    using Outcome = agent::CredentialRefreshOutcome;
    const agent::CredentialRefresh refreshed = agent::connection_refresh_credentials(connection);
    switch (refreshed.outcome) {
    case Outcome::Nothing:
    case Outcome::MainAccountChanged: return false;
    // These three outcomes need no new connection: the refresh worked on the one in use, and the
    // turn can run again on it.
    case Outcome::Refreshed:
    case Outcome::KeyChanged:
    case Outcome::KeyBack: return true;
    case Outcome::Message:
        if (!refreshed.text.empty())
            sink(refreshed.text);
        return false;
    // The one outcome that goes on below the switch; the others have returned by then.
    case Outcome::IdentityChanged: break;
    }
    // A new credential or sign-in is needed: the session's service opens a new connection.
    if (agent.account_text.empty())
        return true;
    const Result<void> reconnected = session_reconnect(agent, connection, connector);
    if (reconnected)
        return true;
    if (!reconnected.error().message().empty()) {
        sink(reconnected.error().message());
        return false;
    }
    return true;
}

Result<void> session_reconnect(agent::AgentState& agent, agent::ProviderConnection& connection,
                               SwitchConnector& connector)
{
    // A copy, so the account name handed to the connector does not depend on the agent's field
    // during the call.
    const std::string account = agent.account_text;
    SwitchConnector::Opened opened = connector.connect(account, accounts::account_provider_part(account), agent.model);
    if (!opened.connection)
        return std::unexpected(Error::invalid(opened.message.value_or("")));
    // Replaced only after the connector delivered, so a failed reconnect leaves the old connection
    // in place.
    connection = std::move(*opened.connection);
    agent::connection_warm_up(connection);
    return {};
}

Result<std::optional<std::string>> session_follow_main_account(agent::AgentState& agent,
                                                               agent::ProviderConnection& connection,
                                                               SwitchConnector& connector,
                                                               std::string_view main_account)
{
    // Kept because the notice names the old account after the agent has already taken the new one.
    const std::string before = agent.account_text;
    SwitchConnector::Opened opened =
        connector.connect(main_account, accounts::account_provider_part(main_account), agent.model);
    if (!opened.connection)
        return std::unexpected(Error::invalid(opened.message.value_or("no connection for " + std::string(main_account))));
    connection = std::move(*opened.connection);
    agent::connection_warm_up(connection);
    // The same account under the same name still gets its fresh connection; only the renaming, the
    // swarm message and the notice are skipped.
    if (before == main_account)
        return std::optional<std::string>();
    agent::agent_set_account(agent, main_account);
    if (agent.swarm_hub)
        agent::swarm_hub_emit(*agent.swarm_hub, agent.model, agent.account_text);
    return std::optional<std::string>(state::translate_filled(TEXT_MAIN_ACCOUNT_OUTSIDE, {before, main_account}));
}

// Works in three steps: the target becomes a full account and model, the connector opens them, and
// the connection is warmed up. `opened` is written only after the second step succeeded, so on an
// error the caller's slot is as it was.
Result<TargetLabels> switch_target_open(SwitchConnector& connector, const SwitchTarget& target,
                                        std::string_view session_account,
                                        std::optional<agent::ProviderConnection>& opened)
{
    Result<SwitchConnector::Resolved> resolved = connector.resolve(target, session_account);
    if (!resolved)
        return std::unexpected(resolved.error());
    const std::string provider(accounts::account_provider_part(resolved->account));
    SwitchConnector::Opened answer = connector.connect(resolved->account, provider, resolved->model);
    if (!answer.connection)
        return std::unexpected(Error::invalid(answer.message.value_or("no connection for " + resolved->account)));
    opened = std::move(answer.connection);
    agent::connection_warm_up(*opened);
    return TargetLabels{resolved->model, resolved->account, model_at_account(resolved->model, resolved->account)};
}

Result<TargetLabels> limits_target_connect(agent::AgentState& agent, agent::ProviderConnection& connection,
                                           SwitchConnector& connector, const SwitchTarget& target)
{
    // The new connection grows in a local slot, so a target that cannot be opened costs the caller
    // nothing. The slot is certain to be filled when `labels` holds a value, which is why it is
    // dereferenced without a check.
    std::optional<agent::ProviderConnection> opened;
    Result<TargetLabels> labels = target_open(agent, connector, target, opened);
    if (labels)
        connection = std::move(*opened);
    return labels;
}

Result<TargetLabels> switch_target_connect(agent::AgentState& agent,
                                           std::optional<agent::ProviderConnection>& connection,
                                           SwitchConnector& connector, const SwitchTarget& target)
{
    // Unlike limits_target_connect, the old connection is gone before the new one is tried. After
    // an error the slot stays empty while the agent still names the old pair, so the caller must
    // check the slot before using it.
    connection.reset();
    return target_open(agent, connector, target, connection);
}

// Looks for the effort from the general to the particular: the composite's own word, replaced by
// the matching source's effort, or else by the one split off that source's model name. With "low"
// on the composite and "high" on the source the agent gets high; a source that names none leaves
// low. No selected composite, no word or an unreadable word leaves the agent's effort alone.
void composite_effort_apply(RunSwitchState& state, agent::AgentState& agent, std::string_view model,
                            std::string_view account)
{
    const AccountsConfig& config = switch_state_accounts(state);
    if (!config.selected_label)
        return;
    const accounts::CompositeAccount* composite =
        accounts::account_find_by_label(config.composites, *config.selected_label);
    if (!composite)
        return;
    std::optional<std::string> word = composite->effort;
    for (const accounts::CompositeSource& source : composite->sources) {
        const accounts::ModelEffort split = accounts::source_model_effort_split(source.model);
        // A source that names only a provider matches any account of that provider: source account
        // "p" fits "p/work", while source "p/home" does not.
        if (split.model != model || (source.account != account && accounts::account_provider_part(account) != source.account))
            continue;
        if (source.effort)
            word = source.effort;
        else if (split.effort)
            word = split.effort;
        // The first matching source decides even when it names no effort; later sources for the
        // same pair are not looked at.
        break;
    }
    if (!word)
        return;
    const std::optional<ai::EffortLevel> level = ai::effort_parse_word(*word);
    if (!level)
        return;
    const std::string_view canonical = ai::effort_word(*level);
    // The canonical word is parsed back so that the slot, the model record and the text come from
    // one spelling and cannot disagree.
    const std::optional<ai::EffortLevel> again = ai::effort_parse_word(canonical);
    agent.effort_slots[agent.second_effort_slot ? 1 : 0] = again;
    agent.model_record.effort = again;
    agent.effort_text = std::string(canonical);
    agent.effort_pinned = true;
}

// Records the failure, then asks for a decision in a loop. Only a connection that fails to open
// leads to another round; every other way out returns or leaves for the chain. True is returned
// only after a new connection has been installed.
bool limits_switch_run(RunSwitchState& state, agent::AgentState& agent, agent::ProviderConnection& connection,
                       SwitchConnector& connector, const SwitchFailure& failure, const NoteSink& sink)
{
    if (failure.first_of_turn)
        switch_state_turn_reset(state);
    const AccountsConfig& config = switch_state_accounts(state);
    const uint64_t now_s = switch_now_seconds();
    // Copies, because a successful connect overwrites the agent's fields and the note still has to
    // name the pair that was left.
    const std::string model = agent.model;
    const std::string account = agent.account_text;
    const std::string old_label = model_at_account(model, account);

    // The failure reaches the registry and the tried set before the first plan is built, so the
    // plan already counts this pair as asked.
    accounts::limit_record_failure(account, model, failure.text, static_cast<uint8_t>(failure.kind), now_s);
    turn_tried_set_add(state, model, account, failure.kind);

    // The flag holds the remark to one, however many failures follow until it is cleared.
    if (!state.composite_remark_written)
        if (const std::optional<std::string> composite = composite_pair_missing(config, model, account)) {
            state.composite_remark_written = true;
            sink(composite_not_member_note(old_label, *composite));
        }
    const uint8_t mode = switch_mode_in_force(config);
    if (failure.kind == agent::FailureClass::UsageLimit && mode == SWITCH_ASK)
        sink(state::translate_ui_text(TEXT_LIMITS_ASK_NOBODY));

    while (true) {
        // Nobody is here to ask or to wait for a reset.
        CompositePlan plan;
        plan.next = composite_next_pair(state, model, account, now_s);
        plan.pairs_asked = state.tried_set.size();
        plan.chain_present = !state.chain.empty();
        // Fed from switch_failed, which this loop raises after a target could not be connected, so
        // the second round is decided differently from the first.
        plan.already_moved = state.switch_failed;
        plan.switch_mode = mode;
        const CompositeDecision decision = composite_switch_decide(failure.kind, plan);
        if (decision.kind == CompositeDecision::Kind::Fallback)
            break;
        if (decision.kind != CompositeDecision::Kind::Switch) {
            // A decision that is neither a switch nor a refusal to switch would mean staying and
            // waiting, which this run does not do; it ends without a note.
            if (decision.kind != CompositeDecision::Kind::NoSwitch)
                return false;
            if (decision.which == 1) {
                // Accounts whose connection failed in this turn are left out, so the notice does
                // not offer one of them as the way on.
                std::vector<std::string> excluded;
                for (const SwitchTarget& failed : state.failed_targets)
                    if (failed.account)
                        excluded.push_back(*failed.account);
                sink(limits_no_eligible_notice(config, model, account, now_s, excluded));
            } else if (decision.which == 2 && !state.no_pair_note_written) {
                const std::string label = config.selected_label.value_or("");
                sink(composite_exhausted_note(label, state.tried_set.size(), failure.text));
                // A later failure in the same exhausted composite returns false as before but does
                // not repeat the note.
                state.no_pair_note_written = true;
            }
            return false;
        }
        Result<TargetLabels> labels = limits_target_connect(agent, connection, connector, decision.target);
        if (labels) {
            // The labels are the target as resolved, so the effort is looked up for the pair
            // really in use, not for the one asked for.
            composite_effort_apply(state, agent, labels->model, labels->account);
            sink(composite_switch_note(model, account, labels->model, labels->account, failure.kind, failure.status,
                                       now_s));
            return true;
        }
        sink(state::translate_filled(TEXT_LIMITS_FAILED, {labels.error().message()}));
        // Both lines prepare the next round: the failed target is put on the list for the pair
        // search, and the flag changes the plan.
        state.failed_targets.push_back(decision.target);
        state.switch_failed = true;
    }
    // Reached only through the Fallback decision. The label is the one from the start of the call,
    // because no connect in the loop above has succeeded on this path.
    return fallback_chain_walk(state, agent, connection, connector, failure, sink, old_label, now_s);
}

} // namespace quarnel::turn
