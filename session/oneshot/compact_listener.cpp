/*
 * Copies the request's usage, or a default one, then lets the report's figures overwrite it.
 */
#include "session/oneshot/compact_listener.h"

namespace quarnel::session {

ai::Usage compact_report_addend(const agent::TurnReport& report)
{
    ai::Usage addend = report.request.value_or(ai::Usage{});
    // Replaced, not added to the request's own counts.
    addend.input = report.input;
    addend.output = report.output;
    addend.cost = report.cost ? report.cost : (report.request ? report.request->cost : std::nullopt);
    addend.cost_partial = report.cost_partial || (report.request && report.request->cost_partial);
    return addend;
}

} // namespace quarnel::session
