// keys/focus_rows.cpp: the pull-request composer's keys and the side panel's rows under F6.
#include "keys/focus_rows.h"
#include "app/frame_state.h"
#include "keys/side_targets.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "app/git_jobs.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "app/signin_offer.h"
#include "keys/command_menu.h"
#include "keys/line_editor.h"
#include "keys/commands/agents_command.h"
#include "screen/frame_build.h"
#include "screen/side_panel_refresh.h"
#include "text/white_space.h"
#include "tools/git/git_errand.h"
#include "app/side_panel_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_NONE;

// The composer ends: its context lines go, the input is emptied (an undo step keeps the words).
void composer_close(app::AppState& state)
{
    state.pr_composer.reset();
    state.pr_composer_lines.clear();
    app::input_replace_text(state, "", false);
    // The menu is brought up to date after the text is replaced, so it goes by the input as it
    // stands now and not by the words just removed.
    command_menu_update(state);
}

void flash(app::AppState& state, std::string_view english)
{
    // The English text is looked up for the interface language first, and its display time is
    // counted from this moment.
    app::flash_for(state, app::ui_text(english), std::chrono::steady_clock::now());
}

// Enter in the composer. Both refusals, no words and no git thread, come before anything is
// changed, so the composer and its text stay open and the person can go on writing or try Enter
// again.
KeyOutcome composer_post(app::AppState& state)
{
    // Stored pastes are put back into the text before it is trimmed, so the test for emptiness and
    // the posted comment both work on the full words.
    const std::string line = replace_all_pairs(state.input.text, state.input.pastes);
    const std::string_view words = text::trim_unicode_white_space(line);
    if (words.empty()) {
        flash(state, "write the words first, or Esc cancels");
        return outcome(OUTCOME_REDRAW);
    }
    // The git action thread posts it; without that thread the words stay where they are.
    if (!state.git_jobs->jobs || state.git_jobs->not_a_repository) {
        flash(state, "posting to the pull request is not available yet");
        return outcome(OUTCOME_REDRAW);
    }
    // This reference points into the optional that composer_close resets. Whatever is needed after
    // that call, such as `reply` for the last message, has to be taken out first.
    const app::PrComposer& composer = *state.pr_composer;
    const uint32_t number = uint32_t(composer.number);
    const bool reply = composer.thread.has_value();
    tools::git::ShipAction action;
    // A stored thread makes the words a reply with the thread's id and place; without one they are
    // a comment on the pull request. `words` is a view into the local `line`, so the action gets a
    // string of its own.
    if (reply)
        action = tools::git::ShipReply{composer.thread->first, composer.thread->second, std::string(words), number};
    else
        action = tools::git::ShipComment{std::string(words), number};
    app::git_post_job(*state.git_jobs, tools::git::JobShip{std::move(action)});
    composer_close(state);
    flash(state, reply ? "posting the reply\u2026" : "posting the comment\u2026");
    return outcome(OUTCOME_REDRAW);
}

// The side panel is where F6 left it: full screen, wide enough, shown, with rows to walk.
bool side_panel_walkable(const app::AppState& state)
{
    // The test for targets also protects side_panel_focus_keys, which takes `targets.size() - 1`
    // right after this check and would wrap round on an empty list.
    return state.frame->fullscreen && state.term_cols >= screen::SIDE_PANEL_MIN_COLUMNS && screen::frame_side_panel_shown(state) &&
           !state.side_panel->targets.empty();
}

void side_panel_focus_drop(app::AppState& state)
{
    // The scroll offset is left alone, so the panel keeps showing the same lines after the keys
    // have gone back to the input.
    state.side_panel->focus = 0;
    // The highlight marks the keyboard's place in the panel; without the keys there is none.
    state.side_panel->selection.reset();
}

