/*
 * Carries one interactive turn from request to outcome. turn_context_run writes the request's
 * options into the worker's settings and the lock-guarded shared state, may move the session to
 * another account or model, compacts if asked, swaps in a pair's conversation, makes the first
 * attempt and gives its outcome to the fallback chain. The chain calls back through
 * WorkerChainSteps, which turns each step into an agent switch, a further attempt, a compaction or
 * a post. A pair turn borrows the connection factory and the current conversation, and both must
 * be handed back once the chain is done.
 */
#include "turn/run/turn_context.h"

#include "accounts/usage/account_switch.h"
#include "accounts/usage/composite_resolve.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/limit_texts.h"
#include "accounts/usage/pools.h"
#include "agent/agent_session.h"
#include "agent/conversation_switch.h"
#include "agent/session_provider.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "turn/run/limits_switch.h"
#include "turn/run/pair_partner.h"
#include "turn/run/skill_block.h"
#include "agent/step_helpers.h"
#include "turn/run/turn_checks.h"

#include <algorithm>
#include <iterator>

namespace quarnel::turn {

// connection_upkeep_after_turn takes one copy of these hooks per call and tests each before use,
// so a hook that is not set just skips its own step.
platform::Installed<ConnectionUpkeepHooks> CONNECTION_UPKEEP_HOOKS;

namespace {

// The fallback chain's steps as the session worker takes them: posts through the app channel,
// attempts and compactions by the worker, the switching of accounts and composites here.
class WorkerChainSteps final : public ChainSteps {
public:
    // The switching and worker contexts are held by reference and the journal by plain pointer, so
    // the steps must not outlive the turn that built them. The goal is the object's own copy,
    // because reruns change it.
    WorkerChainSteps(SwitchContext& switching, WorkerTurnContext& context, agent::SessionJournal* journal,
                     std::optional<GoalTurnContext> goal)
        : m_switching(switching), m_context(context), m_journal(journal), m_goal(std::move(goal))
    {
    }
    bool post_notice(std::string_view text) override { return m_context.app.notice(text); }
    bool post_retry(std::string_view text) override { return m_context.app.turn_retry(text); }
    bool post_fallback_switched(std::string_view label, const std::optional<std::string>& selection,
                                std::string_view notice) override
    {
        return m_context.app.fallback_switched(
            {m_switching.agent.model, m_switching.agent.account_text, std::string(label), selection}, notice);
    }
    AttemptOutcome rerun() override
    {
        // m_goal goes in by reference: a base commit taken by this attempt is written back, and
        // the next rerun starts from it instead of committing a tree the model has already
        // changed. The journal is the session's own here, even when the first attempt ran without
        // one.
        return turn_rerun_plain(m_switching.agent, &m_switching.connection, m_journal, m_goal, m_context.app,
                                m_context.worker.checks());
    }
    Compacted compact(uint64_t keep_budget) override { return m_context.worker.compact(keep_budget); }
    void auto_compaction_off() override
    {
        // Off for the rest of the turn; the next turn's request sets it again.
        m_switching.agent.context_gate.threshold = 0;
        // The stored threshold goes together with the gate's. The next request either sets both
        // anew or falls back to the session's own fold point, so neither value lingers past the
        // turn.
        m_context.settings.compaction_threshold.reset();
    }
    bool take_limits_request() override { return limits_request_take(m_switching.agent); }
    LimitsCheck limits_before_attempt() override
    {
        // The first field of the answer tells the chain that the app is gone. A notice is handed
        // back for the chain to deal with, whereas turn_context_run posts the one from its own
        // check itself.
        const BeforeAttempt before = limits_switch_before_attempt(m_switching);
        if (before.kind == BeforeAttempt::Kind::AppGone)
            return {true, std::nullopt};
        if (before.kind == BeforeAttempt::Kind::Notice)
            return {false, before.notice};
        return {};
    }
    Switching switching(const AttemptOutcome& outcome) override
    {
        // The rerun is passed as a callback so that the limits code can repeat the attempt after
        // it has moved the session, with the same journal and the same kept goal.
        return limits_switching_after_failure(m_switching, outcome, [this] { return rerun(); });
    }
    Result<std::string> switch_to(const ChainCandidate& candidate) override
    {
        Result<TargetLabels> labels =
            agent_switch_to_target(m_switching.agent, m_switching.connection, m_switching.connector,
                                   {candidate.account, std::nullopt, candidate.model, candidate.composite_label},
                                   m_context.efforts, m_context.levels);
        if (!labels)
            return std::unexpected(labels.error());
        // The lock is taken only once the switch is done, so it is not held while a connection is
        // made. A failed switch returns earlier and leaves the current label alone; a candidate
        // without a composite label sets it to none.
        const std::lock_guard hold(m_context.shared.lock);
        worker_current_label_set(m_context.shared, candidate.composite_label);
        return labels->label;
    }
    void turn_succeeded() override { m_context.worker.turn_succeeded(); }
    Result<void> reconnect() override
    {
        return session_reconnect(m_switching.agent, m_switching.connection, m_switching.connector);
    }
    bool follow_main_account(std::string_view, std::string_view main_account) override
    {
        // A move that fails is only told to the app and does not count against the chain: the
        // answer is false only when a notice could not be posted. An empty result, with nothing to
        // announce, answers true without a post.
        Result<std::optional<std::string>> moved = session_follow_main_account(
            m_switching.agent, m_switching.connection, m_switching.connector, main_account);
        if (!moved)
            return m_context.app.notice(moved.error().message());
        return !*moved || m_context.app.notice(**moved);
    }
    // The app channel has no account notice of its own yet: the notice before it says it all.
    bool post_account_back(std::string_view) override { return true; }

private:
    SwitchContext& m_switching;
    WorkerTurnContext& m_context;
    agent::SessionJournal* m_journal;
    std::optional<GoalTurnContext> m_goal;
};

// Ends a turn without an attempt's result. With a text the outcome reads as a failure; without one
// it ends silently, as after a stop during the opening compaction.
AttemptOutcome turn_ended(std::optional<std::string> text)
{
    AttemptOutcome outcome;
    outcome.error = std::move(text);
    return outcome;
}

// Step 3: the options of the turn.
void turn_options_apply(agent::AgentState& agent, const TurnOptions& options, WorkerTurnContext& context)
{
    // Each option overwrites only what it carries; an absent one leaves the value of an earlier
    // turn in force.
    TurnSettings& settings = context.settings;
    if (options.request_value)
        settings.request_value = options.request_value;
    if (options.request_count)
        settings.request_count = std::min(*options.request_count, TURN_REQUEST_COUNT_MAX);
    if (options.time_budget) {
        settings.time_budget = options.time_budget;
        settings.budget_first = options.budget_first;
        settings.budget_second = options.budget_second;
        // The hook gets the new budget before the shared lock is taken below, so it does not run
        // under that lock.
        if (settings.budget_hook)
            settings.budget_hook(*options.time_budget, options.budget_first, options.budget_second);
    }
    const std::lock_guard hold(context.shared.lock);
    if (options.fallback_chain) {
        // An empty chain in the request still replaces the stored one; it only counts as not
        // configured.
        settings.fallback_configured = !options.fallback_chain->empty();
        context.shared.switching.chain = *options.fallback_chain;
    }
    if (options.accounts) {
        context.shared.switching.accounts_config = *options.accounts;
        context.shared.switching.accounts_loader.reset();
        const bool entry = options.accounts->selected_label.has_value();
        // A watcher is needed only when a label is selected and switching is not off. In the other
        // case the reset pointer goes to limits_watcher_install too, which removes a check left by
        // an earlier turn.
        if (entry && switch_mode_in_force(*options.accounts) != SWITCH_OFF)
            settings.limits_watcher = std::make_shared<LimitsWatcher>(context.shared);
        else
            settings.limits_watcher.reset();
        limits_watcher_install(agent, settings.limits_watcher);
    }
}

// Step 5: the requested skill becomes its block; an event ends the turn.
std::optional<AttemptOutcome> skill_expand(agent::AgentState& agent, TurnRequest& request, WorkerTurnContext& context)
{
    if (!request.skills_enabled || !request.skill)
        return std::nullopt;
    // The tools and skills are gathered again before the list is read, so the name is looked up
    // among the skills of this turn.
    turn_tools_refresh(agent);
    const std::vector<agent::SkillEntry> skills = context.worker.turn_skills();
    const auto found = std::ranges::find_if(skills, [&](const agent::SkillEntry& e) { return e.name == *request.skill; });
    if (found == skills.end())
        return turn_ended(agent::skill_missing_notice(*request.skill));
    Result<std::string> block = skill_block_build(found->name, found->path);
    if (!block)
        return turn_ended(block.error().message());
    // The field changes its meaning here: until now it held the skill's name, from now on the
    // block's text, which turn_run_with_checks queues for the model. Expanding twice would look up
    // the text as a name.
    request.skill = std::move(*block);
    return std::nullopt;
}

// Step 8: before the turn, a session on a reserve pair of the selected composite moves to the
// first usable ordinary pair in the policy's order.
std::optional<SwitchTarget> composite_pre_pick(WorkerShared& shared, std::string_view model, std::string_view account,
                                               uint64_t now_s)
{
    // The caller holds the shared lock, since the configuration and the silent list are read here
    // without taking it. No named account, no selected label or switching turned off all mean that
    // the session stays where it is.
    const AccountsConfig& config = shared.switching.accounts_config;
    if (account.empty() || !config.selected_label || switch_mode_in_force(config) == SWITCH_OFF)
        return std::nullopt;
    const accounts::CompositeAccount* composite = accounts::account_find_by_label(config.composites, *config.selected_label);
    if (!composite || composite_pair_missing(config, model, account))
        return std::nullopt;
    // Only a reserve pair is left before the turn, for an ordinary one that can take it: any other
    // pair the session is on (a `/switch`, a limits move) stays.
    const std::string known(account);
    if (!accounts::composite_pair_is_reserve(composite->sources, std::span(&known, 1), model, account))
        return std::nullopt;
    std::vector<std::string> silent;
    // The comparison is strict: an entry whose time equals now has run out, and its account may be
    // picked again.
    for (const ExcludedAccount& entry : shared.silent)
        if (entry.until_s > now_s)
            silent.push_back(entry.account);
    // The candidates come in the policy's order, which takes the composite's stored cursor into
    // account; the first that is not silent, not a reserve and not at a limit wins. For example,
    // with the first candidate silent and the second limited on its model, the third is returned
    // if it is an ordinary pair.
    for (const accounts::CompositeCandidate& candidate : accounts::composite_order_candidates(
             *composite, std::span(&known, 1), now_s, accounts::composite_cursor_read(composite->name))) {
        if (std::ranges::find(silent, candidate.account) != silent.end())
            continue;
        if (accounts::composite_pair_is_reserve(composite->sources, std::span(&known, 1), candidate.model,
                                                candidate.account))
            continue;
        if (accounts::limit_registry_window_kind(candidate.account, candidate.model, now_s).first.has_value() ||
            accounts::limit_registry_model_limited(candidate.account, candidate.model, now_s))
            continue;
        if (candidate.model == model && candidate.account == account)
            return std::nullopt;
        return SwitchTarget{candidate.account, candidate.model, accounts::composite_label(composite->name)};
    }
    // With no usable ordinary pair the session keeps its reserve pair for this turn.
    return std::nullopt;
}

std::string current_label(const agent::AgentState& agent)
{
    return model_at_account(agent.model, agent.account_text);
}

} // namespace

// Tells whether the limits have reached the switch point. It takes the shared lock itself and
// reads the configuration afresh on each call, so switching turned off in the meantime is seen at
// once.
bool LimitsWatcher::crossed(std::string_view model, std::string_view account, const ai::RateLimitSnapshot& limits) const
{
    const uint64_t now_s = worker_now_seconds();
    const std::lock_guard hold(m_shared.lock);
    const AccountsConfig& config = m_shared.switching.accounts_config;
    if (switch_mode_in_force(config) == SWITCH_OFF)
        return false;
    // The setting is in percent and the registry's status in thousandths: a switch point of 90
    // becomes 900. An account without a known status counts as 0 used.
    const uint32_t switch_point = static_cast<uint32_t>(config.switch_at) * 10; // thousandths
    if (accounts::limit_registry_model_limited(account, model, now_s) ||
        accounts::limit_registry_account_status(account, model, now_s).value_or(0) >= switch_point)
        return true;
    if (limits.percent_based != 1 || !limits.tokens_limit || !limits.tokens_remaining)
        return false;
    // Capping the remainder at the limit keeps the unsigned subtraction below from wrapping. With
    // a limit of 1000, 80 left and a switch point of 900, the 920 used cross it; a reported
    // remainder of 1200 is taken as 1000, so 0 are used.
    const uint64_t left = std::min(*limits.tokens_remaining, *limits.tokens_limit);
    return *limits.tokens_limit - left >= switch_point;
}

void limits_watcher_install(agent::AgentState& agent, std::shared_ptr<LimitsWatcher> watcher)
{
    agent::LoopRunState& run = agent::agent_turn_scratch(agent).run;
    // No watcher means no check: clearing it also drops the closure's share in the watcher
    // installed before.
    if (!watcher) {
        run.stop_check = nullptr;
        return;
    }
    // The check lives in the agent's own scratch, so the agent outlives it.
    run.stop_check = [watcher = std::move(watcher), agent_at = &agent](std::string_view account,
                                                                       const ai::RateLimitSnapshot& limits) {
        // The model is read from the agent at the time of the call, so a switch during the turn is
        // judged by the new model, while the account is the one the caller reports.
        return watcher->crossed(agent_at->model, account, limits);
    };
}

bool limits_request_take(agent::AgentState& agent)
{
    // Reading clears the flag, so one request to switch is acted on once. turn_run_with_checks
    // reads the same flag to hold back the goal's step and the follow-ups, so it must be taken
    // only after the attempt has returned.
    return std::exchange(agent::agent_turn_scratch(agent).run.stopped_by_check, false);
}

Result<agent::ProviderConnection> SharedConnector::connect(const SwitchTarget& target)
{
    // The lock is held through the factory's call: connections are made one at a time, and release
    // waits for one that is under way instead of taking the factory from under it.
    const std::lock_guard hold(m_lock);
    if (!m_factory || !*m_factory)
        return std::unexpected(Error::invalid(std::string(TEXT_CONNECTOR_UNAVAILABLE)));
    return (*m_factory)(target);
}

std::shared_ptr<ConnectionFactory> SharedConnector::release()
{
    const std::lock_guard hold(m_lock);
    // The move leaves the slot empty, so a partner that still holds this connector gets the
    // unavailable error from then on. A second release returns null.
    return std::move(m_factory);
}

std::string pair_conversation_key(std::string_view session_id, std::string_view pair_name)
{
    std::string_view rest = session_id;
    // At most one side suffix is cut, so that both sides of a pair lead to the same key. The
    // length of the first suffix is used for either, which requires both to be equally long. An id
    // of s1 with neither suffix and the pair name duo give s1-duo; an id that is nothing but a
    // suffix gives duo.
    if (rest.ends_with(PAIR_SUFFIX_A) || rest.ends_with(PAIR_SUFFIX_B))
        rest.remove_suffix(PAIR_SUFFIX_A.size());
    if (rest.empty())
        return std::string(pair_name);
    return std::string(rest) + "-" + std::string(pair_name);
}

std::string compact_instruction_with(std::optional<std::string_view> instructions)
{
    std::string text(agent::COMPACT_INSTRUCTION);
    // Empty instructions count as none, so the lead-in does not end up with nothing after it.
    if (instructions && !instructions->empty()) {
        text += TEXT_COMPACT_KEEP_LEAD;
        text += *instructions;
    }
    return text;
}

agent::FoldResult history_compact_on_request(agent::AgentState& agent, TurnConnection& connection,
                                             agent::SessionJournal* journal, agent::CompactionSession& session,
                                             std::optional<std::string_view> instructions,
                                             const std::function<void(const agent::TurnEvent&)>& events)
{
    // An earlier stop is cleared first, so that it does not cancel this fold. When the flag is set
    // afterwards, the stop came during the compaction, and turn_context_run relies on that.
    agent.stop->store(false);
    if (!connection.connection)
        return std::unexpected(connection.error);
    agent::ConnectionSideProvider provider(*connection.connection);
    // The wrapper stands in for a caller that wants no events: calling an empty std::function
    // would throw.
    agent::TurnListenerFn listener([&events](const agent::TurnEvent& event) {
        if (events)
            events(event);
    });
    return agent::history_compact_fold(agent, session, provider, compact_instruction_with(instructions),
                                       agent::COMPACT_KEEP_BUDGET, journal, nullptr, listener);
}

// True means that the app is gone and the turn should stop posting; no connection or nothing to
// tell answers false. This is the opposite sense of the channel's own posts, hence the negations.
bool connection_upkeep_after_turn(agent::ProviderConnection* connection, AppChannel& app, TurnSettings& settings)
{
    if (!connection)
        return false;
    const ConnectionUpkeepHooks hooks = CONNECTION_UPKEEP_HOOKS.get();
    if (auto* http = std::get_if<agent::HttpProvider>(&connection->kind))
        while (auto text = ai::provider::notice_queue_pop(*http->config.backend_notices.queue))
            if (!app.notice(*text))
                return true;
    if (auto* claude = std::get_if<agent::ClaudeCode>(&connection->kind))
        while (!claude->notices.empty()) {
            // The text is moved out and its slot removed before the post, so a notice the app did
            // not take is not kept for a later turn.
            const std::string text = std::move(claude->notices.front());
            claude->notices.pop_front();
            if (!app.notice(text))
                return true;
        }
    if (auto* agy = std::get_if<agent::AgyCli>(&connection->kind))
        if (hooks.agy_denied_take && hooks.agy_denied_take(*agy) &&
            !app.notice(state::translate_ui_text(TEXT_AGY_DENIED)))
            return true;
    if (std::holds_alternative<agent::ClaudeCode>(connection->kind) && hooks.claude_home_upkeep) {
        const auto now = std::chrono::steady_clock::now();
        // The first turn checks at once, later ones only after the interval. The time is noted
        // before the hook runs, so a hook that has no question waits the full interval as well;
        // the steady clock keeps changes of the system time out of it.
        if (!settings.claude_upkeep_checked || now - *settings.claude_upkeep_checked >= CLAUDE_UPKEEP_EVERY) {
            settings.claude_upkeep_checked = now;
            if (const std::optional<std::string> question = hooks.claude_home_upkeep(*connection))
                return !app.notice(*question);
        }
    }
    return false;
}

// Answers true only when there was a status text and the app did not take it; other kinds of
// connection have nothing to post.
bool backend_status_post(agent::ProviderConnection& connection, AppChannel& app)
{
    auto* http = std::get_if<agent::HttpProvider>(&connection.kind);
    if (!http)
        return false;
    const auto text = ai::provider::backend_status_text(http->config.backend_notices);
    return text && !app.notice(*text);
}

void pair_connector_finish(agent::AgentState& agent, TurnSettings& settings,
                           std::shared_ptr<ConnectionFactory>& factory, std::shared_ptr<SharedConnector>& shared,
                           PairStart* record)
{
    // The partner is uninstalled first, before its log is emptied and the factory taken back, so
    // that the agent has no partner left to ask while both are changing hands.
    agent::pair_connector_install(agent, nullptr);
    // The exchanges are moved into the record, and the clear that follows removes the emptied
    // entries. Without a record they are dropped, so they do not show up in the next pair turn.
    if (record && settings.partner_log)
        std::ranges::move(*settings.partner_log, std::back_inserter(record->exchanges));
    if (settings.partner_log)
        settings.partner_log->clear();
    settings.pair_turn = false;
    agent::agent_turn_scratch(agent).run.pair_turn_one = false;
    if (shared) {
        factory = shared->release();
        shared.reset();
    }
}

// The partner's model on the session's own account (or on no named account), set in place; none
// for a partner on another account, which needs a connection of its own.
std::optional<TargetLabels> pair_model_in_place(agent::AgentState& agent, std::string_view target)
{
    const Result<state::ModelRef> ref = state::model_ref_parse(target);
    if (!ref || !ref->model)
        return std::nullopt;
    // A target without an account, or with the session's own, can stay on this connection. On m1
    // at account work, the target m2@work changes only the model, while m2@home returns none and
    // the caller makes a full switch. A target that does not parse returns none too, so the full
    // switch reports the error.
    if (ref->account && state::account_address_text(*ref->account) != agent.account_text)
        return std::nullopt;
    TargetLabels labels{*ref->model, agent.account_text, model_at_account(*ref->model, agent.account_text)};
    switch_apply_target(agent, labels);
    return labels;
}

void pair_conversation_leave(agent::AgentState& agent, TurnSettings& settings, const PairConversationLeft& way)
{
    // The reverse of the exchange at the pair's start: the history parked under the left key
    // becomes current again, and the partner's takes its place under the pair's key. When nothing
    // was parked, the conversation goes on empty.
    std::vector<ai::ChatMessage> history;
    if (auto kept = settings.conversation_histories.find(way.left); kept != settings.conversation_histories.end()) {
        history = std::move(kept->second);
        settings.conversation_histories.erase(kept);
    }
    settings.conversation_histories[way.pair] = agent::agent_conversation_switch(agent, std::move(history), way.left);
}

// Must come after pair_connector_finish, which moves the partner's questions and answers into the
// record; before it the app would get the texts without them.
bool pair_update_post(const PairStart& record, AppChannel& app)
{
    std::vector<std::pair<std::string, std::string>> asks;
    for (const PartnerExchange& exchange : record.exchanges)
        asks.emplace_back(exchange.question, exchange.answer);
    return app.pair_update(record.texts, asks);
}

void pair_turn_abort(PairStart& record)
{
    // Only the record is marked. The connector and the conversation are given back separately by
    // the caller.
    record.closed = true;
}

std::optional<AttemptOutcome> turn_context_run(agent::AgentState& agent, TurnConnection& connection,
                                               std::shared_ptr<ConnectionFactory>& factory,
                                               agent::SessionJournal* journal, TurnRequest& request,
                                               WorkerTurnContext& context)
{
    // An empty return means that the app stopped taking posts or that the chain came back without
    // an event; a failure to be shown is returned as an outcome with its text.
    TurnSettings& settings = context.settings;
    // 1-4: time mark, permission context, options, follow-ups.
    if (request.time_mark)
        settings.time_mark = request.time_mark;
    if (request.job_report_mark)
        agent::agent_turn_scratch(agent).run.opening.job_check_since = request.job_report_mark;
    if (request.permission_context)
        context.worker.permission_context_install(request.permission_context);
    if (request.options)
        turn_options_apply(agent, *request.options, context);
    (void)follow_ups_switch(agent, true);
    // 5: the skill.
    if (std::optional<AttemptOutcome> ended = skill_expand(agent, request, context))
        return ended;
    // 6: compaction settings.
    if (request.compaction_threshold) {
        settings.compaction_threshold = request.compaction_threshold;
        settings.context_window = request.context_window;
        // Only the masked bits hold the window's size. When they are zero the window is unknown,
        // and the gate is told so instead of being given a size of zero to reckon with.
        settings.threshold_active = (request.context_window & CONTEXT_WINDOW_TOKENS) != 0;
        settings.compactions_this_turn = 0;
        // The agent loop's gate asks for a compaction when the context passes the threshold.
        agent.context_gate.threshold = *request.compaction_threshold;
        agent.context_gate.window = request.context_window & CONTEXT_WINDOW_TOKENS;
        agent.context_gate.window_known = settings.threshold_active;
    } else {
        settings.compaction_threshold.reset();
        // The limits are read once a session: its own fold point holds again after a turn that
        // turned the automatic fold off.
        agent.context_gate.threshold = agent.session_fold_threshold;
    }
    settings.compaction_markers = request.compaction_threshold.has_value();
    // 7-8: the session's model and the composite's pre-pick.
    const uint64_t now_s = worker_now_seconds();
    std::optional<SwitchTarget> pick;
    {
        // The pick is made under the lock and acted on after it is released: the switch and the
        // blocks after it take the same lock again.
        const std::lock_guard hold(context.shared.lock);
        if (context.shared.session_model != agent.model)
            context.shared.session_model = agent.model;
        pick = composite_pre_pick(context.shared, agent.model, agent.account_text, now_s);
    }
    // A placeholder connection stands in while there is none, so that the switching has a slot.
    agent::ProviderConnection none_connection{agent::RecordedAnswers{}};
    // Whether there is a real connection is always asked of connection.connection, not of this
    // reference. The placeholder is never run, because step 14 returns before the first attempt.
    agent::ProviderConnection& live = connection.connection ? *connection.connection : none_connection;
    SwitchContext switching{agent,         live,           context.connector, context.shared,
                            context.app,   *agent.stop,    context.efforts,   context.levels,
                            context.catalog_knows, &settings.switch_available, &settings.retry_in_place};
    if (pick && connection.connection) {
        // The pre-pick only ever leaves a reserve pair: the notice names it and where the turn goes.
        const std::string reserve = agent.account_text;
        // This is worked out before the switch, as the reserve name above is: afterwards the agent
        // already carries the new model and account, and the comparison would find no change.
        const accounts::SwitchCandidate back{pick->account.value_or(""), pick->model,
                                             pick->model.has_value() && *pick->model != agent.model};
        Result<TargetLabels> switched = agent_switch_to_target(agent, live, context.connector,
                                                               {pick->account, std::nullopt, pick->model, pick->composite_label},
                                                               context.efforts, context.levels);
        if (switched) {
            {
                const std::lock_guard hold(context.shared.lock);
                worker_current_label_set(context.shared, pick->composite_label);
            }
            // The cursor moves only after a switch that worked, and to the pair actually reached,
            // so a failed pick does not count as a use in the composite's order.
            if (pick->composite_label)
                accounts::composite_cursor_store(accounts::label_strip_marker(*pick->composite_label), switched->model,
                                                 switched->account);
            if (!context.app.account_switched(*switched, accounts::limit_reserve_return_text(reserve, back), {}))
                return std::nullopt;
        } else {
            {
                const std::lock_guard hold(context.shared.lock);
                // A failed pre-pick does not end the turn: the account is set aside for a while,
                // the app is told, and the turn goes on from the reserve pair.
                limits_snooze_add(context.shared, pick->account.value_or(""), now_s + SNOOZE_SECONDS);
            }
            if (!context.app.notice(state::translate_filled(TEXT_LIMITS_FAILED, {switched.error().message()})))
                return std::nullopt;
        }
    }
    // 9: the limits check.
    if (connection.connection) {
        // This runs after the pre-pick so that it judges the pair the turn would really use.
        const BeforeAttempt before = limits_switch_before_attempt(switching);
        if (before.kind == BeforeAttempt::Kind::AppGone)
            return std::nullopt;
        if (before.kind == BeforeAttempt::Kind::Notice && !context.app.notice(before.notice))
            return std::nullopt;
    }
    // 10-11: the silence flags and the composite membership note.
    std::optional<std::string> not_a_pair;
    {
        const std::lock_guard hold(context.shared.lock);
        const AccountsConfig& config = context.shared.switching.accounts_config;
        // Set only now because the steps above may have changed the model and the account. It
        // holds only in the automatic mode and while a target to switch to exists; the switching
        // code reads it through the pointer given above.
        settings.switch_available =
            switch_mode_in_force(config) == SWITCH_AUTO &&
            limits_switch_target(context.shared, agent.model, agent.account_text, now_s).has_value();
        settings.retry_in_place = false;
        not_a_pair = composite_membership_note(context.shared, agent.model, agent.account_text);
    }
    if (not_a_pair &&
        !context.app.notice(composite_not_member_note(current_label(agent), accounts::label_strip_marker(*not_a_pair))))
        return std::nullopt;
    // 12: compaction first.
    if (request.compact_first) {
        const agent::FoldResult folded =
            history_compact_on_request(agent, connection, journal, context.worker.compaction_session(), std::nullopt);
        // A fold that failed is reported to the app with its error and does not end the turn,
        // which then goes on with the history as it stands.
        const Result<void> compacted =
            folded ? Result<void>{} : Result<void>(std::unexpected(Error::invalid(folded.error())));
        if (!context.app.compaction_done(context.worker.compaction_report(request.compact_value, compacted)))
            return std::nullopt;
        if (folded && folded->notice && !context.app.notice(*folded->notice))
            return std::nullopt;
        // This has to be asked here, because the turn's start clears the flag again: a stop during
        // the compaction would otherwise be lost and the message sent all the same.
        if (agent.stop->load())
            return turn_ended(std::nullopt);
    }
    // 13: the pair start.
    std::shared_ptr<SharedConnector> shared_connector;
    // The conversation a pair turn left, taken up again when the turn is over.
    std::optional<PairConversationLeft> pair_left;
    if (request.pair_start) {
        PairStart& start = *request.pair_start;
        const std::string key = pair_conversation_key(agent.thread_id, start.pair_name);
        // The conversation left keeps its history for the way back.
        const std::string left = agent::agent_turn_scratch(agent).conversations.current_key;
        pair_left = PairConversationLeft{key, left};
        // This process's own record of the partner's conversation, with its tool calls; without
        // one (a continued session) the conversation the pair kept.
        std::vector<ai::ChatMessage> history = std::move(start.history);
        if (auto kept = settings.conversation_histories.find(key); kept != settings.conversation_histories.end()) {
            // A player new to the pair does not go on with an earlier pair's conversation.
            if (!start.first_of_side)
                history = std::move(kept->second);
            settings.conversation_histories.erase(kept);
        }
        // The agent takes up the pair's history under its key, and the one it had is parked under
        // the left key, where pair_conversation_leave looks for it.
        settings.conversation_histories[left] = agent::agent_conversation_switch(agent, std::move(history), key);
        const bool names_account = start.target.find('@') != std::string::npos;
        // A target is compared in its own form: one that names an account with the full label, a
        // bare model name with the model only. On m1, the bare target m1 therefore needs no
        // switch, whatever the account is.
        const std::string now_label = names_account ? current_label(agent) : agent.model;
        if (start.target != now_label && connection.connection) {
            // A partner on the session's own account keeps the connection: only the model changes.
            std::optional<TargetLabels> in_place = pair_model_in_place(agent, start.target);
            Result<TargetLabels> switched = in_place ? Result<TargetLabels>(std::move(*in_place))
                                                     : agent_switch_to_target(agent, live, context.connector,
                                                                              {std::nullopt, std::nullopt, start.target},
                                                                              context.efforts, context.levels);
            if (!switched) {
                // Only the conversation has to be put back here, since the factory is borrowed and
                // the partner installed further down.
                pair_conversation_leave(agent, settings, *pair_left);
                return turn_ended(switched.error().message());
            }
            if (!context.app.model_switched(*switched))
                return std::nullopt;
        }
        shared_connector = std::make_shared<SharedConnector>(std::move(factory));
        // The slot is filled with a factory that only fails, so a use of it during the pair turn
        // gets the busy error instead of a null pointer. The partner connects through the shared
        // connector, and pair_connector_finish brings the real factory back.
        factory = std::make_shared<ConnectionFactory>([](const SwitchTarget&) -> Result<agent::ProviderConnection> {
            return std::unexpected(Error::invalid(std::string(TEXT_CONNECTOR_BUSY)));
        });
        PairPartner::Setup partner;
        // A partner without an account of its own answers on the session's account.
        partner.target = {start.partner_account.value_or(agent.account_text), start.partner_model, std::nullopt};
        partner.partner_label = start.partner_label;
        partner.model = agent.model_record;
        partner.model.name = start.partner_model;
        partner.asking = start.side == 1 ? agent::PairSide::B : agent::PairSide::A;
        partner.answering_model =
            start.partner_account ? start.partner_model + "@" + *start.partner_account : start.partner_model;
        partner.task = start.task;
        // The copy is taken after the conversation switch, so the partner gets the pair's history
        // and not the one the session left.
        partner.history = agent.history;
        partner.connector = shared_connector;
        partner.cancel = agent.stop;
        if (!settings.partner_log)
            settings.partner_log = std::make_shared<std::vector<PartnerExchange>>();
        // The log is shared with the partner through the same pointer, so it is emptied in place
        // rather than replaced; each pair turn then starts with no exchanges.
        settings.partner_log->clear();
        partner.log = settings.partner_log;
        agent::pair_connector_install(agent, std::make_unique<PairPartner>(std::move(partner)));
        settings.pair_turn = start.pair_turn;
        agent::agent_turn_scratch(agent).run.pair_turn_one = start.discussion_turn;
    }
    // 14: no connection.
    if (!connection.connection) {
        // The pair's setup is already done at this point, so it is undone in the same order as at
        // a normal end: first the connector and the factory, then the conversation.
        if (request.pair_start) {
            pair_turn_abort(*request.pair_start);
            pair_connector_finish(agent, settings, factory, shared_connector, &*request.pair_start);
        }
        if (pair_left)
            pair_conversation_leave(agent, settings, *pair_left);
        return turn_ended(connection.error);
    }
    // 15: the turn's start.
    context.worker.turn_start_housekeeping();
    agent.stop->store(false);
    context.status.turn_started(agent.model, agent.account_text, request.status_texts);
    if (journal) {
        // The composite the session runs on (none: a plain model or a pool's account).
        const std::lock_guard hold(context.shared.lock);
        const AccountsConfig& config = context.shared.switching.accounts_config;
        const bool on_composite =
            config.selected_label && accounts::account_find_by_label(config.composites, *config.selected_label);
        context.worker.journal_account_label_set(on_composite ? config.selected_label : std::nullopt);
    }
    // 16: the first attempt and the recovery loop.
    // A pair turn's first attempt is not journalled; every further attempt gets the goal afresh.
    std::optional<GoalTurnContext> goal = request.goal;
    AttemptOutcome first = turn_run_with_checks(agent, live, request.pair_start ? nullptr : journal, request,
                                                context.app, context.worker.checks());
    // The attempt moves the goal out of the request and puts it back with the base it took.
    // Copying it again gives the reruns that base; the copy made before the attempt would still
    // lack it.
    if (request.goal)
        goal = request.goal;
    WorkerChainSteps steps(switching, context, journal, std::move(goal));
    std::optional<AttemptOutcome> event;
    {
        // The chain gets the address of the lock and not a held lock, because its steps, such as
        // switch_to, take the same lock themselves.
        ChainTurn turn{agent, &live, *agent.stop, context.shared.switching, request.overflow_compaction,
                       &context.shared.lock};
        event = turn_fallback_chain_run(turn, steps, std::move(first));
    }
    // 17: the pair turn's end.
    if (request.pair_start)
        pair_connector_finish(agent, settings, factory, shared_connector, &*request.pair_start);
    // The partner's conversation is parked again: the session's own turns, /new and a resume
    // find the conversation the pair left, not the partner's.
    if (pair_left)
        pair_conversation_leave(agent, settings, *pair_left);
    // 18: the end.
    if (!event) {
        // Without an event there is nothing to post for the pair, so its record is closed instead.
        // The factory and the conversation have already been given back above.
        if (request.pair_start)
            pair_turn_abort(*request.pair_start);
        return std::nullopt;
    }
    if (request.pair_start && !pair_update_post(*request.pair_start, context.app))
        return std::nullopt;
    if (backend_status_post(live, context.app))
        return std::nullopt;
    if (connection_upkeep_after_turn(&live, context.app, settings))
        return std::nullopt;
    // The status is given an empty text after a turn that did not fail, so only a failure's
    // message is passed on.
    context.status.turn_ended(event->failed() ? *event->error : std::string());
    return event;
}

} // namespace quarnel::turn
