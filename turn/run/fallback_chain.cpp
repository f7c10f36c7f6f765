/*
 * Decides after each attempt of a turn whether to compact the history, wait out the network,
 * refresh credentials, switch accounts or move along the fallback chain, and then has the attempt
 * run again. The loop starts from the first attempt's outcome and replaces it after a step, until
 * the attempt succeeds, the person cancels or no step is left. The work itself goes through
 * `ChainSteps`; kept here are the order of the steps and the counters that limit some of them. An
 * empty result means that the app is gone and is passed straight up. The chain's state is read and
 * written under the worker's lock, which is let go before a step is called.
 */
#include "turn/run/fallback_chain.h"

#include "agent/provider_connection.h"
#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_registry.h"
#include "agent/compact/history_compact.h"
#include "agent/context/overflow_words.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "turn/run/attempt_steps.h"

#include <chrono>

namespace quarnel::turn {

namespace {

uint64_t chain_now_seconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The default kind matters when the outcome goes round the loop again: `classify` returns a
// Blocked failure to the caller, unless its text reads as a network failure, instead of trying
// another pair.
AttemptOutcome chain_ended(std::optional<std::string> text, agent::FailureClass kind = agent::FailureClass::Blocked,
                     uint16_t status = 0)
{
    AttemptOutcome outcome;
    outcome.error = std::move(text);
    outcome.kind = kind;
    outcome.status = status;
    return outcome;
}

bool chain_has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// What the loop does next with a failed outcome.
enum class ChainNext : uint8_t { NetworkWait, Switching, Return, Rerun, Gone };

// Lives for one call of `turn_fallback_chain_run`, so its counters and tried labels start afresh
// with each turn. It holds only references to the turn and the steps.
class ChainLoop {
public:
    ChainLoop(ChainTurn& turn, ChainSteps& steps) : m_turn(turn), m_steps(steps) {}

