// app/limits/fold_result.cpp: the result line is built from English pieces, each translated on its
// own, so that the variable figures never need a table entry.
#include "app/limits/fold_result.h"

#include <algorithm>

#include "app/fold_notices.h"
#include "app/fold_status_file.h"
#include "app/limits/throughput.h"
#include "app/live_turn_state.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "text/lines.h"
#include "text/number_format.h"

namespace quarnel::app {

namespace {

// The width of the "before" row; the "after" row is scaled against it, so a change here rescales
// both.
constexpr uint64_t GAUGE_BARS = 24;
constexpr std::string_view BAR = "\xE2\x96\xB0"; // ▰
constexpr std::string_view ARROW = " \xE2\x86\x92 "; // " → "
constexpr std::string_view ABOUT = "\xE2\x89\x88";   // ≈

std::string two(uint64_t n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// The piece is looked up together with its spaces and separators, so editing either changes the
// text that has to be translated.
void push_tr(std::string& out, std::string_view english)
{
    out += state::translate_ui_text(english);
}

void push_compact(std::string& out, uint64_t count)
{
    text::push_count_compact(count, out);
}

// Below a minute the short form; below an hour minutes and two-digit seconds; else hours and
// two-digit minutes.
void push_fold_elapsed(std::string& out, std::chrono::steady_clock::duration elapsed)
{
    // A negative duration counts as 0; converted to unsigned as it is, it would become an enormous
    // time.
    const auto nanoseconds = std::max<int64_t>(std::chrono::nanoseconds(elapsed).count(), 0);
    const uint64_t seconds = uint64_t(nanoseconds / 1'000'000'000);
    if (seconds < 60) {
        text::push_duration_short(seconds, uint32_t(nanoseconds % 1'000'000'000), out);
        return;
    }
    // 125 s gives "2m05s" and 4025 s gives "1h07m": 4025 % 3600 is 425, and 425 / 60 is 7. The
    // padded seconds set this apart from duration_text_short, which writes "2m5s".
    if (seconds < 3600)
        out += std::to_string(seconds / 60) + "m" + two(seconds % 60) + "s";
    else
        out += std::to_string(seconds / 3600) + "h" + two(seconds % 3600 / 60) + "m";
}

void push_failed(std::string& out, const session::AppEventHistoryFoldResult& result)
{
    push_tr(out, "fold failed: ");
    out += text::text_lines_joined(result.error);
    push_tr(out, " \xE2\x80\x94 the history is unchanged");
    // The occasion only adds what happens to the message or the turn; one without a case, such as
    // a fold that was asked for, ends the line at "unchanged".
    switch (result.occasion) {
    case session::FOLD_OCCASION_BEFORE_MESSAGE:
        push_tr(out, ", and your message goes as it is");
        break;
    case session::FOLD_OCCASION_OVERFLOW:
    case session::FOLD_OCCASION_REFUSED:
        push_tr(out, ", and the turn ends");
        break;
    case session::FOLD_OCCASION_FILLED:
        push_tr(out, ", and the turn goes on as it is");
        break;
    default:
        break;
    }
}

void push_folded(std::string& out, const session::AppEventHistoryFoldResult& result, const FoldViewTaken& taken)
{
    push_tr(out, "history folded: ");
    // 0 means the earlier size is unknown, so the arrow goes with the figure and the line starts
    // at the size after the fold.
    if (taken.tokens_before != 0) {
        push_compact(out, taken.tokens_before);
        out += ARROW;
    }
    out += ABOUT;
    push_compact(out, result.tokens_after);
    push_tr(out, " tokens \xC2\xB7 ");
    push_fold_elapsed(out, taken.elapsed);
    // With 0 kept messages the clause is left out rather than written with a zero.
    if (result.kept_messages != 0) {
        push_tr(out, " \xC2\xB7 the last ");
        out += std::to_string(result.kept_messages);
        push_tr(out, " messages stay word for word");
    }
    if (result.trimmed_copy)
        push_tr(out, " \xC2\xB7 summarised over a trimmed copy: the history did not fit");
    switch (result.occasion) {
    case session::FOLD_OCCASION_BEFORE_MESSAGE:
        push_tr(out, " \xC2\xB7 your message goes now");
        break;
    case session::FOLD_OCCASION_OVERFLOW:
        push_tr(out, " \xC2\xB7 the window overflowed mid-turn, and the turn goes on");
        break;
    case session::FOLD_OCCASION_REFUSED:
        push_tr(out, " \xC2\xB7 the model refused mid-turn: the history is folded into a summary alone, and the turn "
                     "goes on");
        break;
    case session::FOLD_OCCASION_FILLED:
        push_tr(out, " \xC2\xB7 the context was ");
        out += std::to_string(result.percent);
        push_tr(out, "% full mid-turn, and the turn goes on");
        break;
    default:
        break;
    }
}

// The history before (when known) as a full row of bars, the summary after in proportion to it.
void push_gauge(std::string& out, const session::AppEventHistoryFoldResult& result, const FoldViewTaken& taken)
{
    out += '\n';
    // The single bar stands when the earlier size is unknown, since there is nothing to scale the
    // summary against.
    uint64_t bars = 1;
    if (const uint64_t before = taken.tokens_before; before != 0) {
        for (uint64_t i = 0; i < GAUGE_BARS; ++i)
            out += BAR;
        out += ' ';
        push_compact(out, before);
        out += ARROW;
        // The summary's size is capped at the earlier one, so the second row can't be longer than
        // the first. The figure printed beside it further down is the uncapped one.
        uint64_t after = std::min(before, result.tokens_after);
        uint64_t whole = before;
        // Figures too large to scale lose their low bits together (the after one is the smaller).
        if (after > UINT64_MAX / GAUGE_BARS) {
            // Both lose 8 bits, which keeps their ratio nearly the same and makes room for the
            // multiplication by 24. The divisor can't reach 0 here, because before is at least as
            // large as after, which has just been found to be huge.
            after >>= 8;
            whole >>= 8;
        }
        const uint64_t scaled = after * GAUGE_BARS;
        // Rounded up, and at least one bar so that a tiny summary still shows. 100000 before and
        // 10000 after: 240000 / 100000 is 2 with a remainder, so 3 bars.
        bars = std::max<uint64_t>(scaled / whole + (scaled % whole != 0 ? 1 : 0), 1);
    }
    for (uint64_t i = 0; i < bars; ++i)
        out += BAR;
    out += " ";
    out += ABOUT;
    push_compact(out, result.tokens_after);
    out += " \xC2\xB7 ";
    if (result.kept_tokens != 0) {
        out += ABOUT;
        push_compact(out, result.kept_tokens);
        push_tr(out, " stay word for word");
    } else {
        push_tr(out, "the summary alone");
    }
}

} // namespace

// Runs the same closing calls whether or not a view is open; without one the returned figures stay
// 0, and the result line then omits the earlier size.
FoldViewTaken fold_view_take(AppState& state, Instant now)
{
    FoldViewTaken taken;
    // A reference into the live state, not a copy: the figures have to be read before the two
    // calls below close the view.
    const FoldStatus& fold = state.live.fold;
    if (fold.reason != FOLD_REASON_NONE) {
        // A missing start, or one not before now, leaves the elapsed time at 0 instead of making
        // it negative.
        if (fold.started && now > *fold.started)
            taken.elapsed = now - *fold.started;
        // The size given at the fold's start wins; the second slot holds the exchange's input
        // tokens that fold_progress_apply stored, and serves when the first is 0.
        taken.tokens_before = fold.history_tokens[0] != 0 ? fold.history_tokens[0] : fold.history_tokens[1];
    }
    fold_status_item_file(state);
    fold_notice_end(state);
    return taken;
}

// Builds the text only and changes no state, so the view's figures have to be taken beforehand.
// The gauge follows a completed fold alone, as the other outcomes left the history unchanged.
std::string fold_result_line(const session::AppEventHistoryFoldResult& result, const FoldViewTaken& taken,
                             bool gauge)
{
    std::string line;
    switch (result.outcome) {
    case session::FOLD_OUTCOME_FOLDED:
        push_folded(line, result, taken);
        if (gauge)
            push_gauge(line, result, taken);
        break;
    case session::FOLD_OUTCOME_CANCELLED:
        push_tr(line, "fold cancelled \xE2\x80\x94 the history is unchanged");
        break;
    // Any outcome other than folded or cancelled is told as a failure, together with the result's
    // error text.
    default:
        push_failed(line, result);
        break;
    }
    return line;
}

void fold_result_apply(AppState& state, const session::AppEventHistoryFoldResult& result, Instant now)
{
    state.activity_started_at = now;
    // The view is closed first because the line needs its elapsed time and earlier size, and so
    // that the notice is pushed after the live item has been filed.
    const FoldViewTaken taken = fold_view_take(state, now);
    const bool folded = result.outcome == session::FOLD_OUTCOME_FOLDED;
    const std::string line = fold_result_line(result, taken, state.settings.fold_view != state::FoldView::Row);
    NoticeStyle style;
    // A cancelled fold is styled as a warning too, not only a failed one.
    if (!folded)
        style.style = STYLE_WARNING;
    app_push_notice(state, line, style, folded ? 0 : 1);
    if (result.extra_notice)
        app_push_notice_plain(state, *result.extra_notice);
    // The fold took the turn's time but was none of its phases: the turn waits for the model afresh.
    if (result.occasion != session::FOLD_OCCASION_ASKED && state.turn_running != 0) {
        StreamState& stream = *state.stream;
        // The waiting clock restarts now, and the activity and thinking clocks are emptied, so
        // that the fold's own time isn't counted as theirs.
        stream.waiting_since = now;
        stream.activity_since.reset();
        stream.thinking_since.reset();
        // Only a fold before the message resets the meter, and even then its calibration is kept;
        // after a fold in mid-turn the tokens counted so far still belong to the answer.
        if (result.occasion == session::FOLD_OCCASION_BEFORE_MESSAGE)
            throughput_meter_reset(stream.meter, now);
    }
}

void local_time_stamp(const state::Zone* zone, int64_t t, std::string& text)
{
    if (!zone)
        return;
    // The offset is asked for at this very instant, so a zone with summer time gives the one in
    // force then.
    const int64_t local = t + state::zone_offset(*zone, t);
    // Floor division keeps the second within 0 to 86399 for times before 1970 too: local -1 is day
    // -1, second 86399, written as 23:59. Plain division would give day 0 and a negative second.
    const int64_t day = state::floor_div(local, 86'400);
    const int64_t second = local - day * 86'400;
    const state::CivilDate date = state::civil_from_days(day);
    if (!text.empty())
        text += " · ";
    text += two(uint64_t(second / 3600)) + ":" + two(uint64_t(second % 3600 / 60)) + " " +
            two(date.day) + "." + two(date.month);
}

} // namespace quarnel::app
