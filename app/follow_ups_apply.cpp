// app/follow_ups_apply.cpp: the follow-up lists the worker sends back, put onto the card.
#include "app/follow_ups_apply.h"

#include "agent/planning/suggestion_stars.h"
#include "app/notices.h"
#include "session/app_event_parts.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"
#include "app/followups_state.h"

#include <algorithm>
#include <bit>
#include <charconv>

namespace quarnel::app {

namespace {


bool any_blank(const std::vector<std::string>& texts)
{
    // An empty list has no blank entry and gives false, so callers that must refuse an empty list
    // test for that separately.
    return std::ranges::any_of(texts, [](const std::string& t) { return text::trim_unicode_white_space(t).empty(); });
}

bool flash_is(const AppState& state, std::string_view english)
{
    // The flash is compared in the UI language, as it was set. Dropping one by its text leaves
    // alone a different message that has since taken its place.
    return !state.flash_text.empty() && state.flash_text == ui_text(english);
}

void flash_drop(AppState& state, std::string_view english)
{
    if (!flash_is(state, english))
        return;
    state.flash_text.clear();
    state.flash_deadline.reset();
}

// A notice that is flashed in the footer too.
void notice_and_flash(AppState& state, std::string_view english, Instant now)
{
    app_push_notice_translated(state, english);
    flash_for(state, ui_text(english), now);
}

// The more-prompts request is over: a late answer to it is ignored.
void more_drop(AppState& state)
{
    FollowUpsView& view = *state.follow_ups;
    if (view.refresh_cancel)
        view.refresh_cancel->store(true);
    view.refresh_cancel.reset();
    // Raising the generation makes the token of the request under way stale, so
    // followups_apply_more turns its answer away even if the worker finishes despite the cancel
    // mark.
    if (view.refreshing)
        view.generation += 1;
    view.refreshing = false;
    flash_drop(state, FOLLOW_UPS_REFRESHING);
}

// A prompt's key for telling repeats: its text after the marker, trimmed and lower-cased.
std::string prompt_key(std::string_view prompt)
{
    // "Run Tests" and " run tests " give the same key, whatever their star markers say.
    return text::unicode_lowercase(text::trim_unicode_white_space(agent::parse_suggestion_stars(prompt).text));
}

std::optional<uint64_t> token_of(const std::vector<std::string>& ids)
{
    if (ids.empty())
        return std::nullopt;
    uint64_t value = 0;
    const std::string& id = ids.front();
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    // The whole id must be a number that fits: "12" gives 12, while "12x", an empty id or an
    // overflowing one gives none.
    if (error != std::errc() || end != id.data() + id.size())
        return std::nullopt;
    return value;
}

} // namespace

void followups_apply_requested(AppState& state, session::RequestAnswer answer)
{
    FollowUpsView& view = *state.follow_ups;
    state.status.followups_by_command = false;
    flash_drop(state, FOLLOW_UPS_GENERATING);
    // A failure leaves the present card and the other requests alone; only an answer that
    // succeeded replaces them.
    if (answer.failed) {
        followups_timer_settle(state);
        app_push_error_notice(state, text::display_safe_text(answer.text).view());
        return;
    }
    followups_auto_drop(state);
    more_drop(state);
    followups_timer_settle(state);
    view.held.reset();
    // A turn that began meanwhile owns the prompt; a list with a blank prompt is no list.
    if (state.turn_running != 0 || answer.items.empty() || any_blank(answer.items))
        return;
    followups_card_install(state, answer.items, 0, true);
}

void followups_apply_auto(AppState& state, uint64_t token, std::vector<std::string> items)
{
    FollowUpsView& view = *state.follow_ups;
    // The cancel handle is reset once an answer is taken, so a second answer with the same token
    // is ignored.
    if (token != view.auto_token || !view.auto_cancel)
        return;
    view.auto_cancel.reset();
    // The running mark is cleared before the list is judged, so a list that isn't shown doesn't
    // block the next automatic job.
    state.followups_running = false;
    followups_timer_settle(state);
    if (view.held || !follow_ups_enabled(state) || !followups_card_may_show(state) || items.empty() ||
        any_blank(items))
        return;
    follow_ups_show(state, items);
}

void followups_apply_more(AppState& state, uint64_t token, session::RequestAnswer answer)
{
    FollowUpsView& view = *state.follow_ups;
    if (!view.refreshing || token != view.generation)
        return;
    view.refreshing = false;
    view.refresh_cancel.reset();
    followups_timer_settle(state);
    flash_drop(state, FOLLOW_UPS_REFRESHING);
    const Instant now = std::chrono::steady_clock::now();
    if (answer.failed) {
        app_push_notice_translated(state, text::display_safe_text(answer.text).view());
        return;
    }
    // A list waiting from a closed turn will take the card's place at that turn's end, so the card
    // is not extended now.
    const bool block_waits = view.pending_block && !view.pending_block->empty();
    if (!view.held || state.turn_running != 0 || block_waits)
        return;
    const FollowUpsState& held = *view.held;

    std::vector<std::string> merged;
    for (size_t i = 0; i < held.choices.size() && i < FOLLOW_UPS_MOST; ++i)
        if ((held.marked >> i) & 1)
            merged.push_back(agent::suggestion_stars_write(held.choices[i], i < held.ratings.size() ? held.ratings[i] : 0));
    const size_t kept = merged.size();
    if (kept >= FOLLOW_UPS_MOST) {
        notice_and_flash(state, FOLLOW_UPS_ALL_SELECTED, now);
        return;
    }
    std::vector<std::string> fresh = std::move(answer.items);
    // Sorting comes before the cut to FOLLOW_UPS_MOST, so the prompts dropped are those ranked
    // last. Equal ranks keep the order of the answer.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const std::string& a, const std::string& b) { return followups_rank_order(a, b); });
    if (kept > 0) {
        std::vector<std::string> keys;
        for (const std::string& prompt : merged)
            keys.push_back(prompt_key(prompt));
        for (std::string& prompt : fresh) {
            if (merged.size() >= FOLLOW_UPS_MOST)
                break;
            // Each accepted key joins the list, so a new prompt is checked against the marked ones
            // and against the new ones already taken.
            std::string key = prompt_key(prompt);
            if (key.empty() || std::ranges::find(keys, key) != keys.end())
                continue;
            keys.push_back(std::move(key));
            merged.push_back(std::move(prompt));
        }
    } else {
        if (fresh.size() > FOLLOW_UPS_MOST)
            fresh.resize(FOLLOW_UPS_MOST);
        merged = std::move(fresh);
    }
    // Also reached with nothing marked and an empty answer, in which case the old card stays.
    if (merged.size() == kept) {
        notice_and_flash(state, FOLLOW_UPS_NOTHING_NEW, now);
        return;
    }
    // The card's own flags go over to the new one.
    const bool requested = held.requested;
    // Copied by value before the install, because held refers into view.held, the very card being
    // replaced.
    const bool as_goal = held.as_goal;
    const bool over_work = held.over_work;
    followups_card_install(state, merged, kept, requested);
    view.held->as_goal = as_goal;
    view.held->over_work = over_work;
}

void follow_ups_due_apply(AppState& state, const std::vector<std::string>& ids, Instant now)
{
    const FollowUpsView& view = *state.follow_ups;
    // An unreadable id gives no token, which never equals the current one, so it ends here like an
    // outdated one.
    if (token_of(ids) != view.auto_token || !view.auto_cancel || !follow_ups_enabled(state) ||
        !follow_ups_can_show(state))
        return;
    state.status.followups_after_turn = true;
    state.status.followups_requested_at = now;
}

void followups_turn_closed(AppState& state, std::optional<std::vector<std::string>> block, bool answered)
{
    FollowUpsView& view = *state.follow_ups;
    // An empty block doesn't erase one already waiting, whereas wanted takes the value of the
    // latest close. Both are kept until followups_turn_end uses them.
    if (block && !block->empty())
        view.pending_block = std::move(block);
    view.wanted = answered;
}

void followups_turn_end(AppState& state, Instant now)
{
    (void)now;
    FollowUpsView& view = *state.follow_ups;
    std::optional<std::vector<std::string>> block = std::exchange(view.pending_block, std::nullopt);
    // The block and the wish are taken out before any early return, so neither can leak into a
    // later turn. The exchange stands left of the && so that it runs even when follow-ups are
    // switched off.
    const bool wanted = std::exchange(view.wanted, false) && follow_ups_enabled(state);
    if (state.turn_running != 0)
        return; // the next turn began already: its own end decides
    // The previous answer's card goes with the turn that followed it.
    view.held.reset();
    if (!wanted || !followups_card_may_show(state))
        return;
    // A block with a blank prompt is passed over, and the automatic job is tried instead.
    if (block && !any_blank(*block)) {
        follow_ups_show(state, *block);
        return;
    }
    if (!state.followups_running)
        followups_auto_job_arm(state);
}

void follow_ups_generate_now(AppState& state, std::optional<uint8_t> count, Instant now)
{
    FollowUpsView& view = *state.follow_ups;
    std::vector<std::string> shown;
    // The choices are copied before the reset, so that the posted request can carry what the
    // person was already shown.
    if (view.held)
        shown = view.held->choices;
    follow_ups_reset(state);
    // Set after the reset; followups_apply_requested clears this mark and the flash when the
    // answer arrives, failed or not.
    state.status.followups_by_command = true;
    state.status.followups_asked = count;
    state.status.followups_requested_at = now;
    flash_for(state, ui_text(FOLLOW_UPS_GENERATING), now);
    FollowUpsPost post;
    post.kind = FollowUpsPost::Kind::Requested;
    post.count = count;
    post.shown = std::move(shown);
    view.posts.push_back(std::move(post));
}

} // namespace quarnel::app
