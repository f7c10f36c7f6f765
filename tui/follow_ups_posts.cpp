// tui/follow_ups_posts.cpp: the follow-up jobs of kinds FollowUps, AnswerFollowUps and
// FollowUpsAgain.
#include "tui/follow_ups_posts.h"

#include "app/follow_ups_apply.h"
#include "app/notices.h"
#include "session/app_event_parts.h"
#include "session/worker/session_job.h"
#include "session/worker/side_jobs.h"
#include "tui/terminal_detect.h"
#include "tui/worker_hooks.h"
#include "app/followups_state.h"

namespace quarnel::tui {

namespace {

// Turns a queued post into the worker's job and moves its contents out. A requested post carries
// the shown prompts and a count; the automatic one carries its cancel handle and token.
session::SessionJob job_of(app::FollowUpsPost&& post)
{
    if (post.kind == app::FollowUpsPost::Kind::Requested)
        return {session::SessionJobKind::FollowUps, session::FollowUpsJob{std::move(post.shown), post.count}};
    return {session::SessionJobKind::AnswerFollowUps, session::AnswerFollowUpsJob{std::move(post.cancel), post.token}};
}

} // namespace

void tui_follow_ups_due(UiContext& ui)
{
    app::AppState& state = *ui.app.state;
    // The queue is emptied before the loop, so a post added while failures are applied waits for
    // the next call and does not disturb the iteration.
    std::vector<app::FollowUpsPost> posts = std::exchange(state.follow_ups->posts, {});
    for (app::FollowUpsPost& post : posts) {
        // Kind and token are read before the post is moved into its job, because the failure path
        // needs them.
        const app::FollowUpsPost::Kind kind = post.kind;
        const uint64_t token = post.token;
        if (tui_worker_post(ui, job_of(std::move(post))))
            continue;
        ui.dirty = true;
        if (kind == app::FollowUpsPost::Kind::Auto) {
            // Nobody will answer: the request under the answer is over.
            if (token == state.follow_ups->auto_token)
                app::followups_auto_drop(state);
            continue;
        }
        // The person is waiting for this one, so it ends with a failed answer and its reason
        // instead of silently.
        session::RequestAnswer failed;
        failed.failed = true;
        failed.text = "follow-ups: the session is not running";
        app::followups_apply_requested(state, std::move(failed));
    }
}

bool tui_follow_ups_effect(UiContext& ui, const app::AppEffect& effect)
{
    // The effect is told by its position in the variant, not by its type.
    const auto* refresh = std::get_if<EFFECT_REFRESH_FOLLOW_UPS>(&effect);
    if (!refresh)
        return false;
    app::AppState& state = *ui.app.state;
    app::FollowUpsView& view = *state.follow_ups;
    // A refresh cancelled or replaced meanwhile has nothing to ask.
    if (!view.refreshing || refresh->numbers.empty() || uint64_t(refresh->numbers[0]) != view.generation)
        return true;
    session::FollowUpsAgainJob job{refresh->texts, view.refresh_cancel, view.generation};
    if (!tui_worker_post(ui, {session::SessionJobKind::FollowUpsAgain, std::move(job)})) {
        session::RequestAnswer failed;
        failed.failed = true;
        failed.text = "follow-ups: the session is not running";
        // Given the same generation as the job, so the failure ends this very refresh.
        app::followups_apply_more(state, view.generation, std::move(failed));
        ui.dirty = true;
    }
    return true;
}

} // namespace quarnel::tui
