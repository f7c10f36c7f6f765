// session/oneshot_hooks.cpp: the one-shot run's program line, notes, compaction, usage,
// limit, event and goal hooks.
#include "session/oneshot_hooks.h"
#include "agent/progress.h"
#include "agent/turn_event.h"
#include "accounts/catalog/usage_cost.h"

#include <cstdio>

#include "session/oneshot/compact_listener.h"
#include "session/oneshot/event_sink.h"
#include "session/side_closures.h"
#include "text/terminal_safe.h"

namespace quarnel::session {

namespace {

// Turns what happens during a one-shot run into output, running totals and session records. Turn
// events enter through the event hook, which counts them, passes them to the session if there is
// one, and then lets the run's output function print them and decide whether to go on. Compaction
// runs beside that path: its requests report to the usage hook instead, and its result is told as
// a note. The shared run state ties these together, and its printer must be set before a hook
// needs it.
class UnavailableCompactor final : public HistoryCompactor {
public:
    agent::FoldResult compact(agent::AgentState&, std::string_view, uint64_t,
                              const std::function<void(const agent::TurnEvent&)>&) override
    {
        // The failure is returned as message text and the agent is left untouched, so the caller
        // handles it like a summary that did not come back.
        return std::unexpected(Error::not_available("history compaction").message());
    }
};

// Gives the hooks a reference, so that a missing printer ends the run here instead of each hook
// testing for null.
OneshotPrinter& printer_of(OneshotRunState& run)
{
    if (!run.printer)
        fatal("a one-shot run's hooks need its printer");
    return *run.printer;
}

} // namespace


LineWriter stderr_line_writer()
{
    return [](std::string_view line) -> Result<void> {
        // The flush is part of the check: without it, a line still held in the stream's buffer
        // would count as written.
        if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0)
            return std::unexpected(Error::invalid("standard error cannot be written"));
        return {};
    };
}

Result<void> oneshot_line_write(const LineWriter& writer, std::string_view text)
{
    std::string line = "quarnel: ";
    // Only the caller's text is sanitized. The prefix and the closing line feed are added outside
    // that step, so the line feed stays a real one.
    if (text::text_is_terminal_safe(text)) {
        line += text;
    } else {
        std::string safe;
        safe.reserve(text.size() + 8);
        text::push_sanitized_text(text, safe);
        line += safe;
    }
    line += '\n';
    return writer(line);
}

void oneshot_note_print(OneshotPrinter& printer, const LineWriter& errors, std::string_view text)
{
    if (printer.json) {
        oneshot_write_note_event(printer, text);
        return;
    }
    (void)oneshot_line_write(errors, text); // nowhere left to say that stderr is gone
}

uint64_t compact_keep_cap(uint64_t request_value)
{
    // The request value is compared, not used as an amount: 2^64-2 gives 0, while 0 or 120000 both
    // give the standard budget.
    return request_value == COMPACT_KEEP_NOTHING ? 0 : agent::COMPACT_KEEP_BUDGET;
}

bool oneshot_output_print(OneshotPrinter& printer, const agent::TurnEvent& event)
{
    switch (event.kind) {
    case agent::TurnEventKind::Text:
        oneshot_write_event(printer, agent::ProgressText{std::string(event.text_view())});
        break;
    case agent::TurnEventKind::Thinking:
        oneshot_write_event(printer, agent::ProgressThinking{std::string(event.text_view())});
        break;
    case agent::TurnEventKind::StepEnd:
    case agent::TurnEventKind::StepEndCosted:
        // The payload is tested apart from the kind, so a step end carrying some other payload
        // prints nothing.
        if (const auto* step = std::get_if<agent::StepEndPayload>(&event.payload)) {
            agent::ProgressStepEnd end{step->usage, std::nullopt};
            // The price goes into the printed copy of the usage only; the event stays as it was.
            // When no cost can be computed, whatever cost the usage already carried is kept.
            if (printer.step_prices) {
                const StepPrices priced = printer.step_prices();
                if (const std::optional<uint64_t> cost =
                        accounts::compute_usage_cost(priced.prices, priced.account, step->usage))
                    end.usage.cost = cost;
            }
            // The "none" value leaves the stop field unset, so it is never cast to a stop reason.
            if (step->stop_reason != ai::STOP_REASON_NONE)
                end.stop = static_cast<ai::StopReason>(step->stop_reason);
            oneshot_write_event(printer, end);
        }
        break;
    case agent::TurnEventKind::Retry:
        if (const auto* retry = std::get_if<agent::RetryPayload>(&event.payload))
            oneshot_write_event(printer, agent::ProgressRetry{retry->attempt, retry->max_attempts, retry->wait_ms,
                                                             retry->message});
        break;
    case agent::TurnEventKind::ToolProgress:
        if (const auto* progress = std::get_if<agent::ToolProgressPayload>(&event.payload); progress && progress->event)
            oneshot_write_event(printer, *progress->event);
        break;
    case agent::TurnEventKind::RateLimits:
        // The provider's figures after an exchange: a parent reading a subagent's lines keeps
        // them as that account's reading.
        if (const auto* limits = std::get_if<ai::RateLimitSnapshot>(&event.payload))
            oneshot_write_event(printer, agent::progress_budget_of(*limits));
        break;
    // These kinds are listed without a default label, so a compiler's switch warning can point out
    // a newly added kind.
    case agent::TurnEventKind::MessageStarted:
    case agent::TurnEventKind::RateWindow:
    case agent::TurnEventKind::Status:
    case agent::TurnEventKind::History:
    case agent::TurnEventKind::LeanVerdict:
    case agent::TurnEventKind::AgyPayload:
    case agent::TurnEventKind::CompactAttempt:
    case agent::TurnEventKind::CompactUsage:
    case agent::TurnEventKind::SummaryReport:
    case agent::TurnEventKind::CacheReason:
    case agent::TurnEventKind::CacheStats:
    case agent::TurnEventKind::ClearedItems:
    case agent::TurnEventKind::PendingCacheReport:
    case agent::TurnEventKind::PeerLetter:
    case agent::TurnEventKind::PersonMessage:
        break;
    }
    return true;
}