    std::optional<AttemptOutcome> run(AttemptOutcome outcome)
    {
        // This flag and the next allow one compaction each. They are cleared before the compaction
        // runs, so a rerun that fails the same way goes on to the later steps instead of
        // compacting forever.
        bool overflow = m_turn.overflow_compaction;
        bool refusal_compaction = true;
        while (true) {
            // 1. A limits request of the agent loop.
            if (m_steps.take_limits_request() && m_rechecks < LIMITS_RECHECKS_MAX) {
                // The request is taken before the count is tested. Past the limit it is therefore
                // dropped, and the outcome is judged as it stands.
                ++m_rechecks;
                const ChainSteps::LimitsCheck check = m_steps.limits_before_attempt();
                if (check.app_gone || (check.notice && !m_steps.post_notice(*check.notice)))
                    return std::nullopt;
                outcome = m_steps.rerun();
                continue;
            }
            // 2. A compaction request of the agent loop.
            if (m_turn.agent.pending_compaction) {
                // Cleared first, or the next round would find the same request and compact again.
                m_turn.agent.pending_compaction.reset();
                if (!m_turn.connection) {
                    outcome = chain_ended(std::nullopt);
                    continue;
                }
                // A second compaction in one turn, or one that failed, would only come round
                // again: the automatic threshold rests until the next turn.
                if (++m_compactions >= 2)
                    m_steps.auto_compaction_off();
                const ChainSteps::Compacted compacted = m_steps.compact(agent::COMPACT_KEEP_BUDGET);
                if (compacted.app_gone)
                    return std::nullopt;
                // Unlike in `compact_and_rerun`, a failed compaction does not end the turn here:
                // the attempt still runs again.
                if (compacted.error)
                    m_steps.auto_compaction_off();
                outcome = m_turn.cancel.load() ? chain_ended(std::nullopt) : m_steps.rerun();
                continue;
            }
            // 3. A refusal inside a goal turn compacts once, keeping nothing verbatim.
            if (outcome.refused_in_goal && refusal_compaction && !m_turn.cancel.load()) {
                if (!m_turn.connection)
                    return outcome;
                refusal_compaction = false;
                std::optional<AttemptOutcome> again = compact_and_rerun(0);
                if (!again)
                    return std::nullopt;
                outcome = std::move(*again);
                continue;
            }
            // 4. Done.
            if (!outcome.failed()) {
                m_steps.turn_succeeded();
                return outcome;
            }
            if (m_turn.cancel.load())
                return outcome;
            // A reference into `outcome`: it must not be read after a branch below has assigned a
            // new outcome.
            const std::string& text = *outcome.error;
            // 5. A context overflow compacts once.
            if (overflow && agent::provider_error_rate_or_overflow(text)) {
                if (!m_turn.connection)
                    return outcome;
                overflow = false;
                std::optional<AttemptOutcome> again = compact_and_rerun(agent::COMPACT_KEEP_BUDGET);
                if (!again)
                    return std::nullopt;
                outcome = std::move(*again);
                continue;
            }
            const ChainNext next = classify(outcome);
            if (next == ChainNext::Gone)
                return std::nullopt;
            if (next == ChainNext::Return)
                return outcome;
            if (next == ChainNext::Rerun) {
                outcome = m_steps.rerun();
                continue;
            }
            if (next == ChainNext::NetworkWait) {
                if (!m_steps.post_retry(text))
                    return std::nullopt;
                // Network waits have no limit of their own; the count only sets the pause. It is
                // not reset within the turn, so waits with other failures in between still grow:
                // 1, 2, 4 seconds.
                if (m_retries != UINT32_MAX)
                    ++m_retries;
                const auto pause = std::chrono::seconds(network_retry_pause_seconds(m_retries));
                // A cancel during the pause ends the turn with the network failure that led to it.
                if (!turn_wait_cancellable(pause, m_turn.cancel))
                    return outcome;
                outcome = m_steps.rerun();
                continue;
            }
            // 10. The switching.
            const ChainSteps::Switching switched = m_steps.switching(outcome);
            if (switched.kind == ChainSteps::Switching::Kind::Gone)
                return std::nullopt;
            if (switched.kind == ChainSteps::Switching::Kind::Final)
                return switched.outcome;
            // The new outcome is judged from the top, requests included. A kind not handled here
            // falls through to the fallback chain with the old outcome.
            if (switched.kind == ChainSteps::Switching::Kind::Loop) {
                outcome = switched.outcome;
                continue;
            }
            // 11. The fallback chain.
            std::optional<std::optional<AttemptOutcome>> moved = chain_step(outcome);
            if (!moved)
                return std::nullopt;
            if (!*moved)
                continue; // the outcome was replaced by the rerun on the new model
            return **moved;
        }
    }

private:
    // The branch a failed outcome takes after the overflow step.
    ChainNext classify(const AttemptOutcome& outcome)
    {
        // Needs an outcome with an error text; `run` calls this only after the check for a failed
        // one.
        const std::string& text = *outcome.error;
        if (outcome.kind == agent::FailureClass::StreamBroke) {
            // A dropped stream is waited out like a network failure unless the composite would
            // move the turn to another pair by itself.
            if (chain_has(text, TEXT_STREAM_ENDED_EARLY)) {
                // One hold covers both looks at the chain's state. `silence_moves_pair` must not
                // lock by itself, as a `std::mutex` cannot be taken twice by one thread.
                const std::unique_lock hold = chain_hold();
                if (m_turn.chain.chain.empty() && !silence_moves_pair())
                    return ChainNext::NetworkWait;
            }
            return ChainNext::Switching;
        }
        // A text ending in this notice may quote a network failure in front of it, but its chain
        // has already been walked, so it is not waited out. This test stands before the one for
        // Blocked: a blocked outcome with a plain network failure still waits.
        if (!text.ends_with(TEXT_CHAIN_LEFT_NONE)) {
            std::string_view bare = text;
            if (bare.starts_with(TEXT_UNREACHABLE_LEAD))
                bare.remove_prefix(TEXT_UNREACHABLE_LEAD.size());
            if (agent::is_transient_network_failure(bare))
                return ChainNext::NetworkWait;
        }
        if (outcome.kind == agent::FailureClass::Blocked)
            return ChainNext::Return;
        if (outcome.kind == agent::FailureClass::AccessRefused || outcome.kind == agent::FailureClass::SignInNeeded) {
            // The count goes up with each refusal, so once the allowed refreshes are used up, a
            // key that is refused again leads to switching rather than to an endless refresh.
            if (++m_refreshes > CREDENTIAL_REFRESHES_MAX || !m_turn.connection)
                return ChainNext::Switching;
            return credential_refresh_step();
        }
        return ChainNext::Switching;
    }

