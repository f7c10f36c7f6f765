/*
 * Replaces an agent's history with a summary and the newest messages. history_compact asks a
 * separate compactor first, if one is set, then the session's own model, and lays out the result
 * with the compact_rebuild functions. It writes the compaction to the journal before it swaps the
 * history in memory, so a failed write leaves the agent as it was. Events pass through
 * CompactRequestRecord, which journals summary reports on their way to the listener.
 * history_compact_fold wraps this and tells failures before the swap from those after it.
 */
#include "agent/compact/history_compact.h"

#include "agent/turn_event.h"
#include "agent/exchange_helpers.h"
#include "agent/agent_session.h"
#include "agent/compact/compact_rebuild.h"
#include "state/models/model_ref.h"
#include "agent/context/history_size.h"
#include "agent/context/overflow_words.h"
#include "agent/compaction_summary.h"
#include "agent/history_install.h"
#include "agent/step_helpers.h"

#include <variant>

namespace quarnel::agent {

namespace {

using Failure = std::unexpected<std::string>;
using SummaryResult = std::expected<std::string, std::string>;

bool compact_stop_raised(const AgentState& agent) { return agent.stop && agent.stop->load(); }

// One model's attempts: the whole history, then on a context overflow copies shrunk to a half and
// to an eighth of its size.
SummaryResult attempt_sequence(AgentState& agent, SideRequestProvider& provider, std::string_view model,
                               std::string_view account, std::string_view instruction, TurnListener& record,
                               const SideStream& stream)
{
    const SideStream* answer = stream ? &stream : nullptr;
    SummaryResult result =
        compaction_summary_request(agent, provider, model, account, agent.history, instruction, false, record, answer);
    // A raised stop is not counted as an overflow, so the sequence ends there instead of sending a
    // smaller copy.
    const auto overflowed = [&agent](const SummaryResult& r) {
        return !r && !compact_stop_raised(agent) && provider_error_rate_or_overflow(r.error());
    };
    if (!overflowed(result))
        return result;
    const uint64_t total = history_size_estimate(agent.history);
    // Both copies are cut from the full history, not one from the other: a total of 80000 gives
    // targets of 40000 and 10000. If the last one overflows too, its error is the answer.
    for (const uint64_t divisor : {2u, 8u}) {
        const std::vector<ai::ChatMessage> shrunk = summary_copy_of_history(agent.history, total / divisor);
        result = compaction_summary_request(agent, provider, model, account, shrunk, instruction, true, record, answer);
        if (!overflowed(result))
            return result;
    }
    return result;
}

// Checks that the built history starts with exactly this summary before anything is written,
// because the record stores the summary apart from the messages.
Result<void> compaction_record(AgentState& agent, CompactionSession& session, SessionJournal& journal,
                               const JournalGoal* goal, const CompactedHistory& built, const std::string& summary)
{
    CompactionRecord record;
    if (session.todo)
        record.todo = todo_list_snapshot(*session.todo);
    QUARNEL_TRY(journal.require_history_loaded());
    // front() needs a message to be there; compacted_history_build puts the summary in first, even
    // when nothing is kept.
    const auto& first = built.history.front();
    const auto* text = first.blocks.size() == 1 ? std::get_if<ai::TextBlock>(&first.blocks[0]) : nullptr;
    if (first.role != ai::Role::User || !text || text->text != summary)
        return std::unexpected(Error::invalid(std::string(TEXT_COMPACTED_NO_SUMMARY)));
    // A failed sync ends here, before the compaction record is written.
    QUARNEL_TRY(journal.sync());
    record.summary = summary;
    if (goal)
        record.goal = *goal;
    record.schedules = session.schedules;
    record.model = agent.model_spec;
    record.stash = session.stash;
    // Starts at the second message, since the first is the summary already stored above.
    record.messages.assign(built.history.begin() + 1, built.history.end());
    return journal.write_compaction(record);
}

} // namespace

// Fills the parts the hook's name leaves out from the session: a name with only a model runs on
// the session's account. The provider may be null, which history_compact checks before use.
std::expected<CompactorTarget, std::string> compactor_hook_resolve(const CompactorHook& hook,
                                                                   std::string_view session_model,
                                                                   std::string_view session_account)
{
    Result<state::ModelRef> ref = state::model_ref_parse(hook.name);
    if (!ref)
        return Failure(ref.error().message());
    CompactorTarget target;
    target.model = ref->model ? *ref->model : std::string(session_model);
    target.account = ref->account ? state::account_address_text(*ref->account) : std::string(session_account);
    target.provider = hook.runner;
    return target;
}

// Journals a summary report before passing the event on. A failed write does not stop the event or
// the request; its text is kept, and history_compact looks at it once the attempts are over.
void CompactRequestRecord::on_event(const TurnEvent& event)
{
    if (event.kind == TurnEventKind::SummaryReport && m_journal)
        if (const auto* payload = std::get_if<SummaryReportPayload>(&event.payload); payload && payload->report)
            if (auto written = m_journal->append_compact_request(*payload->report); !written)
                m_error = std::string(TEXT_COMPACT_REQUEST_NOT_RECORDED) + written.error().message();
    m_listener.on_event(event);
}

// Folds the events into one answer: a CompactAttempt event replaces it and others leave it alone,
// so the last attempt decides. False followed by true gives true.
bool compact_attempt_trimmed(const TurnEvent& event, bool trimmed)
{
    if (event.kind == TurnEventKind::CompactAttempt)
        if (const auto* attempt = std::get_if<CompactAttemptPayload>(&event.payload))
            return attempt->attempt;
    return trimmed;
}

// Until agent_replace_history runs, each failure return leaves the history unchanged; after it,
// only recording the rules can still fail. A null journal skips the recording steps.
std::expected<CompactionOutcome, std::string> history_compact(AgentState& agent, CompactionSession& session,
                                                              SideRequestProvider& provider,
                                                              std::string_view instruction, uint64_t keep_budget,
                                                              SessionJournal* journal, const JournalGoal* goal,
                                                              TurnListener& listener)
{
    if (compact_stop_raised(agent))
        return Failure(std::string(TEXT_COMPACT_STOPPED));
    agent_thread_id_ensure(agent);
    CompactRequestRecord record = compact_request_record(journal, listener);

    std::optional<std::string> summary;
    std::optional<std::string> compactor_error;
    std::optional<std::expected<CompactorTarget, std::string>> resolved;
    // The session's compactor takes precedence; the agent's hook is looked at only without one.
    if (session.compactor)
        resolved = session.compactor->resolve(agent.account_text);
    else if (agent.compactor)
        resolved = compactor_hook_resolve(*agent.compactor, agent.model, agent.account_text);
    if (resolved) {
        auto& target = *resolved;
        // A compactor that cannot be resolved does not end the compaction: its error is kept and
        // the session's model is asked instead.
        if (!target) {
            compactor_error = std::move(target.error());
        } else if (target->model == agent.model && target->account == agent.account_text) {
            // The compactor is the session's own model: it is asked once, below.
        } else if (!target->provider) {
            compactor_error = "the compactor's provider is not available yet";
        } else {
            SummaryResult result =
                attempt_sequence(agent, *target->provider, target->model, target->account, instruction, record,
                                 session.summary_stream);
            if (result)
                summary = std::move(*result);
            else
                compactor_error = std::move(result.error());
        }
    }
    std::optional<std::string> failure;
    // Reached with no summary when there is no compactor, when it is the session's own model, or
    // when it failed.
    if (!summary) {
        // A stop raised during the compactor's attempts must not start a second round of requests.
        if (compact_stop_raised(agent))
            return Failure(std::string(TEXT_COMPACT_STOPPED));
        SummaryResult result = attempt_sequence(agent, provider, agent.model, agent.account_text, instruction, record,
                                                session.summary_stream);
        if (result)
            summary = std::move(*result);
        else if (compactor_error)
            failure = "compactor: " + *compactor_error + "; session model: " + result.error();
        else
            failure = std::move(result.error());
    }
    // Tested before the summary failure and even when a summary was obtained: a request missing
    // from the journal ends the compaction with the history untouched.
    if (record.error())
        return Failure(*record.error());
    if (failure)
        return Failure(std::move(*failure));

    // With a budget of 30000, a history of 100000 and 20 percent to keep, the limit is 20000.
    const uint64_t limit = compact_keep_limit(keep_budget, history_size_estimate(agent.history), session.keep_percent);
    CompactedHistory built =
        compacted_history_build(agent.history, compact_cut_index(agent.history, limit), *summary, session.project_inject);
    // Must come before the swap: if this write fails, the agent goes on with its old history,
    // which still matches the journal.
    if (journal)
        if (auto recorded = compaction_record(agent, session, *journal, goal, built, *summary); !recorded)
            return Failure(std::string(TEXT_COMPACTED_NOT_RECORDED) + recorded.error().message());

    // The history is copied here because the next line moves it into the agent; the summary can be
    // moved, as the journal has already used it.
    CompactionOutcome outcome{built.history, std::move(*summary), built.replaced};
    agent_replace_history(agent, std::move(built.history));
    // The provider has seen a different history: its prompt cache no longer holds this one, even
    // when recording the rules fails below.
    agent_turn_scratch(agent).assembly.cache.history_rewritten_a = true;
    agent_agy_history_rewritten(agent);
    // A failure here is returned although the history is already replaced, so the error alone does
    // not tell a caller that the old history is still in place.
    if (journal)
        if (auto recorded = rules_snapshot_record(agent, *journal); !recorded)
            return Failure(std::string(TEXT_RULES_NOT_RECORDED) + recorded.error().message());
    return outcome;
}

FoldResult history_compact_fold(AgentState& agent, CompactionSession& session, SideRequestProvider& provider,
                                std::string_view instruction, uint64_t keep_budget, SessionJournal* journal,
                                const JournalGoal* goal, TurnListener& listener)
{
    bool trimmed = false;
    // Sits between history_compact and the caller's listener to note whether the last attempt used
    // a trimmed copy; events go on unchanged.
    TurnListenerFn tracked([&trimmed, &listener](const TurnEvent& event) {
        trimmed = compact_attempt_trimmed(event, trimmed);
        listener.on_event(event);
    });
    // Every replacement of the history counts an install: a failure that comes after one left the
    // history folded.
    const uint64_t installs = agent_turn_scratch(agent).history_installs;
    auto outcome = history_compact(agent, session, provider, instruction, keep_budget, journal, goal, tracked);
    if (outcome)
        return FoldSuccess{outcome->history.size(), trimmed};
    // An unchanged count means the old history is still in place, so this is a plain failure.
    if (agent_turn_scratch(agent).history_installs == installs)
        return std::unexpected(std::move(outcome.error()));
    // The fold took effect, so it is answered as a success that carries the error text; the size
    // comes from the agent because no outcome was returned.
    return FoldSuccess{agent.history.size(), trimmed, std::move(outcome.error())};
}

} // namespace quarnel::agent
