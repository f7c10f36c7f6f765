// keys/followup_keys.cpp: the follow-up list's keys.

#include "keys/followup_keys.h"

#include <bit>
#include <chrono>

#include "app/at_rest.h"
#include "app/frame_state.h"
#include "app/notices.h"
#include "keys/grey_tail.h"
#include "keys/key_outcomes.h"
#include "transcript/followups_record.h"
#include "app/followups_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

// One digit key from 1 to 8 and one mark bit belong to each choice; the digit range in
// follow_ups_keys has to agree with this number.
constexpr size_t FOLLOWUPS_MOST = 8;

app::KeyOutcome fu_handled() { return outcome(OUTCOME_REDRAW); }
app::KeyOutcome fu_not_handled() { return outcome(OUTCOME_NOT_HANDLED); }

// The list gets keys only over an empty, unused input with no attachments. Once the person starts
// a message of their own, digits and Enter belong to that message.
bool followups_live(const app::AppState& state)
{
    const std::optional<app::FollowUpsState>& held = state.follow_ups->held;
    if (!held || held->input_in_use || !state.input.text.empty() || !state.attachments.empty())
        return false;
    // At rest: no turn at work, and no side work unless the list was made to stay over it.
    return app::app_at_rest(state, held->over_work);
}

// Choices past the eighth cannot be marked, are not sent and are not named in a refresh request.
size_t followups_count(const app::FollowUpsState& held) { return std::min(held.choices.size(), FOLLOWUPS_MOST); }

// The marked choices in list order, joined by line feeds; notes the lowest marked one.
std::string followups_take(app::FollowUpsState& held)
{
    std::string joined;
    for (size_t i = 0; i < followups_count(held); ++i) {
        // Bit i stands for choice i: marks 0b101 join the first and third choice as two lines and
        // note 0 as the first chosen.
        if (!((held.marked >> i) & 1))
            continue;
        // Set at the first hit alone, so callers clear an older value before they call.
        if (!held.first_chosen)
            held.first_chosen = i;
        if (!joined.empty())
            joined += '\n';
        joined += held.choices[i];
    }
    held.answered = true;
    return joined;
}

bool followups_goal_key(const console::KeyEvent& key, uint8_t mods)
{
    // The modifiers must match exactly: follow_ups_keys asks once with Alt and once with none,
    // under different conditions.
    return key.mods == mods && (key.code == console::KeyCode::character(U'g') || key.code == console::KeyCode::character(U'G'));
}

} // namespace

app::KeyOutcome followups_send(app::AppState& state, const FollowUpSend& send)
{
    // The list must exist here; follow_ups_keys makes sure of it through followups_live before
    // calling.
    app::FollowUpsState& held = *state.follow_ups->held;
    if (held.marked == 0)
        return fu_not_handled();
    held.first_chosen.reset();
    const std::string text = followups_take(held);
    const auto& way = held.as_goal ? send.goal : send.message;
    // The callback for the wanted way may be unset. The key is then answered with a message and
    // still counts as handled.
    if (!way) {
        app::flash_for(state, app::ui_text("sending follow-ups: not available yet"), std::chrono::steady_clock::now());
        return fu_handled();
    }
    return way(state, text);
}

app::KeyOutcome followups_to_input(app::AppState& state)
{
    app::FollowUpsState& held = *state.follow_ups->held;
    if (held.marked == 0)
        return fu_not_handled();
    held.first_chosen.reset();
    const std::string joined = followups_take(held);
    // In goal mode two marked choices give "/goal first", a line feed and "second", ready to be
    // edited before it is sent.
    const std::string line = held.as_goal ? "/goal " + joined : joined;
    if (state.follow_ups->refreshing)
        followups_refresh_cancel(state);
    line_editor_set_text(state, line);
    return fu_handled();
}

void followups_refresh_cancel(app::AppState& state)
{
    app::FollowUpsView& view = *state.follow_ups;
    // The flag is shared: setting it tells whoever holds the other share to stop, and the reset
    // below gives up just this side's share.
    if (view.refresh_cancel)
        view.refresh_cancel->store(true);
    view.refresh_cancel.reset();
    // The request carried the old number, so a late answer to it can be told apart from the
    // current state.
    view.generation += 1;
    view.refreshing = false;
    app::followups_timer_settle(state);
    // Another message may have taken the place of the refresh notice; that one keeps its text and
    // its deadline.
    if (state.flash_text == app::ui_text(FOLLOWUPS_REFRESHING)) {
        state.flash_text.clear();
        state.flash_deadline.reset();
    }
}

