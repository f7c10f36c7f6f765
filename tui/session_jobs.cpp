// tui/session_jobs.cpp: the conversation jobs and the replaced conversation's drawing.
#include "tui/session_jobs.h"

#include "app/auto_turns.h"
#include "platform/wall_clock.h"
#include "session/worker/session_rewind_job.h"
#include "transcript/history_replay.h"

namespace quarnel::tui {

bool tui_session_new(UiContext& ui)
{
    // Runs before the post and whatever its outcome, so it has taken effect even when the post
    // returns false because the worker has ended.
    app::auto_conversation_opened(*ui.app.state, platform::unix_time_millis());
    return tui_worker_post_job(ui, session::SessionJob::of(session::SessionJobKind::NewSession));
}

bool tui_session_resume(UiContext& ui, std::optional<std::string> name)
{
    // Also runs for the bare listing, when `name` is none.
    app::auto_conversation_opened(*ui.app.state, platform::unix_time_millis());
    return tui_worker_post_job(ui, {session::SessionJobKind::Resume, std::move(name)});
}

bool tui_session_marks(UiContext& ui, session::MarksOp op, std::string text)
{
    // The operation crosses as its enum number beside the text, so the worker must read it with
    // the same MarksOp numbering.
    return tui_worker_post_job(ui, session::SessionJob::value_text(session::SessionJobKind::Marks, uint64_t(op),
                                                                   std::move(text)));
}

bool tui_session_rewind(UiContext& ui, std::optional<uint64_t> n)
{
    // An `n` of 3 posts REWIND_GO_BACK and 3, none posts 0 and 0. The first value carries the
    // choice, since a given 0 and a missing `n` both leave 0 in the second.
    return tui_worker_post_job(ui, session::SessionJob::values(session::SessionJobKind::Rewind,
                                                               n ? session::REWIND_GO_BACK : 0, n.value_or(0)));
}

bool tui_extension_command(UiContext& ui, std::string text)
{
    return tui_worker_post_job(ui, session::SessionJob::text(session::SessionJobKind::ExtensionCommand, std::move(text)));
}

bool tui_session_role(UiContext& ui, std::optional<std::string> role)
{
    // The optional is handed on whole, so none (clear the role) stays distinct from an empty text.
    return tui_worker_post_job(ui, {session::SessionJobKind::Role, std::move(role)});
}

bool tui_advisor_ask(UiContext& ui, uint32_t request, std::string question, std::string label, uint8_t flags)
{
    // The post returns before there is an answer, so `request` travels along to match the two
    // later.
    return tui_worker_post_job(ui, {session::SessionJobKind::AdvisorAsk,
                                    session::AdvisorAskJob{request, std::move(question), std::move(label), flags}});
}

bool tui_council_ask(UiContext& ui, uint32_t request, std::string question, std::vector<std::string> members)
{
    return tui_worker_post_job(ui, {session::SessionJobKind::Advice,
                                    session::CouncilJob{request, std::move(question), std::move(members)}});
}

bool tui_inject_context(UiContext& ui, std::optional<std::string> path, uint64_t budget)
{
    // The worker reads an empty text as "no path".
    return tui_worker_post_job(
        ui, session::SessionJob::value_text(session::SessionJobKind::Inject, budget, std::move(path).value_or("")));
}

void tui_history_render(app::AppState& state, const session::SessionHistory& history)
{
    // Posts no job: the replay works on the state directly, within this call.
    transcript::history_replay(state, history);
}

} // namespace quarnel::tui