std::shared_ptr<HistoryCompactor> history_compactor_unavailable() { return std::make_shared<UnavailableCompactor>(); }

bool oneshot_compact(OneshotRunState& run, agent::AgentState& agent, uint64_t request_value, agent::FoldMoment moment)
{
    // Fetched before the compaction starts, so a run without a printer stops before its history is
    // replaced.
    OneshotPrinter& printer = printer_of(run);
    const std::shared_ptr<HistoryCompactor> compactor =
        run.compactor ? run.compactor : history_compactor_unavailable();
    // The events go to the usage hook and not to the event hook, so the summary requests are
    // neither counted among the turn's requests nor printed as turn output.
    const agent::FoldResult outcome =
        compactor->compact(agent, COMPACT_INSTRUCTION, compact_keep_cap(request_value),
                           [&run](const agent::TurnEvent& event) { oneshot_usage_hook(run, event); });
    // A compaction that could not summarise must not be asked for again on every step.
    if (!outcome)
        agent.pending_compaction.reset();
    // Any output line still open is ended first, so that the note does not run on from streamed
    // text.
    oneshot_finish_line(printer);
    oneshot_note_print(printer, run.errors, agent::fold_outcome_text(request_value, outcome, moment));
    if (outcome && outcome->notice)
        oneshot_note_print(printer, run.errors, *outcome->notice);
    return outcome.has_value();
}

void turn_counts_from_event(OneshotRunState& run, const agent::TurnEvent& event)
{
    if (event.kind == agent::TurnEventKind::StepEnd || event.kind == agent::TurnEventKind::StepEndCosted) {
        if (const auto* step = std::get_if<agent::StepEndPayload>(&event.payload)) {
            // Requests add up while the usage is replaced: after two step ends with 900 and 1200
            // input tokens, the count is up by 2 and the last request holds 1200.
            run.counts.requests = ai::saturating_add(run.counts.requests, 1);
            run.last_request = step->usage;
        }
        return;
    }
    if (event.kind != agent::TurnEventKind::ToolProgress)
        return;
    const auto* progress = std::get_if<agent::ToolProgressPayload>(&event.payload);
    if (!progress || !progress->event)
        return;
    // Only a start that carries a name counts, so later progress of the same call adds nothing.
    if (const auto* start = std::get_if<agent::ProgressToolStart>(&progress->event->value); start && start->name)
        agent::tool_call_count_add(run.counts.calls, *start->name);
}

void oneshot_usage_hook(OneshotRunState& run, const agent::TurnEvent& event)
{
    // Runs for every event, ahead of the filter below, which only guards the signature output.
    usage_total_call(run.totals, event);
    if (event.kind != agent::TurnEventKind::SummaryReport)
        return;
    const auto* payload = std::get_if<agent::SummaryReportPayload>(&event.payload);
    if (!payload || !payload->report)
        return;
    OneshotPrinter& printer = printer_of(run);
    if (printer.json)
        oneshot_write_signature_event(printer, *payload->report);
}

bool oneshot_event_hook(OneshotRunState& run, const agent::TurnEvent& event)
{
    // Counting and recording come before printing, so an event on which the output function ends
    // the run is still in the totals and the session.
    usage_totals_from_event(run.totals, event);
    turn_counts_from_event(run, event);
    if (run.session)
        run.session->record_event(event);
    return run.output(printer_of(run), event);
}

void oneshot_goal_event(OneshotRunState& run, const OneshotGoal& goal)
{
    OneshotPrinter& printer = printer_of(run);
    oneshot_finish_line(printer);
    GoalMemberWriter members;
    if (const auto* request = std::get_if<agent::GoalRequest>(&goal.record)) {
        // Both closures refer into the caller's goal instead of copying it, so they may only be
        // used while this call lasts.
        members = [request](json::JsonWriter& writer) {
            // The request is given its state here, written ahead of its own members; a status
            // record is written by its own function alone.
            json::jsonw_key(writer, "state");
            json::jsonw_string(writer, "resumed");
            agent::goal_request_write_json(*request, writer);
        };
    } else {
        const agent::GoalRunStatus& status = std::get<agent::GoalRunStatus>(goal.record);
        members = [&status](json::JsonWriter& writer) { agent::goal_status_write_json(status, writer); };
    }
    oneshot_write_goal_event(printer, members, goal.status_text);
}

} // namespace quarnel::session