app::KeyOutcome followups_escape(app::AppState& state)
{
    // The first Esc stops the refresh and leaves the list standing; it takes another one to put
    // the list away.
    if (state.follow_ups->refreshing) {
        followups_refresh_cancel(state);
        return fu_handled();
    }
    if (state.follow_ups->held) {
        const app::FollowUpsState& held = *state.follow_ups->held;
        // An empty ratings list is handed over as no ratings at all.
        const std::optional<std::vector<uint8_t>> ratings =
            held.ratings.empty() ? std::nullopt : std::optional<std::vector<uint8_t>>(held.ratings);
        // The dismissed list is written out before the reset below, because `held` refers into the
        // optional that it empties.
        transcript::followups_render(state, held.choices, ratings, transcript::FOLLOWUPS_DISMISSED, 0, false);
    }
    state.follow_ups->held.reset();
    state.follow_ups->dismissed = true;
    return fu_handled();
}

app::KeyOutcome followups_refresh(app::AppState& state, bool fullscreen)
{
    app::FollowUpsView& view = *state.follow_ups;
    // A second 0 while a request is on its way is taken without effect, so requests do not pile
    // up.
    if (view.refreshing || state.followups_running)
        return fu_handled();
    const app::FollowUpsState& held = *view.held;
    const auto now = std::chrono::steady_clock::now();
    // With all eight choices marked the request is refused, with a notice and a flash.
    if (std::popcount(held.marked) >= int(FOLLOWUPS_MOST)) {
        app::app_push_notice_translated(state, FOLLOWUPS_ALL_SELECTED);
        app::flash_for(state, app::ui_text(FOLLOWUPS_ALL_SELECTED), now);
        return fu_handled();
    }
    if (view.refresh_cancel)
        view.refresh_cancel->store(true);
    view.generation += 1;
    // Each request gets a new flag. Setting the old one back to false could wake a request that
    // was told to stop.
    view.refresh_cancel = std::make_shared<std::atomic<bool>>(false);
    view.refreshing = true;
    state.status.followups_requested_at = now;
    if (fullscreen && !state.accounts_window.open)
        app::flash_for(state, app::ui_text(FOLLOWUPS_REFRESHING), now);
    app::KeyOutcome out = outcome(OUTCOME_REFRESH_FOLLOWUPS);
    // The generation travels with the request, along with the choices now shown, at most eight.
    out.numbers = {int64_t(view.generation)};
    out.texts.assign(held.choices.begin(), held.choices.begin() + followups_count(held));
    return out;
}

app::KeyOutcome follow_ups_keys(app::AppState& state, const console::KeyEvent& key, const FollowUpSend& send)
{
    if (!followups_live(state))
        return fu_not_handled();
    app::FollowUpsState& held = *state.follow_ups->held;
    // Alt+G has to be tested before the modifier check below, which would turn it away. It works
    // even with nothing marked.
    if (followups_goal_key(key, console::MOD_ALT)) {
        held.as_goal = !held.as_goal;
        return fu_handled();
    }
    if (key.mods != console::MOD_NONE)
        return fu_not_handled();
    switch (key.code.tag()) {
    case KeyTag::Enter: return followups_send(state, send);
    case KeyTag::Tab: return followups_to_input(state);
    case KeyTag::Esc: return followups_escape(state);
    case KeyTag::Char: break;
    default: return fu_not_handled();
    }
    const char32_t c = key.code.ch();
    if (c == U'0')
        return followups_refresh(state, state.frame->fullscreen);
    if (c >= U'1' && c <= U'8') {
        // Key 3 gives index 2 and flips bit value 4, so pressing it again takes the mark off. With
        // two choices listed, 3 is passed on.
        const size_t index = size_t(c - U'1');
        if (index >= followups_count(held))
            return fu_not_handled();
        held.marked ^= uint8_t(1u << index);
        return fu_handled();
    }
    // A plain g changes the mode only while something is marked; otherwise it goes on, so a
    // message can start with that letter.
    if (followups_goal_key(key, console::MOD_NONE) && held.marked != 0) {
        held.as_goal = !held.as_goal;
        return fu_handled();
    }
    return fu_not_handled();
}

} // namespace quarnel::keys