// The running subagent after (or before) `from` in the list, if any.
std::optional<size_t> running_next(const std::vector<app::SubagentEntry>& agents, size_t from, bool forward)
{
    // The entry at `from` itself is not looked at in either direction, so the result is a
    // different row or nothing.
    if (forward) {
        for (size_t i = from + 1; i < agents.size(); ++i)
            if (app::subagent_running(agents[i]))
                return i;
        return std::nullopt;
    }
    // The test comes before the decrement, which lets an unsigned index count down through 0: from
    // 3 it looks at 2, 1 and 0, and from 0 at nothing.
    for (size_t i = from; i-- > 0;)
        if (app::subagent_running(agents[i]))
            return i;
    return std::nullopt;
}

} // namespace

KeyOutcome subagent_rows_enter(app::AppState& state)
{
    for (const app::SubagentEntry& agent : state.frame->subagents)
        if (app::subagent_running(agent)) {
            // The focus is kept as a name and not as an index, so subagent_row_keys can find the
            // row again after the list has changed.
            state.frame->selected_subagent = agent.name;
            return outcome(OUTCOME_REDRAW);
        }
    return outcome(OUTCOME_NOTHING);
}

KeyOutcome subagent_row_keys(app::AppState& state, const console::KeyEvent& key)
{
    // A reference to the frame's own field: assigning a name moves the focus and reset() gives the
    // keys back to the input.
    std::optional<std::string>& focus = state.frame->selected_subagent;
    if (!focus)
        return outcome(OUTCOME_NOT_HANDLED);
    const std::vector<app::SubagentEntry>& agents = state.frame->subagents;
    const auto it = std::find_if(agents.begin(), agents.end(),
                                 [&](const app::SubagentEntry& a) { return a.name == *focus; });
    // With the name gone from the list there is no row to act on, and a key with modifiers is not
    // one of the rows' keys. Either way the focus ends and the key goes on to the next handler.
    if (it == agents.end() || key.mods != MOD_NONE) {
        focus.reset();
        return outcome(OUTCOME_NOT_HANDLED);
    }
    // The index counts within the present list, the number below over the session: with 2
    // subagents removed, index 0 gives "3".
    const size_t index = size_t(it - agents.begin());
    // The number the person sees for it: its place counted from the first subagent of the session.
    const std::string number = std::to_string(state.frame->subagents_removed + index + 1);
    switch (key.code.tag()) {
    case KeyTag::Up:
        // Up from the first running subagent leaves the rows, while Down on the last running one
        // keeps the focus where it is.
        if (const std::optional<size_t> before = running_next(agents, index, false))
            focus = agents[*before].name;
        else
            focus.reset();
        return outcome(OUTCOME_REDRAW);
    case KeyTag::Down:
        if (const std::optional<size_t> after = running_next(agents, index, true))
            focus = agents[*after].name;
        return outcome(OUTCOME_REDRAW);
    case KeyTag::Esc:
    case KeyTag::Left: focus.reset(); return outcome(OUTCOME_REDRAW);
    case KeyTag::Enter:
    case KeyTag::Right: {
        // An outcome that does not count as taken is turned into a redraw, so Enter and Right are
        // used up by the row and do not reach the input as well.
        KeyOutcome out = slash_agents_words(state, number);
        return outcome_taken(out) ? out : outcome(OUTCOME_REDRAW);
    }
    case KeyTag::Delete: return slash_agents_words(state, "stop " + number);
    default: focus.reset(); return outcome(OUTCOME_NOT_HANDLED);
    }
}

KeyOutcome pending_account_keys(app::AppState& state, const console::KeyEvent& key)
{
    if (!state.sign_in_wait_account)
        return outcome(OUTCOME_NOT_HANDLED);
    // Enter starts the sign-in just when there is nothing to send. With text or an attachment it
    // goes on to the other handlers; Ctrl+L has no such condition.
    const bool enter = key.code.tag() == KeyTag::Enter && key.mods == MOD_NONE && state.input.text.empty() &&
                       state.attachments.empty();
    if (!enter && !key.is_ctrl(U'l'))
        return outcome(OUTCOME_NOT_HANDLED);
    // A copy is passed on, so the name stays valid even if starting the sign-in clears the
    // optional it came from.
    const std::string account = *state.sign_in_wait_account;
    return app::signin_start_for_account(state, account, std::chrono::steady_clock::now());
}

