// app/list_results.h: list, window, role, pair and side-job results on the UI thread.
#pragma once

#include "app/app_ctx.h"

namespace quarnel::session { // session/app_event.h
struct AppEventRoleDrafting;
struct RequestAnswer;
}

namespace quarnel::app {

void role_draft_ready_apply(AppCtx& ctx, std::string text);
void role_state_apply(AppCtx& ctx, std::string text);
void role_drafting_apply(AppCtx& ctx, session::AppEventRoleDrafting&& event, Instant now);
// Takes the result only when its key is the awaited one and the open card has it.
// `step` is the model's reading of a successful answer (none: the text alone is the step).
void next_step_result_apply(AppCtx& ctx, RequestKey key, session::RequestAnswer&& answer,
                            std::optional<agent::NextStepAnswer> step = std::nullopt);

} // namespace quarnel::app
