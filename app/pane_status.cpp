// app/pane_status.cpp: the pane host's share of the session's figures and its status line.
#include "app/pane_status.h"
#include "app/app_state.h"

#include <mutex>

#include "agent/run/todo_clock.h"
#include "ai/usage.h"
#include "app/goal_view_state.h"
#include "render/transcript_log.h"
#include "state/peers/pane_status.h"

namespace quarnel::app {

namespace {

// Gives the text of the first step marked Doing, or an empty string when there is no list or no
// such step, so that the caller falls through to its next source.
std::string todo_step_in_progress(const AppState& state)
{
    if (!state.todo_list)
        return {};
    agent::TodoList& list = *state.todo_list;
    // The return value is copied before the lock is released, so the caller never holds a
    // reference into the shared list.
    const std::lock_guard hold(list.lock);
    for (const agent::TodoStep& step : list.steps)
        if (step.state == agent::TodoState::Doing)
            return step.text;
    return {};
}

} // namespace

std::string pane_status_text(const AppState& state)
{
    if (!state.session_title.empty())
        return state.session_title;
    // A step in progress with an empty text counts as none, and the goal's words get their chance.
    if (std::string step = todo_step_in_progress(state); !step.empty())
        return step;
    if (state.goal_state.active && !state.goal_view->status_short.empty())
        return state.goal_view->status_short;
    return std::string(render::output_log_last_line(state.output_log));
}

void pane_status_text_publish(const AppState& state, const std::shared_ptr<state::AgentStatus>& pane_status)
{
    if (pane_status)
        state::pane_status_publish(*pane_status, pane_status_text(state));
}

void pane_status_update(const AppState& state, const std::shared_ptr<state::AgentStatus>& pane_status)
{
    if (!pane_status)
        return;
    // Summed wide, so that no count can wrap.
    const unsigned __int128 used = static_cast<unsigned __int128>(state.history_tokens) + state.pending_tokens;
    // The test for a zero window also guards the division below.
    const bool known = state.history_tokens != 0 && state.context_window != 0 && state.context_window_known && used != 0;
    uint8_t percent = 0;
    if (known) {
        const unsigned __int128 share = used * 100 / state.context_window;
        // Capped before narrowing: 300 percent cast straight to eight bits would read as 44. With
        // 30000 tokens of history, 10000 pending and a window of 200000 the share is 20.
        percent = share > 100 ? 100 : static_cast<uint8_t>(share);
    }
    const uint64_t tokens = ai::saturating_add(state.usage_in, state.usage_out);
    state::agent_status_update(*pane_status, [&](state::AgentStatusInput& input) {
        input.fields.context_known = known;
        input.fields.context_percent = known ? percent : 0;
        input.fields.tokens = tokens;
    });
    // Runs on each refresh that has a record, even when the figures stayed the same, because the
    // line has sources of its own.
    pane_status_text_publish(state, pane_status);
}

} // namespace quarnel::app