KeyOutcome composer_keys(app::AppState& state, const console::KeyEvent& key)
{
    // Modified keys go on, which leaves Shift+Enter free to put a new line into the comment.
    if (!state.pr_composer || key.mods != MOD_NONE)
        return outcome(OUTCOME_NOT_HANDLED);
    switch (key.code.tag()) {
    case KeyTag::Esc:
        composer_close(state);
        flash(state, "cancelled: nothing was sent");
        return outcome(OUTCOME_REDRAW);
    case KeyTag::Enter: return composer_post(state);
    default: return outcome(OUTCOME_NOT_HANDLED);
    }
}

uint64_t side_panel_scroll_to(uint64_t line, uint64_t s, uint64_t k, uint64_t n, uint64_t r)
{
    // Scrolling needs more lines than rows and at least three rows beyond the covered ones. That
    // also keeps `r - 1` and `r + s - 2` below from passing under zero.
    const bool can_scroll = r < n && r >= k + 3;
    if (s > 0 && line < s + k)
        return line > k ? line - k : 0;
    uint64_t end = n;
    if (can_scroll) {
        if (s > 0 && r + s - 1 < n)
            end = r + s - 2;
        else if (s == 0)
            end = r - 1;
    }
    if (line < end)
        return s;
    // Without scrolling `end` is still n, so only a line past the content comes this far.
    if (!can_scroll)
        return 0;
    const uint64_t wanted = line + 3 > r ? line + 3 - r : 0;
    return std::min(n - r + 1, wanted);
}

KeyOutcome side_panel_focus_keys(app::AppState& state, const console::KeyEvent& key)
{
    app::SidePanelState& panel = *state.side_panel;
    if (panel.focus == 0)
        return outcome(OUTCOME_NOT_HANDLED);
    // Asked again on each key, since the panel may have been hidden, narrowed or emptied after F6
    // gave it the keys.
    if (!side_panel_walkable(state)) {
        side_panel_focus_drop(state);
        return outcome(OUTCOME_NOT_HANDLED);
    }
    const uint64_t last = panel.targets.size() - 1;
    // The list may have become shorter since the last key: a selection of 7 among 5 targets acts
    // as row 4. No selection counts as row 0.
    const uint64_t row = std::min<uint64_t>(panel.selection.value_or(0), last);
    std::optional<uint64_t> moved;
    const KeyTag tag = key.code.tag();
    if (key.mods == MOD_NONE) {
        switch (tag) {
        case KeyTag::Up: moved = row > 0 ? row - 1 : 0; break;
        case KeyTag::Down: moved = std::min(row + 1, last); break;
        case KeyTag::Home:
        case KeyTag::PageUp: moved = 0; break;
        case KeyTag::End:
        case KeyTag::PageDown: moved = last; break;
        case KeyTag::Enter:
        case KeyTag::Right:
            // A line with nothing behind it lets the key go on; the panel keeps the keys.
            return sidebar_row_activate(state, row);
        case KeyTag::Esc:
        case KeyTag::Left: side_panel_focus_drop(state); return outcome(OUTCOME_REDRAW);
        default: break;
        }
        // F6 is taken here and not left to the general case below. Passed on as NotHandled it
        // could reach sidebar_focus_key, which would find the focus at 0 and give it straight back
        // to the panel.
        if (tag == KeyTag::F && key.code == console::KeyCode::function(6)) {
            side_panel_focus_drop(state);
            return outcome(OUTCOME_REDRAW);
        }
    }
    if (!moved) {
        side_panel_focus_drop(state);
        return outcome(OUTCOME_NOT_HANDLED);
    }
    panel.selection = *moved;
    // A target's place in the list is not its line in the panel, so the scroll goes by the line
    // stored with the target.
    state.side_panel_scroll = side_panel_scroll_to(panel.targets[*moved].line, state.side_panel_scroll,
                                                   state.side_panel_head, state.side_panel_lines,
                                                   state.side_panel_rows);
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
