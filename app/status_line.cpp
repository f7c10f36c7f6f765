/*
 * Picks the word and the times for the row under a running turn, and tells how soon that row needs
 * another frame. chosen_word ranks the stream's reasons for waiting; status_line_words then lets
 * running subagents, and after them live tool rows, replace that word. status_redraw_wait calls
 * status_line_words again to learn whether there is a row to animate. Both depend on the instant
 * kept in the frame state: without it nothing is shown or scheduled.
 */
#include "app/status_line.h"
#include "app/app_state.h"
#include "app/frame_state.h"
#include "app/stream_state.h"

#include <algorithm>

namespace quarnel::app {

namespace {

constexpr std::chrono::seconds SHOW_WAIT_FROM{30};
constexpr uint8_t CYCLE_PHASE_JUDGING = 4;
constexpr std::chrono::milliseconds ANIMATION_TICK{125};

std::chrono::nanoseconds since(Instant now, Instant then)
{
    // An event stamped after the frame's instant would give a negative time; it counts as zero.
    return std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(now - then));
}

// The goal check's phase runs with its own clock.
std::optional<Instant> phase_since(const AppState& state)
{
    if (state.phase_since)
        return state.phase_since;
    if (state.cycle_state.phase == CYCLE_PHASE_JUDGING)
        return state.cycle_state.phase_at;
    return std::nullopt;
}

std::string_view chosen_word(const AppState& state)
{
    const StreamState& stream = *state.stream;
    // Two nested optionals: the outer one says the stream is stalled, the inner one holds when a
    // limit lifts. An empty inner value means offline, so the second test must look one level
    // deeper.
    if (stream.stall_until)
        return *stream.stall_until ? STATUS_LIMIT : STATUS_OFFLINE;
    if (state.phase_since)
        return state.phase_word;
    if (phase_since(state))
        return STATUS_JUDGING;
    if (stream.activity_label == "thinking")
        return STATUS_THINKING;
    if (stream.retry_pending)
        return STATUS_RETRYING;
    return STATUS_WAITING;
}

} // namespace

StatusLine status_line_words(const AppState& state)
{
    StatusLine line;
    if (!state.busy_since || !state.frame->now)
        return line;
    const Instant now = *state.frame->now;
    line.word = chosen_word(state);
    // Set before the early returns below, so the subagent and tool-row lines carry these times
    // too.
    line.busy_for = since(now, *state.busy_since);
    // The stream's clock starts with the request, so a provider that never answered counts too.
    if (state.stream->turn_started_at)
        line.since_output = since(now, state.stream->last_event_at);

    const uint64_t running = uint64_t(std::count_if(state.live.subagents.begin(), state.live.subagents.end(),
                                                    [](const SubagentBrief& s) { return s.live(); }));
    if (running > 0) {
        line.kind = StatusLineKind::Word;
        line.word = STATUS_SUBAGENTS;
        line.subagents = running;
        return line;
    }
    const uint64_t rows = state.live.tool_rows.size();
    if (rows > 0) {
        line.word = STATUS_WORKING;
        const bool question = state.pending_permission.has_value() || state.inquiry.has_value();
        line.kind = question ? StatusLineKind::WorkingRow : StatusLineKind::Word;
        // With three live rows, a question shows row index 2, the last one; otherwise the field
        // holds the count, 3.
        line.row = question ? rows - 1 : rows;
        return line;
    }
    line.kind = StatusLineKind::Word;
    line.since_output.reset();
    // A phase shows its own clock from the start; plain waiting or thinking shows the turn's time
    // once it reaches 30 seconds.
    if (const std::optional<Instant> phase = phase_since(state))
        line.shown_for = since(now, *phase);
    else if (line.busy_for >= SHOW_WAIT_FROM && (line.word == STATUS_WAITING || line.word == STATUS_THINKING))
        line.shown_for = line.busy_for;
    return line;
}

std::optional<std::chrono::nanoseconds> status_redraw_wait(const AppState& state, Instant now)
{
    if (!state.frame->now)
        return std::nullopt;
    const bool card = state.inquiry.has_value();
    // A `/ship` run's row is drawn with the tool rows and is animated as they are.
    const bool rows = (!state.live.tool_rows.empty() || state.ship_run.has_value()) && !card;
    const bool word = !state.pending_permission && !card && status_line_words(state).kind != StatusLineKind::Hidden;
    if (!rows && !word)
        return std::nullopt;
    const Instant due = *state.frame->now + ANIMATION_TICK;
    // A frame drawn at 1000 ms is due again at 1125: asked at 1040 this gives 85 ms, from 1125 on
    // zero.
    return due > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(due - now) : std::chrono::nanoseconds(0);
}

} // namespace quarnel::app
