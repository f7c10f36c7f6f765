#include "session/oneshot/compact_listener.h"
#include "agent/turn_event.h"

#include <variant>

namespace quarnel::session {

ai::Usage compact_report_addend(const agent::TurnReport& report)
{
    ai::Usage addend = report.request.value_or(ai::Usage{});
    addend.input = report.input;
    addend.output = report.output;
    addend.cost = report.cost ? report.cost : (report.request ? report.request->cost : std::nullopt);
    addend.cost_partial = report.cost_partial || (report.request && report.request->cost_partial);
    return addend;
}

agent::TurnListenerFn oneshot_compact_listener(ai::Usage& totals, const Invocation& invocation,
                                              OneshotPrinter& output)
{
    return agent::TurnListenerFn([&totals, &invocation, &output](const agent::TurnEvent& event) {
        if (event.kind != agent::TurnEventKind::SummaryReport)
            return;
        const auto* payload = std::get_if<agent::SummaryReportPayload>(&event.payload);
        if (!payload || !payload->report)
            return;
        ai::usage_add(totals, compact_report_addend(*payload->report));
        if (invocation.json)
            oneshot_write_signature_event(output, *payload->report);
    });
}

} // namespace quarnel::session
