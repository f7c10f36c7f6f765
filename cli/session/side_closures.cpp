// cli/session/side_closures.cpp: the forwarding closures of the run drivers.
#include "cli/session/side_closures.h"

#include <variant>

#include "cli/compact_listener.h"

namespace quarnel::cli {

void thinking_seen_forward(ThinkingSeenForward& closure, const ai::StreamEvent& event)
{
    // The flag is raised before the event goes on, so the next sink already sees it set. Nothing
    // here clears it again.
    if (event.type == ai::StreamEventType::ThinkingDelta && closure.seen)
        closure.seen->store(true);
    if (closure.next.deliver)
        closure.next(event);
}

ai::StreamEventSink thinking_seen_sink(ThinkingSeenForward& closure)
{
    // The sink carries the closure's bare address as its context, so the closure must outlive the
    // sink and stay at the same place.
    return {&closure, [](void* context, const ai::StreamEvent& event) {
                thinking_seen_forward(*static_cast<ThinkingSeenForward*>(context), event);
            }};
}

bool limit_switch_forward(const std::shared_ptr<LimitSteps>& limits, core::AgentState& agent, const LimitReport& report,
                          const std::function<void(std::string_view)>& note)
{
    // Without limit steps the answer is false, do not go on, and no note is made.
    if (!limits)
        return false;
    return limits->switch_run(agent, report, note).go_on;
}

void GoalEventCall::operator()(const OneshotGoal& goal)
{
    if (m_called)
        return;
    // Set before the event is sent, so a call made again from within the sending returns at once.
    m_called = true;
    oneshot_goal_event(*m_run, goal);
}

void usage_total_call(ai::Usage& totals, const core::TurnEvent& event)
{
    if (event.kind != core::TurnEventKind::SummaryReport)
        return;
    // A payload of another type gives null here and adds nothing to the totals, as does a missing
    // report.
    const auto* payload = std::get_if<core::SummaryReportPayload>(&event.payload);
    if (payload && payload->report)
        ai::usage_add(totals, compact_report_addend(*payload->report));
}

size_t index_remap(std::span<const size_t> table, size_t position)
{
    // Positions past the table pass through unchanged: with the table {4, 7}, 1 becomes 7 and 2
    // stays 2.
    return position < table.size() ? table[position] : position;
}

void IndexRemapCall::operator()(size_t position) const
{
    if (forward)
        forward(index_remap(table, position));
}

bool UiWakeCall::operator()() const
{
    return m_sender.post(tui::AppEventMemoryChanged{});
}

} // namespace quarnel::cli