    // Whether the switching would name a pair to go to after a silence. Under the chain's lock.
    bool silence_moves_pair() const
    {
        // A trial run of the switch decision for a broken stream: it fills in a plan and looks at
        // the answer, but moves nothing. `classify` waits on the same pair only when the answer is
        // not a switch.
        const RunSwitchState& state = m_turn.chain;
        CompositePlan plan;
        plan.next = composite_next_pair(state, m_turn.agent.model, m_turn.agent.account_text, chain_now_seconds());
        plan.pairs_asked = state.tried_set.size();
        plan.can_ask = true;
        plan.already_moved = state.switch_failed;
        plan.switch_mode = switch_mode_in_force(state.accounts_config);
        return composite_switch_decide(agent::FailureClass::StreamBroke, plan).kind == CompositeDecision::Kind::Switch;
    }

    // A refused key or a needed sign-in: the connection's credentials refreshed, and the turn
    // goes again when that helped.
    ChainNext credential_refresh_step()
    {
        using Outcome = agent::CredentialRefreshOutcome;
        const agent::CredentialRefresh refreshed = agent::connection_refresh_credentials(*m_turn.connection);
        // A copy, because the steps called below may change the agent's labels while the name is
        // still needed.
        const std::string account = m_turn.agent.account_text;
        switch (refreshed.outcome) {
        case Outcome::Refreshed: return ChainNext::Rerun;
        case Outcome::KeyChanged:
            if (!m_steps.post_notice(state::translate_filled(TEXT_KEY_CHANGED_OUTSIDE, {account})))
                return ChainNext::Gone;
            return ChainNext::Rerun;
        // A failed reconnect does not end the turn; the switching then looks for another pair.
        case Outcome::IdentityChanged: return m_steps.reconnect() ? ChainNext::Rerun : ChainNext::Switching;
        case Outcome::MainAccountChanged:
            // Success leads to the switching here, not straight to a rerun.
            return m_steps.follow_main_account(account, refreshed.text) ? ChainNext::Switching : ChainNext::Gone;
        case Outcome::Message:
            if (!refreshed.text.empty() && !m_steps.post_notice(refreshed.text))
                return ChainNext::Gone;
            return ChainNext::Switching;
        case Outcome::KeyBack:
            // The account's recorded limits go before the rerun, so that old entries do not count
            // against a key that works again.
            accounts::limit_registry_reset_account(account);
            if (!m_steps.post_notice(state::translate_filled(TEXT_KEY_BACK, {account})) ||
                !m_steps.post_account_back(account))
                return ChainNext::Gone;
            return ChainNext::Rerun;
        case Outcome::Nothing: break;
        }
        return ChainNext::Switching;
    }

    std::optional<AttemptOutcome> compact_and_rerun(uint64_t keep_budget)
    {
        const ChainSteps::Compacted compacted = m_steps.compact(keep_budget);
        if (compacted.app_gone)
            return std::nullopt;
        // Tested before the error, so that a compaction cut short by a cancel ends without an
        // error text.
        if (m_turn.cancel.load())
            return chain_ended(std::nullopt);
        // The compaction's error takes the place of the failure that asked for it.
        if (compacted.error)
            return chain_ended(compacted.error);
        return m_steps.rerun();
    }

