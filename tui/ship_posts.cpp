// tui/ship_posts.cpp: the /ship run's permission pass and draft requests handed on.
#include "tui/ship_posts.h"

#include "app/ship_machine.h"
#include "session/worker/session_job.h"
#include "session/worker/ship_check.h"
#include "state/lang/lang.h"
#include "tui/terminal_detect.h"
#include "tui/worker_hooks.h"

#include <utility>

namespace quarnel::tui {

namespace {

// The session worker's kind for a deploy command (no git action).
constexpr uint8_t SHIP_ASK_DEPLOY = 8;

// The reason is translated, wrapped as a step result and then taken as the run's outcome, so a
// failed post is handled like a step that ended.
void ship_fail(app::AppState& state, std::string_view why)
{
    app::ship_outcome_take(state, app::ship_step_result(state, state::translate_ui_text(why)));
}

} // namespace

// The draft and the permission request are taken independently, so one call can hand on both. A
// taken request is not put back when its post fails.
void tui_ship_send(UiContext& ui)
{
    app::AppState& state = *ui.app.state;
    if (std::optional<agent::PlanningJob> draft = app::ship_draft_job_take(state)) {
        if (!ui.planning.send(std::move(*draft)))
            ship_fail(state, "no model drafts here: commit by hand first");
        ui.dirty = true;
    }
    if (std::optional<app::ShipAction> asked = app::ship_permission_take(state)) {
        session::ShipCheckJob check;
        // The index of the git action's alternative serves as the kind: the first alternative
        // gives 0. Without a git action the kind is 8. It is read before the next lines move the
        // action away.
        check.job.kind = asked->git ? uint8_t(asked->git->index()) : SHIP_ASK_DEPLOY;
        check.job.text = asked->deploy;
        check.action = std::move(asked->git);
        if (!tui_worker_post(ui, session::SessionJob{session::SessionJobKind::Ship, std::move(check)}))
            ship_fail(state, "the permission pass is not available: the session worker has gone");
        ui.dirty = true;
    }
}

} // namespace quarnel::tui
