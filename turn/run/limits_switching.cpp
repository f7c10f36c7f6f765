/*
 * Decides, for a session with a person in front of it, when to leave the current account, and
 * carries the move out. limits_switch_before_attempt asks the registry before a request goes out;
 * limits_switching_after_failure records a failure and then reruns, waits, switches, ends the turn
 * or hands over to the fallback chain. Both pick a target under the worker lock, release it for
 * questions, connecting and waiting, move the agent through agent_switch_to_target and report
 * through the AppChannel, whose false answer to a report means the app is gone. Snoozes and the
 * failed-switch mark carry what one round learned into the next.
 */
#include "turn/run/limits_switching.h"

#include "accounts/usage/account_switch.h"
#include "accounts/usage/limit_failure.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/limit_texts.h"
#include "ai/effort.h"
#include "agent/provider_exchange.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "turn/run/attempt_steps.h"

#include <algorithm>
#include <limits>

namespace quarnel::turn {

namespace {

bool is_antigravity(std::string_view account)
{
    // The slash in the prefix keeps out a provider whose name merely begins with the same letters.
    return account == "antigravity" || account.starts_with("antigravity/");
}

std::string target_text(const SwitchTargetSpec& target)
{
    // A model that already contains '@' is taken as complete. Model "m" with account "p/a" gives
    // "m@p/a", while "m@p" stays as it is whatever the account. Without a model the account is
    // shown, then the composite's label, then nothing.
    if (target.model)
        return target.account && target.model->find('@') == std::string::npos ? *target.model + "@" + *target.account
                                                                              : *target.model;
    return target.account.value_or(target.composite_label.value_or(""));
}

// Unlike target_text this leaves the composite out: a target with neither model nor account gives
// an empty label.
std::string target_label(const SwitchTarget& target)
{
    if (target.model)
        return model_at_account(*target.model, target.account.value_or(""));
    return target.account.value_or("");
}

// The switch the registry offers for the current account: nothing when its limit is not open,
// a target, or a limit with no eligible account. Under the worker lock.
struct SwitchChoice {
    // `target` is set exactly when the kind is Target, so a caller may dereference it after
    // checking the kind.
    enum class Kind : uint8_t { Nothing, Limited, Target };
    Kind kind = Kind::Nothing;
    std::optional<SwitchTarget> target;
    // Filled in before the first return of switch_choose_current, so it is valid for all three
    // kinds.
    uint8_t mode = SWITCH_OFF;
};

} // namespace

std::string account_key_refused_text(std::string_view refused, std::string_view taken)
{
    // The cache remark is appended with no separator of its own.
    return state::translate_filled(TEXT_KEY_SWITCH, {refused, taken}) + state::ui_text(TEXT_CACHE_COLD);
}

std::string composite_sources_silent_text(std::string_view composite, uint64_t asked)
{
    return state::translate_filled(TEXT_ALL_SILENT, {composite, std::to_string(asked)});
}

// Expects the caller to hold the worker lock, as both callers here do; it takes none itself. It
// repeats the composite's pair search until it meets a target whose account is not excluded.
std::optional<SwitchTarget> limits_switch_target(const WorkerShared& shared, std::string_view model,
                                                 std::string_view account, uint64_t now_s)
{
    const std::vector<std::string> excluded = worker_exclusions(shared, now_s);
    // The search runs on a scratch state with copies of the three fields it is given here. Passing
    // over an excluded account therefore does not mark it as failed for the rest of the turn.
    RunSwitchState scratch;
    scratch.accounts_config = shared.switching.accounts_config;
    scratch.tried_set = shared.switching.tried_set;
    scratch.failed_targets = shared.switching.failed_targets;
    while (true) {
        std::optional<SwitchTarget> target = composite_next_pair(scratch, model, account, now_s);
        // No target ends the search, and a target without an account cannot be checked against the
        // exclusions, so it is returned as found.
        if (!target || !target->account || std::ranges::find(excluded, *target->account) == excluded.end())
            return target;
        // The scratch failure entry makes the next search go past this target; without it the loop
        // would get the same answer again.
        scratch.failed_targets.push_back(*target);
    }
}

namespace {

// The registry's view of the run's accounts configuration.
accounts::AccountsConfig accounts_config_of(const AccountsConfig& config)
{
    accounts::AccountsConfig out;
    out.composites = config.composites;
    out.current_label = config.selected_label;
    // Clamped before the cast, so a number above SWITCH_AUTO becomes SWITCH_AUTO instead of an
    // enum value that does not exist.
    out.mode = static_cast<accounts::SwitchMode>(std::min<uint8_t>(config.global_mode, SWITCH_AUTO));
    out.switch_at = config.switch_at;
    return out;
}

// The decision of the account switch (a spent account, or one past its composite's threshold,
// leaves for the first usable pair not tried or failed in this turn); an open limit with nowhere
// to go is Limited, so the person hears of it before the attempt.
SwitchChoice switch_choose_current(WorkerShared& shared, std::string_view model, std::string_view account,
                                   uint64_t now_s)
{
    // Held to the end of the function, so the configuration, the exclusions and the tried set
    // belong to the same moment. The helpers called below must not take this lock again.
    const std::lock_guard hold(shared.lock);
    SwitchChoice choice;
    const AccountsConfig& turn_config = shared.switching.accounts_config;
    choice.mode = switch_mode_in_force(turn_config);
    // Kept apart from the decision, because an account can be told to leave at its threshold while
    // no limit is open yet.
    const bool limited = accounts::limit_registry_model_limited(account, model, now_s).has_value();
    const accounts::AccountsConfig config = accounts_config_of(turn_config);
    const std::vector<std::string> excluded = worker_exclusions(shared, now_s);
    const accounts::SwitchDecision decision = accounts::account_switch_choose(config, model, account, now_s, excluded);
    if (decision.kind != accounts::SwitchDecision::Kind::Stay) {
        std::vector<std::string> tried = shared.switching.tried_set;
        // A failed target counts as tried only if it names both account and model; a partial one
        // has no label to compare.
        for (const SwitchTarget& failed : shared.switching.failed_targets)
            if (failed.account && failed.model)
                tried.push_back(model_at_account(*failed.model, *failed.account));
        const accounts::CompositeAccount* composite = accounts::account_current_entry(config);
        // The candidate comes without its composite, so the current entry has to exist too: the
        // target carries its label. If either is missing, the open limit below decides.
        if (const std::optional<accounts::SwitchCandidate> candidate =
                accounts::account_first_usable(config, model, account, now_s, tried, excluded);
            candidate && composite) {
            choice.target = SwitchTarget{candidate->account, candidate->model, accounts::composite_label(composite->name)};
            choice.kind = SwitchChoice::Kind::Target;
            return choice;
        }
    }
    // An account past its threshold with nowhere to go ends here as Nothing: it is still usable,
    // so the attempt goes out on it.
    if (!limited)
        return choice;
    // With an open limit a second search is made, this time by the turn's own pair order. Only
    // when that finds nothing as well is the choice Limited.
    choice.target = limits_switch_target(shared, model, account, now_s);
    choice.kind = choice.target ? SwitchChoice::Kind::Target : SwitchChoice::Kind::Limited;
    return choice;
}

// The reset the failure text names, else the end of the account's usage window.
std::optional<uint64_t> known_reset(std::string_view model, std::string_view account, std::string_view text,
                                    uint64_t now_s)
{
    // The text comes first because it speaks of the very failure at hand, while the window is only
    // what the registry knows of the account.
    if (const std::optional<uint64_t> from_text = accounts::limit_reset_from_text(text, now_s))
        return from_text;
    if (const std::optional<accounts::WindowUsage> window = accounts::limit_registry_window_usage(account, model, now_s);
        window && window->has_until)
        return window->until;
    return std::nullopt;
}

// The question's first part: the account as the registry sees it now, spent or near its window's
// end, and until when.
std::string limit_description(std::string_view model, std::string_view account, uint64_t now_s)
{
    return accounts::limit_status_text(accounts::account_limit_status(account, model, now_s), now_s);
}

// The no-eligible line from the worker's configuration and exclusions.
std::string worker_no_eligible_notice(WorkerShared& shared, std::string_view model, std::string_view account,
                                      uint64_t now_s)
{
    AccountsConfig config;
    std::vector<std::string> excluded;
    {
        // Only the copies are made under the lock; the text is built after it is released. Callers
        // must not hold the lock when they come here.
        const std::lock_guard hold(shared.lock);
        config = shared.switching.accounts_config;
        excluded = worker_exclusions(shared, now_s);
    }
    return limits_no_eligible_notice(config, model, account, now_s, excluded);
}

void snooze(WorkerShared& shared, std::string_view account, uint64_t until_s)
{
    // Takes the lock itself, so it has to be called before a caller locks for its own changes, as
    // the failed switch in limits_switching_after_failure does.
    const std::lock_guard hold(shared.lock);
    limits_snooze_add(shared, account, until_s);
}

std::optional<std::string> notice_take_locked(WorkerShared& shared, LimitStatusRecord status)
{
    // The locking form of limit_notice_take_changed, for callers outside the lock.
    const std::lock_guard hold(shared.lock);
    return limit_notice_take_changed(shared, std::move(status));
}

AttemptOutcome ended_with(std::string text)
{
    // The other fields keep their defaults: event Ended, kind Blocked, status 0. Because `error`
    // is set, failed() is true even for an empty text.
    AttemptOutcome outcome;
    outcome.error = std::move(text);
    return outcome;
}

ChainSteps::Switching final_text(std::string text)
{
    return {ChainSteps::Switching::Kind::Final, ended_with(std::move(text))};
}

} // namespace

ai::EffortLevel effort_for_accepted(ai::EffortLevel wanted, const std::optional<ai::EffortList>& accepted)
{
    // Without a list of accepted levels the answer is Off, whatever was wanted; with one, the
    // wanted level is moved to the nearest entry.
    return accepted ? ai::effort_list_nearest(wanted, *accepted) : ai::EffortLevel::Off;
}

// Connects first and sets the effort afterwards. When the connection fails, the agent keeps its
// pair and its effort, and the error names the target as it was asked for. On success the effort
// comes from the model's suffix, the session's level or the configured entry, in that order.
Result<TargetLabels> agent_switch_to_target(agent::AgentState& agent, agent::ProviderConnection& connection,
                                            SwitchConnector& connector, const SwitchTargetSpec& target,
                                            std::span<const ModelEffortEntry> efforts,
                                            const EffortLevelsLookup& levels)
{
    // Judged by the target's account, or by the session's if the target names none, and fixed
    // before the connect can change the agent's account.
    const bool antigravity = is_antigravity(target.account.value_or(agent.account_text));
    SwitchTarget to{target.account, target.model, target.composite_label};
    // The level the session runs at: the one set in it, else the one it started with (from the
    // settings or the command line), which only the word records.
    std::optional<ai::EffortLevel> wanted = agent.effort_slots[agent.second_effort_slot ? 1 : 0];
    if (!wanted && !agent.effort_text.empty())
        wanted = ai::effort_parse_word(agent.effort_text);
    // A level written into the model name beats the session's. Only the base name goes to the
    // connector; `target` keeps the full name for the error text.
    if (to.model && antigravity) {
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(*to.model);
        if (split.level) {
            wanted = split.level;
            to.model = std::string(split.base);
        }
    }
    Result<TargetLabels> labels = limits_target_connect(agent, connection, connector, to);
    if (!labels)
        return std::unexpected(
            Error::invalid(state::translate_filled(TEXT_MODEL_NOT_CHANGED, {target_text(target), labels.error().message()})));
    // The connect does not fill this in; the app needs it to show which composite the new pair
    // belongs to.
    labels->composite = target.composite_label;
    // The lookup runs after the switch, so it sees the new pair's agent and connection. With
    // wanted high and no lookup, or a lookup that knows no levels, the word set is the one for
    // Off.
    if (wanted) {
        agent::agent_effort_word_set(
            agent, ai::effort_word(effort_for_accepted(*wanted, levels ? levels(agent, connection) : std::nullopt)));
    } else if (!antigravity) {
        // Reached only when the session has no level at all. An entry may name the bare model or
        // the full label, and the first that fits wins.
        const auto entry = std::ranges::find_if(efforts, [&](const ModelEffortEntry& e) {
            return e.model == labels->model || e.model == labels->label;
        });
        // A word that cannot be parsed leaves the effort as it was and does not undo the switch.
        if (entry != efforts.end())
            if (const std::optional<ai::EffortLevel> level = ai::effort_parse_word(entry->effort))
                agent::agent_effort_word_set(agent, ai::effort_word(*level));
    }
    return labels;
}

std::string limits_no_eligible_notice(const AccountsConfig& config, std::string_view model, std::string_view account,
                                      uint64_t now_s, std::span<const std::string> excluded)
{
    const accounts::SwitchDecision decision =
        accounts::account_switch_choose(accounts_config_of(config), model, account, now_s, excluded);
    // Here the decision itself brings the earliest reset among the accounts it looked at.
    if (decision.kind == accounts::SwitchDecision::Kind::NoEligible)
        return accounts::limit_no_switch_text(decision.status, decision.earliest, now_s);
    // Outside a composite (or with its other pairs out of this turn) the account's own end is the
    // next one the person can count on.
    const accounts::AccountLimitStatus status = accounts::account_limit_status(account, model, now_s);
    std::optional<accounts::EarliestReset> own;
    // An open limit goes before the usage window, and a window without a known end is not used.
    // With neither, `own` stays empty and the text names no reset from here.
    if (status.limit)
        own = accounts::EarliestReset{std::string(account), status.limit->until};
    else if (status.window && status.window->has_until)
        own = accounts::EarliestReset{std::string(account), status.window->until};
    return accounts::limit_no_switch_text(status, own, now_s);
}

// Expects the worker lock to be held; notice_take_locked is the form that takes it.
std::optional<std::string> limit_notice_take_changed(WorkerShared& shared, LimitStatusRecord status)
{
    // Copied out before the record is moved into the store, which would leave nothing to return.
    std::string notice = status.notice;
    // The store answers false when the record brings nothing new, and then no notice is due; this
    // keeps one limit from being announced before every attempt.
    if (!limit_status_store(shared, std::move(status)))
        return std::nullopt;
    return notice;
}

bool limits_switch_question(AppChannel& app, std::string_view limit_text, std::string_view target_label,
                            std::string_view current_label)
{
    Question question;
    question.id = std::string(QUESTION_ID_LIMITS);
    question.text = state::translate_filled(TEXT_QUESTION_LIMITS, {limit_text, target_label});
    question.options.push_back({state::translate_filled(TEXT_QUESTION_SWITCH, {target_label}),
                                state::ui_text(TEXT_QUESTION_SWITCH_NOTE)});
    question.options.push_back({state::translate_filled(TEXT_QUESTION_STAY, {current_label}),
                                state::ui_text(TEXT_QUESTION_STAY_NOTE)});
    // The order of the options carries the meaning: index 0 is the switch. Staying and getting no
    // answer at all both count as no.
    return app.ask(question) == std::optional<size_t>(0);
}

// Returns at once when the account may go on, when only a notice is due or after one successful
// switch. Another round follows only a target that could not be connected.
BeforeAttempt limits_switch_before_attempt(SwitchContext& context)
{
    while (true) {
        // Read again in each round, because connecting may have taken long enough for a limit or a
        // snooze to run out.
        const uint64_t now_s = worker_now_seconds();
        const std::string model = context.agent.model;
        const std::string account = context.agent.account_text;
        const std::string old_label = model_at_account(model, account);
        const SwitchChoice choice = switch_choose_current(context.shared, model, account, now_s);
        if (choice.kind == SwitchChoice::Kind::Nothing)
            return {};
        // There is no failure text yet, so in practice the reset comes from the usage window.
        const std::optional<uint64_t> reset = known_reset(model, account, {}, now_s);
        if (choice.kind == SwitchChoice::Kind::Limited) {
            std::string notice = worker_no_eligible_notice(context.shared, model, account, now_s);
            // If this notice was already stored, the attempt simply goes out without repeating it.
            if (std::optional<std::string> changed =
                    notice_take_locked(context.shared, {account, 1, reset, std::move(notice)}))
                return {BeforeAttempt::Kind::Notice, std::move(*changed)};
            return {};
        }
        const SwitchTarget& target = *choice.target;
        const std::string label = target_label(target);
        if (choice.mode == SWITCH_ASK &&
            !limits_switch_question(context.app, limit_description(model, account, now_s), label, old_label)) {
            // What is snoozed is the account the person declined, not the current one. It rests
            // until the current account's reset, or for SNOOZE_SECONDS if no reset is known, and
            // the attempt stays where it is.
            snooze(context.shared, target.account.value_or(""), reset.value_or(now_s + SNOOZE_SECONDS));
            return {};
        }
        Result<TargetLabels> switched = agent_switch_to_target(context.agent, context.connection, context.connector,
                                                               {target.account, std::nullopt, target.model, target.composite_label},
                                                               context.efforts, context.levels);
        if (!switched) {
            if (!context.app.notice(state::translate_filled(TEXT_LIMITS_FAILED, {switched.error().message()})))
                return {BeforeAttempt::Kind::AppGone, {}};
            // The only thing that changes between two rounds: the loop relies on this snooze to
            // bring another target or none. Without it the same connection would be tried over and
            // over.
            snooze(context.shared, target.account.value_or(""), now_s + SNOOZE_SECONDS);
            continue;
        }
        // The old names are used on purpose, since the agent already carries the new ones: the
        // limit is noted for the account that was left.
        if (reset)
            accounts::limit_registry_record_hit(account, model, *reset, now_s);
        std::vector<std::string> tried;
        {
            // The new label is set and the tried set copied under one lock; the posts to the app
            // follow after it is released.
            const std::lock_guard hold(context.shared.lock);
            worker_current_label_set(context.shared, target.composite_label.value_or(switched->account));
            tried = context.shared.switching.tried_set;
        }
        // No request has failed yet, so the note is given the kind UsageLimit and status 0.
        const std::string message =
            composite_switch_note(model, account, switched->model, switched->account, agent::FailureClass::UsageLimit, 0,
                                  now_s);
        if (!context.app.account_switched(*switched, message, tried))
            return {BeforeAttempt::Kind::AppGone, {}};
        // The refresh is posted only when a lookup is installed and knows the new pair; an unset
        // lookup skips it.
        if (context.catalog_knows && context.catalog_knows(switched->account, switched->model) &&
            !context.app.catalog_refreshed(switched->account))
            return {BeforeAttempt::Kind::AppGone, {}};
        // Carries no notice, because account_switched has already delivered the message.
        return {BeforeAttempt::Kind::Switched, {}};
    }
}

// Records the failure once, then plans in a loop that comes round only after a failed connect. The
// model, account, failure text and kind are taken at the start and stay the same in every round.
// `rerun` is called without the worker lock, and its outcome goes back as Loop for the recovery
// loop to judge afresh.
ChainSteps::Switching limits_switching_after_failure(SwitchContext& context, const AttemptOutcome& outcome,
                                                     const std::function<AttemptOutcome()>& rerun)
{
    using Kind = ChainSteps::Switching::Kind;
    const uint64_t now_s = worker_now_seconds();
    const std::string model = context.agent.model;
    const std::string account = context.agent.account_text;
    const std::string old_label = model_at_account(model, account);
    const std::string failure = outcome.error.value_or("");
    const agent::FailureClass kind = outcome.kind;

    accounts::limit_record_failure(account, model, failure, static_cast<uint8_t>(kind), now_s);
    {
        const std::lock_guard hold(context.shared.lock);
        // The pair is marked before the first plan, so the search for the next one starts with it
        // already counted. A broken stream also puts the account on the silent list for
        // SNOOZE_SECONDS.
        turn_tried_set_add(context.shared.switching, model, account, kind);
        if (kind == agent::FailureClass::StreamBroke)
            limits_silent_add(context.shared, account, now_s + SNOOZE_SECONDS);
    }
    const std::optional<uint64_t> reset = known_reset(model, account, failure, now_s);
    while (true) {
        // These are copies of what the lock guards, needed after it is released for the question,
        // the texts and the connect.
        CompositeDecision decision;
        std::optional<std::string> composite;
        bool only_silence = false;
        size_t tried = 0;
        {
            const std::lock_guard hold(context.shared.lock);
            RunSwitchState& state = context.shared.switching;
            CompositePlan plan;
            plan.next = limits_switch_target(context.shared, model, account, now_s);
            plan.pairs_asked = state.tried_set.size();
            plan.chain_present = !state.chain.empty();
            // This and the known reset are what set the plan apart from limits_switch_run: here
            // there is someone to ask, and waiting is possible.
            plan.can_ask = true;
            plan.reset_known = reset.has_value();
            // Recognised by the words in the failure text, so a change to that wording where it is
            // produced has to be made here as well.
            plan.empty_again = context.switch_available && *context.switch_available &&
                               failure.find("sent nothing") != std::string::npos;
            plan.already_moved = state.switch_failed;
            plan.switch_mode = switch_mode_in_force(state.accounts_config);
            decision = composite_switch_decide(kind, plan);
            composite = state.accounts_config.selected_label;
            only_silence = !state.tried_not_only_silence;
            tried = state.tried_set.size();
        }
        // A silence that does not lead to a switch clears both flags. This has to happen before
        // the cases below, because staying in place raises retry_in_place again.
        if (kind == agent::FailureClass::StreamBroke && decision.kind != CompositeDecision::Kind::Switch) {
            if (context.switch_available)
                *context.switch_available = false;
            if (context.retry_in_place)
                *context.retry_in_place = false;
        }
        // Built outside the lock, which it takes for itself, and ahead of the cases because both
        // the wait and the refusal to switch use it.
        const std::string limit_notice = worker_no_eligible_notice(context.shared, model, account, now_s);
        switch (decision.kind) {
        case CompositeDecision::Kind::Fallback:
            return {Kind::HandOver, {}};
        case CompositeDecision::Kind::Stay: {
            if (decision.which == 1) {
                if (context.retry_in_place)
                    *context.retry_in_place = true;
                return {Kind::Loop, rerun()};
            }
            // Wait for the known reset.
            const std::optional<std::string> notice = notice_take_locked(context.shared, {account, 0, reset, limit_notice});
            const std::string shown = notice.value_or("");
            // The registry's record of this limit and the reply's own reset: the earlier one; a
            // reset already due is tried again in 30 s.
            const uint64_t due_s =
                accounts::limit_reset_from_reply(accounts::limit_registry_model_limited(account, model, now_s), failure,
                                                 now_s)
                    .value_or(0);
            const uint64_t wait_s = due_s == 0 ? 30 : due_s;
            // Seconds become milliseconds, so the sum is compared with the largest value divided
            // by 1000 first; a deadline that would wrap becomes the largest value.
            const uint64_t deadline_ms =
                now_s + wait_s > std::numeric_limits<uint64_t>::max() / 1000 ? std::numeric_limits<uint64_t>::max()
                                                                            : (now_s + wait_s) * 1000;
            // The app learns of the wait before it starts, so it can show the deadline and the
            // notice while this thread is blocked.
            if (!context.app.turn_wait(deadline_ms, shown))
                return {Kind::Gone, {}};
            // A cancelled wait ends the turn with the failure that caused it instead of trying
            // again.
            if (!turn_wait_cancellable(std::chrono::seconds(wait_s), context.cancel))
                return final_text(failure + "\n" + shown);
            // The limits may have changed during the wait, so the account is checked once more. A
            // switch made there is already in the agent when the rerun starts; only a vanished app
            // stops it.
            if (limits_switch_before_attempt(context).kind == BeforeAttempt::Kind::AppGone)
                return {Kind::Gone, {}};
            AttemptOutcome again = rerun();
            // Locked only after the rerun has finished, since an attempt can last long. Clearing
            // the set lets the pairs tried before the wait be asked again.
            const std::lock_guard hold(context.shared.lock);
            context.shared.switching.tried_set.clear();
            return {Kind::Loop, std::move(again)};
        }
        case CompositeDecision::Kind::NoSwitch: {
            // A notice not shown before ends the turn and tells the person why. If it was already
            // known, the failure goes to the fallback chain instead.
            if (decision.which == 1) {
                if (const std::optional<std::string> notice =
                        notice_take_locked(context.shared, {account, 1, reset, limit_notice}))
                    return final_text(failure + "\n" + *notice);
                return {Kind::HandOver, {}};
            }
            // The composite has no pair left. If silence was all its sources had to offer, the
            // text says that and gives their number; otherwise the exhausted note carries the
            // failure, with the limit notice added only if it is new.
            if (decision.which == 2 && composite) {
                const std::string label(accounts::label_strip_marker(*composite));
                if (only_silence)
                    return final_text(composite_sources_silent_text(label, tried));
                std::string text = composite_exhausted_note(label, tried, failure);
                if (const std::optional<std::string> notice =
                        notice_take_locked(context.shared, {account, 2, reset, limit_notice}))
                    text += "\n" + *notice;
                return final_text(std::move(text));
            }
            return {Kind::HandOver, {}};
        }
        case CompositeDecision::Kind::Switch:
            // Leaves only the case selection; the switch itself is carried out below, still in the
            // same round.
            break;
        }
        const SwitchTarget& target = decision.target;
        const std::string label = target_label(target);
        if (decision.ask_first &&
            !limits_switch_question(context.app, limit_description(model, account, now_s), label, old_label)) {
            // The declined target rests as it does before an attempt, but here a request has
            // already failed, so the answer is a hand-over to the chain and not another try.
            snooze(context.shared, target.account.value_or(""), reset.value_or(now_s + SNOOZE_SECONDS));
            return {Kind::HandOver, {}};
        }
        // A refused account is put to rest before the move, so a later choice does not lead
        // straight back to it.
        if (kind == agent::FailureClass::AccessRefused || kind == agent::FailureClass::SignInNeeded)
            snooze(context.shared, account, now_s + SNOOZE_SECONDS);
        Result<TargetLabels> switched = agent_switch_to_target(context.agent, context.connection, context.connector,
                                                               {target.account, std::nullopt, target.model, target.composite_label},
                                                               context.efforts, context.levels);
        if (!switched) {
            if (!context.app.notice(state::translate_filled(TEXT_LIMITS_FAILED, {switched.error().message()})))
                return {Kind::Gone, {}};
            // The snooze locks for itself and so has to come before the guard on the next line.
            // Together with switch_failed it makes the next plan differ from this one.
            snooze(context.shared, target.account.value_or(""), now_s + SNOOZE_SECONDS);
            const std::lock_guard hold(context.shared.lock);
            context.shared.switching.switch_failed = true;
            continue;
        }
        std::string notice;
        const std::string cold(state::translate_ui_text(TEXT_CACHE_COLD));
        // Three reasons, three texts: a refused key, a silence, and otherwise the general note
        // with the failure's kind and status.
        if (kind == agent::FailureClass::AccessRefused || kind == agent::FailureClass::SignInNeeded)
            notice = account_key_refused_text(old_label, switched->label);
        else if (kind == agent::FailureClass::StreamBroke)
            notice = state::translate_filled(TEXT_SILENCE_SWITCH, {old_label, label}) + cold;
        else
            notice = composite_switch_note(model, account, switched->model, switched->account, kind, outcome.status, now_s);
        std::vector<std::string> tried_labels;
        {
            const std::lock_guard hold(context.shared.lock);
            worker_current_label_set(context.shared, target.composite_label.value_or(switched->account));
            tried_labels = context.shared.switching.tried_set;
        }
        if (!context.app.account_switched(*switched, notice, tried_labels))
            return {Kind::Gone, {}};
        // Only a move caused by a usage limit refreshes the catalog here; after a refused key or a
        // silence this is skipped.
        if (kind == agent::FailureClass::UsageLimit && context.catalog_knows &&
            context.catalog_knows(switched->account, switched->model) && !context.app.catalog_refreshed(switched->account))
            return {Kind::Gone, {}};
        return {Kind::Loop, rerun()};
    }
}

} // namespace quarnel::turn
