// keys/commands/linear_run.h: the Linear autopilot as the UI drives it: `/linear run stop` and
// `status`, the Linear thread's answers to the run's requests (queue built, issue begun, step
// done or blocked, a failure), and the end of an issue's standing goal. Each next request goes
// out through `send` ("autopilot-begin …", "autopilot-report …"). UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/fwd.h"
#include "keys/key_outcomes.h"
#include "session/fwd.h"

namespace quarnel::keys {

using LinearSend = std::function<void(std::string)>;

// `note` hands a note to the model with the person's next message (the issue a session takes).
void linear_autopilot_apply(app::AppState& state, session::AppEventLinearAutopilot&& event, const LinearSend& send,
                            const LinearSend& note = {});
void linear_autopilot_goal_ended(app::AppState& state, bool met, const std::string& closing, const LinearSend& send);
// The goal is gone without an end of its own (cleared, or replaced by another goal): the
// issue is reported blocked with `why`, its report left in the run's `outgoing`.
void linear_autopilot_goal_dropped(app::AppState& state, std::string_view why);

// `/linear run stop`, `/linear run status`.
KeyOutcome linear_run_stop(app::AppState& state);
KeyOutcome linear_run_status(app::AppState& state);
// `/linear TEXT` other than `auto`: stop and status answered here, a second run refused, the
// rest handed to the session's Linear thread.
KeyOutcome linear_command(app::AppState& state, std::string_view text);
// True while a run goes on; a second `/linear run` is refused then.
bool linear_run_active(const app::AppState& state);

// `/linear auto on`: the consent for the attached issue and its start queued (the outcome that
// hands the start to the session worker), or the refusal. `/linear auto off`: the revocation.
KeyOutcome linear_auto_on(app::AppState& state);
KeyOutcome linear_auto_off(app::AppState& state);
// Lets go of everything held for Linear auto: the queued start is withdrawn, the consent, its
// goal and the generation the current turn began under dropped. Says nothing (the caller tells why); a second call changes nothing.
void tui_cancel_pending_requests(app::AppState& state);
// Every turn's start records the standing consent's generation (none without a consent).
void linear_auto_turn_started(app::AppState& state);
// Asked when the goal is set or cleared, before each turn of the standing goal and before the
// completion: the consent holds only for the goal it was given with (the first goal seen when it
// was given without one, so the goal set after such a grant becomes its own) and never under an
// Ultra cycle; otherwise it is dropped, its queued start withdrawn, with a warning notice that
// says why.
void linear_auto_consent_check(app::AppState& state);
// The worker's line on a Linear auto update, or the queue's refusal. A failure of the update the
// standing consent sent (same generation) releases the consent, so `/linear auto on` can grant
// it again; a late failure from an earlier consent only shows its line.
void linear_auto_update_apply(app::AppState& state, const session::AppEventLinearAutoUpdate& update);
// The completion to queue once the goal the consent was given for is met, by a turn begun under
// that same consent: its serial and text.
std::optional<std::pair<uint64_t, std::string>> linear_auto_completion_due(app::AppState& state);

} // namespace quarnel::keys
