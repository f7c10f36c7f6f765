#include "app/limits/fold_result.h"

#include "app/notices.h"

#include "state/lang/lang.h"
#include "state/lang/short_forms.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

constexpr std::string_view BAR = "▰";
constexpr uint64_t GAUGE_BARS = 24;

std::string two(uint64_t n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string count(uint64_t n)
{
    std::string out;
    state::format_count_short(n, out);
    return out;
}

std::string elapsed_text(uint64_t ms)
{
    const uint64_t s = ms / 1000;
    if (s < 60) {
        std::string out;
        state::format_elapsed_ms(ms, out);
        return out;
    }
    if (s < 3600)
        return std::to_string(s / 60) + "m" + two(s % 60) + "s";
    return std::to_string(s / 3600) + "h" + two(s % 3600 / 60) + "m";
}

std::string joined_error_lines(std::string_view error)
{
    std::string out;
    while (!error.empty()) {
        const size_t end = error.find('\n');
        const std::string_view line = text::trim_unicode_white_space(error.substr(0, end));
        if (!line.empty()) {
            if (!out.empty())
                out += ' ';
            out += line;
        }
        error = end == std::string_view::npos ? std::string_view() : error.substr(end + 1);
    }
    return out;
}

std::string repeat_bar(uint64_t n)
{
    std::string out;
    for (uint64_t i = 0; i < n; ++i)
        out += BAR;
    return out;
}

} // namespace

std::string fold_result_text(const FoldResultView& r, uint64_t before, uint64_t elapsed_ms, bool with_gauge)
{
    std::string line;
    if (r.outcome == FoldOutcome::Failed) {
        line = ui_text("fold failed: ") + joined_error_lines(r.error) + ui_text(" — the history is unchanged");
        switch (r.occasion) {
        case FoldOccasion::BeforeMessage: line += ui_text(", and your message goes as it is"); break;
        case FoldOccasion::Overflowed:
        case FoldOccasion::Refused: line += ui_text(", and the turn ends"); break;
        case FoldOccasion::ContextFull: line += ui_text(", and the turn goes on as it is"); break;
        case FoldOccasion::Asked: break;
        }
        return line;
    }
    if (r.outcome == FoldOutcome::Cancelled)
        return ui_text("fold cancelled — the history is unchanged");

    line = ui_text("history folded: ");
    if (before != 0)
        line += count(before) + " → ";
    line += "≈" + count(r.tokens_after) + ui_text(" tokens · ") + elapsed_text(elapsed_ms);
    if (r.kept_messages != 0)
        line += ui_text(" · the last ") + std::to_string(r.kept_messages) + ui_text(" messages stay word for word");
    if (r.trimmed_copy)
        line += ui_text(" · summarised over a trimmed copy: the history did not fit");
    switch (r.occasion) {
    case FoldOccasion::BeforeMessage: line += ui_text(" · your message goes now"); break;
    case FoldOccasion::Overflowed: line += ui_text(" · the window overflowed mid-turn, and the turn goes on"); break;
    case FoldOccasion::Refused:
        line += ui_text(" · the model refused mid-turn: the history is folded into a summary alone, and the turn goes on");
        break;
    case FoldOccasion::ContextFull:
        line += ui_text(" · the context was ") + std::to_string(r.percent) + ui_text("% full mid-turn, and the turn goes on");
        break;
    case FoldOccasion::Asked: break;
    }
    if (!with_gauge)
        return line;

    line += '\n';
    uint64_t bars = 1;
    if (before != 0) {
        line += repeat_bar(GAUGE_BARS) + " " + count(before) + " → ";
        bars = std::max<uint64_t>(1, (std::min(before, r.tokens_after) * GAUGE_BARS + before - 1) / before);
    }
    line += repeat_bar(bars) + " ≈" + count(r.tokens_after) + " · ";
    if (r.kept_tokens != 0)
        line += "≈" + count(r.kept_tokens) + ui_text(" stay word for word");
    else
        line += ui_text("the summary alone");
    return line;
}

void local_time_stamp(const state::Zone* zone, int64_t t, std::string& text)
{
    if (!zone)
        return;
    const int64_t local = t + state::zone_offset(*zone, t);
    const int64_t day = state::floor_div(local, 86'400);
    const int64_t second = local - day * 86'400;
    const state::CivilDate date = state::civil_from_days(day);
    if (!text.empty())
        text += " · ";
    text += two(uint64_t(second / 3600)) + ":" + two(uint64_t(second % 3600 / 60)) + " " + two(date.day) + "." +
            two(date.month);
}

} // namespace quarnel::app
