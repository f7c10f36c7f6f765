// app/follow_ups_card.cpp: the card's rows and its bookkeeping.
#include "app/follow_ups_card.h"
#include "app/app_state.h"

#include "agent/planning/suggestion_stars.h"
#include "app/at_rest.h"
#include "state/sort.h"
#include "text/terminal_safe.h"
#include "app/followups_state.h"

#include <algorithm>

namespace quarnel::app {

// Turns a list of prompts into the card held in `state.follow_ups` and keeps the requests that
// feed it in step. The rows are built as parallel vectors, so one index names the same prompt in
// each, and a new card replaces the held one whole. The automatic request is tracked by its cancel
// flag, its token and its entry in `posts`. A set `auto_cancel` means such a request is held, so
// the timer is settled after that pointer and the other request flags have changed.
FollowUpsRows followups_card_rows(const std::vector<std::string>& prompts, size_t keep)
{
    const size_t count = std::min(prompts.size(), FOLLOW_UPS_MOST);
    keep = std::min(keep, count);
    std::vector<agent::SuggestionStars> read;
    read.reserve(count);
    for (size_t i = 0; i < count; ++i)
        read.push_back(agent::parse_suggestion_stars(prompts[i]));
    std::vector<size_t> order(keep);
    for (size_t i = 0; i < keep; ++i)
        order[i] = i;
    // Sorts positions within the tail, hence the `keep +` here and below; comparing b with a puts
    // high ranks first. With keep 1 and ranks 1, 2, 3 the tail gives 1, 0 and the final order is
    // 0, 2, 1.
    const std::vector<size_t> rest = state::sort_index_permutation_by(count - keep, [&](size_t a, size_t b) {
        return read[keep + b].rank <=> read[keep + a].rank;
    });
    for (size_t at : rest)
        order.push_back(keep + at);

    FollowUpsRows rows;
    for (size_t i : order) {
        rows.texts.emplace_back(read[i].text);
        std::string shown;
        if (text::text_is_terminal_safe(read[i].text))
            shown = read[i].text;
        else
            text::push_sanitized_text(read[i].text, shown);
        rows.visible.push_back(std::move(shown));
        rows.ranks.push_back(read[i].rank);
        rows.written.push_back(prompts[i]);
        rows.highest = std::max(rows.highest, read[i].rank);
    }
    return rows;
}

bool followups_rank_order(std::string_view a, std::string_view b)
{
    // Strict comparison: equal ranks give false both ways, as a sort predicate needs.
    return agent::parse_suggestion_stars(a).rank > agent::parse_suggestion_stars(b).rank;
}

bool followups_card_may_show(const AppState& state)
{
    if (state.turn_running != 0 || !state.queued_messages.empty() || state.switches_in_flight != 0)
        return false;
    if (state.status.followups_by_command || state.follow_ups->refreshing)
        return false;
    return app_no_window_open(state);
}

bool follow_ups_can_show(const AppState& state)
{
    return followups_card_may_show(state) && state.input.text.empty() && state.attachments.empty();
}

bool follow_ups_enabled(const AppState& state)
{
    // Any setting other than Off counts as enabled.
    return state.settings.follow_ups != state::SettingToggle::Off;
}

void followups_card_install(AppState& state, const std::vector<std::string>& prompts, size_t keep, bool requested)
{
    FollowUpsRows rows = followups_card_rows(prompts, keep);
    FollowUpsView& view = *state.follow_ups;
    view.offered.push_back(rows.written);
    if (view.offered.size() > FOLLOW_UPS_OFFERED_KEPT)
        view.offered.erase(view.offered.begin());

    // Starts from a default state, so `answered`, `first_chosen` and the other marks of the old
    // card don't carry over.
    FollowUpsState held;
    held.choices = std::move(rows.texts);
    held.visible = std::move(rows.visible);
    held.ratings = std::move(rows.ranks);
    held.rating_width = rows.highest;
    held.requested = requested;
    // Clamped before the shift: at most 8 choices, so the mask fits its eight bits. Keep 3 gives
    // 7, keep 8 gives 255, keep 0 marks nothing.
    keep = std::min(keep, held.choices.size());
    held.marked = uint8_t((1u << keep) - 1);
    held.input_in_use = !state.input.text.empty() || !state.attachments.empty();
    view.held = std::move(held);
    view.cards += 1;
    view.dismissed = false;
    state.status.followups_requested_at.reset();
    state.status.followups_after_turn = false;
}

void follow_ups_show(AppState& state, const std::vector<std::string>& texts)
{
    followups_card_install(state, texts, 0, false);
}

void followups_auto_job_arm(AppState& state)
{
    FollowUpsView& view = *state.follow_ups;
    // The old flag is raised before its pointer is replaced; afterwards this view could no longer
    // reach it.
    if (view.auto_cancel)
        view.auto_cancel->store(true);
    view.auto_token += 1;
    view.auto_cancel = std::make_shared<std::atomic<bool>>(false);
    FollowUpsPost post;
    post.kind = FollowUpsPost::Kind::Auto;
    post.cancel = view.auto_cancel;
    post.token = view.auto_token;
    // An automatic post still queued is superseded, so at most one waits; Requested posts stay.
    std::erase_if(view.posts, [](const FollowUpsPost& p) { return p.kind == FollowUpsPost::Kind::Auto; });
    view.posts.push_back(std::move(post));
    state.followups_running = true;
}

void followups_auto_drop(AppState& state)
{
    FollowUpsView& view = *state.follow_ups;
    // With no request held the token stays put, so a repeated drop changes nothing here.
    if (view.auto_cancel) {
        view.auto_cancel->store(true);
        view.auto_cancel.reset();
        view.auto_token += 1;
    }
    std::erase_if(view.posts, [](const FollowUpsPost& p) { return p.kind == FollowUpsPost::Kind::Auto; });
    state.followups_running = false;
    followups_timer_settle(state);
}

void followups_timer_settle(AppState& state)
{
    const FollowUpsView& view = *state.follow_ups;
    if (!view.auto_cancel)
        state.status.followups_after_turn = false;
    // The start time is shared by the automatic, more-prompts and /follow-ups requests, so it
    // stays while one of them is still pending.
    if (!view.auto_cancel && !view.refreshing && !state.status.followups_by_command)
        state.status.followups_requested_at.reset();
}

void follow_ups_reset(AppState& state)
{
    FollowUpsView& view = *state.follow_ups;
    followups_auto_drop(state);
    if (view.refreshing || view.refresh_cancel) {
        if (view.refresh_cancel)
            view.refresh_cancel->store(true);
        view.refresh_cancel.reset();
        view.refreshing = false;
        view.generation += 1;
    }
    std::erase_if(view.posts, [](const FollowUpsPost& p) { return p.kind == FollowUpsPost::Kind::Requested; });
    state.status.followups_by_command = false;
    // Settled again because the drop above ran while `refreshing` or `followups_by_command` could
    // still hold the timer.
    followups_timer_settle(state);
    state.flash_text.clear();
    state.flash_deadline.reset();
}

} // namespace quarnel::app
