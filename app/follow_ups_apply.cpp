// app/follow_ups_apply.cpp: the follow-up lists the worker sends back, put into the choices.
#include "app/follow_ups_apply.h"

#include "agent/planning/suggestion_stars.h"
#include "app/notices.h"
#include "text/terminal_safe.h"

#include <algorithm>
#include <bit>

namespace quarnel::app {

namespace {

void refresh_end(AppState& state)
{
    FollowUpsView& view = state.follow_ups;
    view.refreshing = false;
    view.refresh_cancel.reset();
    if (state.flash_text == ui_text(FOLLOW_UPS_REFRESHING)) {
        state.flash_text.clear();
        state.flash_deadline.reset();
    }
}

} // namespace

void follow_ups_show(AppState& state, const std::vector<std::string>& texts)
{
    FollowUpsState held;
    for (const std::string& text : texts) {
        if (held.choices.size() == FOLLOW_UPS_MOST)
            break;
        held.choices.emplace_back(agent::parse_suggestion_stars(text));
        held.ratings.push_back(uint8_t(std::min(agent::suggestion_star_count(text), 3u)));
    }
    held.input_in_use = !state.input.text.empty() || !state.attachments.empty();
    state.follow_ups.held = std::move(held);
    state.follow_ups.dismissed = false;
    state.followups_running = false;
}

void follow_ups_list_apply(AppState& state, uint64_t key, std::vector<std::string> items)
{
    if (key != state.follow_ups.generation)
        return;
    state.followups_running = false;
    if (items.empty())
        return;
    follow_ups_show(state, items);
}

void follow_ups_ready_apply(AppState& state, uint64_t key, session::RequestAnswer answer)
{
    FollowUpsView& view = state.follow_ups;
    if (key != view.generation || !view.refreshing)
        return;
    refresh_end(state);
    if (answer.failed) {
        app_push_error_notice(state, text::display_safe_text(answer.text).view());
        return;
    }
    if (!view.held) {
        if (!answer.items.empty())
            follow_ups_show(state, answer.items);
        return;
    }
    const FollowUpsState& held = *view.held;
    if (std::popcount(held.marked) >= int(FOLLOW_UPS_MOST)) {
        app_push_notice_translated(state, FOLLOW_UPS_ALL_SELECTED);
        return;
    }
    // The marked choices first, in their order, with their stars; then what is new.
    std::vector<std::string> next;
    for (size_t i = 0; i < held.choices.size() && i < FOLLOW_UPS_MOST; ++i)
        if ((held.marked >> i) & 1) {
            const uint8_t stars = i < held.ratings.size() ? held.ratings[i] : 0;
            next.push_back(std::string(stars, '*') + (stars ? " " : "") + held.choices[i]);
        }
    const size_t kept = next.size();
    for (const std::string& text : answer.items) {
        if (next.size() == FOLLOW_UPS_MOST)
            break;
        const std::string_view bare = agent::parse_suggestion_stars(text);
        if (bare.empty() || std::ranges::find(held.choices, bare) != held.choices.end())
            continue;
        const bool twice = std::ranges::any_of(next, [&](const std::string& t) { return agent::parse_suggestion_stars(t) == bare; });
        if (!twice)
            next.push_back(text);
    }
    if (next.size() == kept) {
        app_push_notice_translated(state, FOLLOW_UPS_NOTHING_NEW);
        return;
    }
    const bool as_goal = held.as_goal;
    const bool over_work = held.over_work;
    follow_ups_show(state, next);
    view.held->marked = uint8_t((1u << kept) - 1);
    view.held->as_goal = as_goal;
    view.held->over_work = over_work;
}

} // namespace quarnel::app
