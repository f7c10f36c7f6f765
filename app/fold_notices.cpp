// app/fold_notices.cpp: one fold line at a time; the live record is set afresh by every begin.
#include "app/fold_notices.h"

#include <string>
#include <utility>

#include "app/context_note.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "app/turn_begin.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::app {

FoldReason fold_reason_from_byte(uint8_t reason)
{
    return reason >= 1 && reason <= 4 ? static_cast<FoldReason>(reason) : FoldReason::Asked;
}

std::string_view fold_reason_text(FoldReason reason)
{
    // The reason is checked again before it serves as an index, so a value outside the enum reads
    // title 0.
    const auto at = static_cast<uint8_t>(fold_reason_from_byte(static_cast<uint8_t>(reason)));
    const std::string_view title = session::FOLD_TITLES[at];
    if (at == static_cast<uint8_t>(FoldReason::AfterRefusal))
        return state::translate_message(state::lang_translates_now(), title);
    return title;
}

FoldReason fold_reason_from_title(std::string_view title)
{
    // The position in the table is cast straight to the enum, so the titles must stay in the order
    // of FoldReason.
    for (size_t at = 0; at < session::FOLD_TITLES.size(); ++at)
        if (session::FOLD_TITLES[at] == title)
            return static_cast<FoldReason>(at);
    return FoldReason::Asked;
}

std::optional<size_t> fold_line_live(const AppState& state)
{
    for (size_t i = 0; i < state.running_jobs.size(); ++i) {
        const JobRecord& job = state.running_jobs[i];
        if (!job.finished && job.title.starts_with(FOLD_GLYPH))
            return i;
    }
    return std::nullopt;
}

size_t fold_notice_begin(AppState& state, FoldReason reason, uint64_t tokens, Instant start)
{
    reason = fold_reason_from_byte(static_cast<uint8_t>(reason));
    // What a finished turn left is released; a fold the session starts inside a running turn
    // leaves that turn's handles alone, or the turn would read as ended while it runs on.
    if (state.turn_running == 0)
        app_clear_turn_handles(state);
    FoldStatus& fold = state.live.fold;
    // The whole record is replaced, so no counter of an earlier fold survives. This happens even
    // when a fold line is already live and only its index is returned.
    fold = FoldStatus{};
    fold.reason = static_cast<uint8_t>(reason);
    fold.started = start;
    fold.history_tokens = {tokens, 0};
    fold.meter.measure_open = start;

    if (const std::optional<size_t> live = fold_line_live(state))
        return *live;
    JobRecord line;
    // A spare item still carries its former job's text, output and exit code, which is why each of
    // these is set or cleared below before the item is shown.
    if (!state.spare_jobs.empty()) {
        line = std::move(state.spare_jobs.back());
        state.spare_jobs.pop_back();
    }
    line.title.assign(FOLD_GLYPH);
    line.log.assign(fold_reason_text(reason));
    line.log += TEXT_FOLD_SUFFIX;
    line.started = start;
    line.finished = false;
    line.exit_code.reset();
    line.output.clear();
    state.running_jobs.push_back(std::move(line));
    return state.running_jobs.size() - 1;
}

bool compact_begin(AppState& state, std::optional<std::string_view> instructions, Instant now)
{
    // Tested before anything changes, so a refused request leaves the token counts and the turn
    // clock as they were.
    if (fold_line_live(state)) {
        flash_for(state, ui_text(TEXT_ONE_FOLD_AT_A_TIME), now);
        return false;
    }
    // Taken before the two counters are zeroed, so the fold starts from the context as the last
    // request left it.
    const uint64_t tokens = context_whole_tokens(state);
    state.history_tokens = 0;
    state.pending_tokens = 0;
    // fold_notice_end stops this clock again once no turn is running.
    state.stream->turn_started_at = now;

    (void)fold_notice_begin(state, FoldReason::Asked, tokens, now);
    // The new line is the transcript's last item.
    if (instructions && !state.running_jobs.empty()) {
        // The check at the top ruled out a live line, so fold_notice_begin has just appended one
        // and the last item is the fold's own.
        std::string& text = state.running_jobs.back().log;
        text += TEXT_FOLD_KEEPING;
        text::push_sanitized_text(*instructions, text);
    }
    return true;
}

void fold_started_apply(AppState& state, const session::AppEventHistoryFoldStarted& event, Instant now)
{
    (void)fold_notice_begin(state, fold_reason_from_byte(event.reason), event.tokens, now);
}

void fold_row_show(AppState& state, Instant now)
{
    // The glyph serves as the row's id, so repeated calls leave a single fold row.
    if (std::any_of(state.live.tool_rows.begin(), state.live.tool_rows.end(),
                    [](const ToolCallRow& row) { return row.id == FOLD_GLYPH; }))
        return;
    ToolCallRow row;
    row.id = std::string(FOLD_GLYPH);
    // A fold without a recorded start is timed from this call.
    row.started = state.live.fold.started.value_or(now);
    if (const std::optional<size_t> live = fold_line_live(state))
        row.label = state.running_jobs[*live].log;
    state.live.tool_rows.push_back(std::move(row));
}

void fold_notice_end(AppState& state)
{
    // The fold line stays in the running jobs here. Until fold_status_item_file moves it out,
    // fold_line_live still finds it and compact_begin still refuses a new fold.
    state.live.fold = FoldStatus{};
    std::erase_if(state.live.tool_rows, [](const ToolCallRow& row) { return row.id == FOLD_GLYPH; });
    // During a turn the clock belongs to that turn and must go on.
    if (state.turn_running == 0)
        state.stream->turn_started_at.reset();
}

} // namespace quarnel::app
