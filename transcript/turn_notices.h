// transcript/turn_notices.h: the turn notices that the live turn needs: permission
// decisions (the decision lines and refusal notes a call's start takes), retries and notes of the
// turn harness, and note cards (the `agy` delegate's events are agy_events.h). Budgets, usage
// windows and stalls are not built yet. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/progress.h"
#include "app/app_state.h"

namespace quarnel::transcript {

// " √ " or " × ", "cached" or "auto", " approved" or " denied", " in " and the time when it took
// any, then " · ".
std::string approval_label(bool allowed, std::string_view by, uint32_t took_ms);

// 11: the decision becomes a decision line (and, refused by the checker, a refusal note).
void permission_decision_apply(app::AppState& state, const agent::ProgressPermission& decision);

// 14: the "↻ retry" notice and the waiting state.
void retry_notice_apply(app::AppState& state, std::string_view why, uint32_t attempt, uint32_t of, uint32_t wait_ms,
                        app::Instant now);

// 18: a harness note as a notice; the step limit and a delegate's waiting noted.
void harness_note_apply(app::AppState& state, std::string_view text, app::Instant now);

// 23: a note card the model wrote: built for the host terminal's sidebar in the theme's light or
// dark palette, kept as the latest card and announced ("drovik note: TITLE"). A card that
// builds to nothing is dropped without a notice.
void note_card_apply(app::AppState& state, const agent::ProgressNoteCard& card, app::Instant now);

} // namespace quarnel::transcript
