// transcript/turn_notices.h: the turn notices that the live turn needs: permission
// decisions (the decision lines and refusal notes a call's start takes), retries and notes of the
// turn harness, note cards, the provider's rate-limit figures and usage windows, and stalls (the
// `agy` delegate's events are agy_events.h). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/usage/claude_plan_windows.h"
#include "agent/progress.h"
#include "app/fwd.h"

namespace quarnel::transcript {

// " √ " or " × ", "cached" or "auto", " approved" or " denied", " in " and the time when it took
// any, then " · ".
std::string approval_label(bool allowed, std::string_view by, uint32_t took_ms);

// 6: the provider's rate-limit figures kept beside the turn's usage (with the Unix time and the
// account); then, with the `limits_switch` setting on and the account spent (or past the switch
// threshold less ten points, or a limit still open for the model), the first two other accounts
// the rotation may move to get their usage read again, unless read in the last minute.
void budget_apply(app::AppState& state, const agent::ProgressBudget& figures, app::Instant now,
                  uint64_t now_unix_s);

// 7: one of the provider's usage windows recorded for the account in use (windows other than
// five hours and seven days are dropped by the table).
void usage_window_apply(app::AppState& state, const accounts::ClaudePlanWindow& window, uint64_t now_unix_s);

// 15: the turn waits: "⏸ limit — " or "⏸ offline — " and the message in the output log, and
// until when (offline: no end; a limit: its lift, now at the earliest).
void stall_notice_apply(app::AppState& state, std::string_view message, uint64_t resume_at_ms, bool limit,
                        app::Instant now, uint64_t now_unix_ms);

// 11: the decision becomes a decision line (and, refused by the checker, a refusal note).
void permission_decision_apply(app::AppState& state, const agent::ProgressPermission& decision);

// 14: the "↻ retry" notice and the waiting state.
void retry_notice_apply(app::AppState& state, std::string_view why, uint32_t attempt, uint32_t of, uint32_t wait_ms,
                        app::Instant now);

// 14 with words shown: says the words above broke off and are replaced by the answer asked again.
void answer_replaced_notice_apply(app::AppState& state, std::string_view why);

// 18: a harness note as a notice; the step limit and a delegate's waiting noted.
void harness_note_apply(app::AppState& state, std::string_view text, app::Instant now);

// 23: a note card the model wrote: built for the host terminal's sidebar in the theme's light or
// dark palette, kept as the latest card and announced ("drovik note: TITLE"). A card that
// builds to nothing is dropped without a notice.
void note_card_apply(app::AppState& state, const agent::ProgressNoteCard& card, app::Instant now);

} // namespace quarnel::transcript