    // None: the app is gone; an empty inner value: the attempt ran again on the new model, its
    // outcome now in `outcome`, and the loop goes on; else the turn's final outcome.
    std::optional<std::optional<AttemptOutcome>> chain_step(AttemptOutcome& outcome)
    {
        std::unique_lock hold = chain_hold();
        if (outcome.kind == agent::FailureClass::Blocked || m_turn.chain.chain.empty())
            return std::optional<AttemptOutcome>(outcome);
        const uint64_t now_s = chain_now_seconds();
        const std::string old_label = model_at_account(m_turn.agent.model, m_turn.agent.account_text);
        // Recorded before the step limit is tested, so the pair counts as recently failed even
        // when the turn ends here.
        fallback_recent_failure_add(m_turn.chain.chain_recent_failures, old_label, now_s);
        if (m_switches >= FALLBACK_STEPS_MAX)
            return std::optional<AttemptOutcome>(
                chain_ended(*outcome.error + "\n" + chain_stops_notice(FALLBACK_STEPS_MAX), outcome.kind, outcome.status));
        m_tried.push_back(old_label);
        // Copied under the lock, since the search below uses it again after the lock has been
        // released and retaken.
        const std::vector<accounts::CompositeAccount> composites = switch_state_accounts(m_turn.chain).composites;
        // Counted once per call, not per candidate: two failed switches followed by one that works
        // use up one step.
        ++m_switches;
        while (true) {
            // The first pass still holds the lock from above; a pass after a failed switch has to
            // take it again.
            if (!hold.owns_lock())
                hold = chain_hold();
            const std::optional<ChainCandidate> next = fallback_next_candidate(
                m_turn.chain, m_turn.agent.model, m_turn.agent.account_text, m_tried, now_s, composites);
            // The steps below take the worker's lock themselves.
            if (hold.owns_lock())
                hold.unlock();
            if (!next)
                return std::optional<AttemptOutcome>(
                    chain_ended(*outcome.error + "\n" + state::ui_text(TEXT_CHAIN_LEFT_NONE)));
            // Added before the switch is tried. Should it fail, the next search is given this
            // label as tried; otherwise it would get the same input and could pick the same pair
            // again and again.
            if (m_tried.empty() || m_tried.back() != next->label)
                m_tried.push_back(next->label);
            const Result<std::string> label = m_steps.switch_to(*next);
            if (!label) {
                if (!m_steps.post_notice(state::translate_filled(TEXT_FALLBACK_FAILED, {label.error().message()})))
                    return std::nullopt;
                continue;
            }
            {
                // The selection and the failure mark are written under one hold, which this block
                // ends before the front end is told. A plain entry has no composite label, so it
                // clears the selection.
                const std::unique_lock write = chain_hold();
                m_turn.chain.accounts_config.selected_label = next->composite_label;
                // The pair moved to is not gone back to within the minute either.
                fallback_recent_failure_add(m_turn.chain.chain_recent_failures, *label, now_s);
            }
            accounts::active_account_set(next->composite_label);
            if (!m_steps.post_fallback_switched(*label, next->composite_label,
                                                fallback_switch_note(old_label, *label, outcome.kind, outcome.status)))
                return std::nullopt;
            // Without a connection there is nothing to run again, so the turn ends with the old
            // failure's text.
            if (!m_turn.connection)
                return std::optional<AttemptOutcome>(chain_ended(*outcome.error));
            outcome = m_steps.rerun();
            // The inner optional must be spelled out: a bare `std::nullopt` would empty the outer
            // one, which `run` takes to mean that the app is gone.
            return std::optional<AttemptOutcome>(std::nullopt);
        }
    }

    // The worker's lock over the chain's state, when the turn has one; none is held across a step.
    std::unique_lock<std::mutex> chain_hold()
    {
        // Without a lock the result owns nothing and callers need no extra branch. It must not be
        // called while the thread already holds the lock.
        return m_turn.lock ? std::unique_lock(*m_turn.lock) : std::unique_lock<std::mutex>();
    }

    ChainTurn& m_turn;
    ChainSteps& m_steps;
    uint32_t m_rechecks = 0;
    uint32_t m_refreshes = 0;
    uint32_t m_retries = 0;
    uint32_t m_switches = 0;
    uint32_t m_compactions = 0; // requested by the agent loop in this turn
    std::vector<std::string> m_tried; // the labels the chain tried in this turn
};

} // namespace

std::optional<AttemptOutcome> turn_fallback_chain_run(ChainTurn& turn, ChainSteps& steps, AttemptOutcome first)
{
    return ChainLoop(turn, steps).run(std::move(first));
}

} // namespace quarnel::turn
