/*
 * Fills one back end's side-request defaults and turns such settings into a turn's model record.
 */
#include "agent/side/side_settings.h"

#include "agent/planning/side_request.h"

#include <algorithm>

namespace quarnel::agent {

void claude_code_default_model(SideRequestSettings& settings)
{
    // Resetting first empties `list`, which no line below sets.
    settings = SideRequestSettings{};
    settings.model = "claude-opus-5";
    settings.duration = std::chrono::seconds(1800);
    settings.output_limit = 32000;
    settings.step_limit = 200;
    settings.flags = {1, 1, 0};
    settings.count = 20;
}

TurnModel side_request_turn_model(const SideRequestSettings& settings)
{
    TurnModel model;
    model.name = settings.model;
    model.default_output_limit = settings.output_limit;
    // With the defaults above, 32000 becomes 4096 here while `default_output_limit` keeps 32000.
    model.output_limit = std::min(settings.output_limit, SIDE_REQUEST_MAX_OUTPUT);
    model.steps = settings.step_limit;
    return model;
}

} // namespace quarnel::agent
