// keys/commands/stats_command.cpp: `/stats`.
#include "keys/commands/stats_command.h"

#include <algorithm>
#include <vector>

#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "transcript/sheet_content.h"
#include "app/session_stats.h"
#include "app/usage_reset.h"

namespace quarnel::keys {

namespace {

// Builds the stats sheet from the session's totals and opens it. slash_stats passes
// state.session_stats to stats_sheet_text, which appends line after line to one string and leaves
// out the parts whose counts are zero. The small helpers keep labels in the UI language and choose
// between compact and full numbers.
std::string_view stats_label(std::string_view english) { return state::translate_ui_text(english); }

void stats_push_compact(uint64_t count, std::string& out) { text::push_count_compact(count, out); }

std::string stats_number(uint64_t count) { return std::to_string(count); }

} // namespace

std::string stats_sheet_text(const app::SessionStats& stats)
{
    // Without a signed turn the totals are not shown at all, not even as zeros.
    if (stats.turns == 0)
        return std::string(stats_label("no turn is signed yet"));
    const agent::TurnTotals& totals = stats.totals;
    std::string out = state::fill_placeholders(
        "{} {} \xC2\xB7 {} {}", {stats_label("turns"), stats_number(stats.turns), stats_label("requests"), stats_number(totals.requests)});
    // Less than a second of turn time is left out of the first line.
    if (stats.turn_ms >= 1000) {
        out += " \xC2\xB7 ";
        agent::duration_short_format(stats.turn_ms, out);
    }
    // This test also guards the division below; with no input the cache counts are not shown
    // either.
    if (stats.input != 0) {
        out += '\n';
        out += stats_label("input");
        out += ' ';
        stats_push_compact(stats.input, out);
        // The share is cut to a whole number: 750 cached of 1000 gives 75%, 1 of 3 gives 33%, and
        // 1500 of 1000 is held at 100%. The product is taken in 128 bits because a large count
        // times 100 can pass 64.
        if (totals.cache_read != 0) {
            out += state::fill_placeholders(" \xC2\xB7 {} ", {stats_label("cache read")});
            stats_push_compact(totals.cache_read, out);
            // A provider that counts cache reads apart from the input can report more of them.
            const unsigned __int128 share =
                static_cast<unsigned __int128>(std::min(totals.cache_read, stats.input)) * 100 / stats.input;
            out += state::fill_placeholders(" ({}%)", {stats_number(uint64_t(share))});
        }
        if (totals.cache_write != 0) {
            out += state::fill_placeholders(" \xC2\xB7 {} ", {stats_label("cache written")});
            stats_push_compact(totals.cache_write, out);
        }
    }
    if (totals.wait_ms != 0) {
        out += '\n';
        out += stats_label("waited");
        out += ' ';
        // A wait that is not zero but under a second is raised to 1000 ms, so the line shows at
        // least one second.
        agent::duration_short_format(std::max<uint64_t>(totals.wait_ms, 1000), out);
    }
    if (totals.cleared_calls != 0) {
        out += '\n';
        out += state::fill_placeholders("{} {} (\xE2\x89\x88", {stats_label("cleared tool results"), stats_number(totals.cleared_calls)});
        stats_push_compact(totals.cleared_tokens, out);
        out += state::fill_placeholders(" {})", {stats_label("tokens")});
    }
    // The sum saturates, so huge counts stop at the top of the range and cannot wrap to zero,
    // which would hide the line.
    uint64_t calls = 0;
    for (const auto& [name, count] : totals.calls)
        calls = ai::saturating_add(calls, count);
    if (calls != 0) {
        // Sorted in a copy, since the stats are const and the stored order must stay.
        std::vector<std::pair<std::string, uint64_t>> rows = totals.calls;
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return app::name_count_rows_compare(a.first, a.second, b.first, b.second) < 0;
        });
        out += '\n';
        out += state::fill_placeholders("{} {}: ", {stats_label("calls"), stats_number(calls)});
        bool first = true;
        for (const auto& [name, count] : rows) {
            // Skipped before `first` is cleared, so a tool with no calls leaves no stray comma,
            // even at the front.
            if (count == 0)
                continue;
            if (!first)
                out += ", ";
            first = false;
            // The tool's name goes through the sanitizer, unlike the labels and numbers, before it
            // reaches the terminal.
            text::push_sanitized_text(name, out);
            out += state::fill_placeholders(" {}", {stats_number(count)});
        }
    }
    // Edits and refusals are shown even at zero, so a session with a signed turn ends on this
    // line.
    out += '\n';
    out += state::fill_placeholders("{} {} \xC2\xB7 {} {}",
                                    {stats_label("edits"), stats_number(totals.edits), stats_label("refused"), stats_number(totals.refused)});
    return out;
}

KeyOutcome slash_stats(app::AppState& state)
{
    transcript::sheet_open(state.sheet_view, app::SheetKind::Stats, stats_label("stats"), stats_sheet_text(*state.session_stats));
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
