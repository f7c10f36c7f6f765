// screen/side_panel_context.cpp: context, index, memory and tokens sections.

#include "text/number_format.h"
#include "screen/side_panel_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/limits/live_usage.h"
#include "state/lang/lang.h"

namespace quarnel::screen {

namespace {

// Cells that push_fold_point will write for the same value, so the two must change together. A
// flagged value is a token count in compact form; otherwise the low byte is a percentage and the
// extra cell is its % sign, so 80 takes 3 cells. Zero means no fold point, and callers test for
// that before measuring.
uint64_t fold_point_width(uint64_t fold)
{
    if (fold & FOLD_ABSOLUTE)
        return count_compact_width(fold & ~FOLD_ABSOLUTE);
    return decimal_digits(fold & 0xff) + 1;
}

// The context has reached the fold point.
bool fold_reached(uint64_t fold, uint64_t used, uint64_t window)
{
    // Without this test a zero fold would count as 0 percent, which every context reaches, and the
    // bar would always take the error colour.
    if (fold == 0)
        return false;
    if (fold & FOLD_ABSOLUTE)
        return used >= (fold & ~FOLD_ABSOLUTE);
    // Cross-multiplied in 128 bits, so there is neither rounding nor overflow. With a fold of 80
    // and a window of 200000, 160000 tokens give 16000000 on both sides and count as reached,
    // while 159999 do not.
    return static_cast<unsigned __int128>(used) * 100 >= static_cast<unsigned __int128>(fold & 0xff) * window;
}

// A dim line of its own, cut to the text width, drawn by draw_context when the window size is not
// usable. The compact layout leaves it out to save the row.
void side_context_hint_line(SidePanelWriter& w)
{
    if (w.compact)
        return;
    if (std::string* line = side_next_line(w, PanelTarget::Context)) {
        *line += w.roles->dim;
        push_cut(*line, panel_tr("/context window 200k names it"), w.text_width);
        *line += w.roles->reset;
    }
}

// Has three outcomes: tokens with a known, non-zero window give a bar and percentage; tokens
// without one give a bare count; no tokens give the window size and fold point. The heading's line
// is null at the line limit, so each write to it is guarded, while used is a local copy that
// tracks cells because the string also holds colour sequences.
void draw_context(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    side_section_gap(w);
    auto [line, used] = side_heading_line(w, PanelTarget::Context, "Context");
    const uint64_t tokens = s.context_tokens;
    // Resolved once here, so the colour, the width tests and the printed text all work from the
    // same fold value.
    const uint64_t fold = fold_point_applying(s.fold_point, s.window_known, s.window);
    if (tokens > 0 && s.window_known && s.window > 0) {
        // The percentage is rounded down and may exceed 100. The product needs 128 bits, and a
        // quotient too large for 64 bits is held at the maximum instead of wrapping to a small,
        // harmless-looking number.
        const unsigned __int128 wide = static_cast<unsigned __int128>(tokens) * 100 / s.window;
        const uint64_t percent = wide > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                                             : static_cast<uint64_t>(wide);
        // Rounds up, so 1 percent already lights a cell: with 16 cells, (1 * 16 + 99) / 100 is 1,
        // and 25 percent gives 499 / 100, which is 4. Anything over 100 percent is held at the
        // full bar below.
        const unsigned __int128 cells = (static_cast<unsigned __int128>(percent) * w.bar_width + 99) / 100;
        const uint64_t filled = cells > w.bar_width ? w.bar_width : static_cast<uint64_t>(cells);
        const bool over = fold_reached(fold, tokens, s.window);
        // Reaching the fold point forces the error colour even at a low percentage, so a fold at
        // 50 percent turns the bar to error at 50, ahead of the 60 and 80 thresholds.
        const std::string_view colour = percent >= 80 || over ? roles.error : percent >= 60 ? roles.warn : roles.prompt;
        if (line) {
            *line += ' ';
            push_bar(*line, roles, filled, w.bar_width, colour);
            *line += ' ';
            text::push_decimal(percent, *line);
            *line += '%';
        }
        if (w.compact)
            return;
        if (std::string* second = side_next_line(w, PanelTarget::Context)) {
            *second += roles.dim;
            text::push_count_compact(tokens, *second);
            *second += panel_tr(" of ");
            text::push_count_compact(s.window, *second);
            // Counts the cells already written from their parts, since the string's length
            // includes colour bytes. The fold point is added only if it fits whole; here it is
            // dropped rather than moved to another line.
            const uint64_t so_far = count_compact_width(tokens) + text_width_translated(" of ") +
                                    count_compact_width(s.window);
            if (fold != 0 &&
                so_far + text_width_translated(" \u00b7 folds at ") + fold_point_width(fold) <= w.text_width) {
                *second += panel_tr(" \u00b7 folds at ");
                push_fold_point(fold, *second);
            }
            *second += roles.reset;
        }
        return;
    }
    // Tokens are counted but the window is unknown or zero, so no percentage can be formed and the
    // total is shown as a question mark.
    if (tokens > 0) {
        if (line) {
            *line += roles.dim;
            *line += ' ';
            text::push_count_compact(tokens, *line);
            *line += panel_tr(" of ? tokens");
            *line += roles.reset;
        }
        side_context_hint_line(w);
        return;
    }
    if (line && used < w.text_width) {
        *line += roles.dim;
        used += push_cut(*line, PANEL_SEPARATOR, room_left(w.text_width, used));
        if (s.window_known) {
            // The test allows a flat 5 cells for the number, whereas used grows by the number's
            // real width, which the fold point test further down depends on.
            if (used + text_width_translated(" window") + 5 <= w.text_width) {
                text::push_count_compact(s.window, *line);
                *line += panel_tr(" window");
                used += count_compact_width(s.window) + text_width_translated(" window");
            }
            *line += roles.reset;
        } else {
            push_cut(*line, panel_tr("window unknown"), room_left(w.text_width, used));
            *line += roles.reset;
        }
    }
    // An unknown window ends the section with the hint, so a fold point is not shown here even
    // when it is an absolute token count.
    if (!s.window_known) {
        side_context_hint_line(w);
        return;
    }
    if (w.compact || fold == 0)
        return;
    // Measured with the leading separator. If that does not fit after the heading, the fold point
    // gets its own line without the separator; this also happens when the heading had no line, and
    // side_next_line then marks the overflow.
    const uint64_t fold_width = text_width_translated(" \u00b7 folds at ") + fold_point_width(fold);
    if (line && used + fold_width <= w.text_width) {
        *line += roles.dim;
        *line += panel_tr(" \u00b7 folds at ");
        push_fold_point(fold, *line);
        *line += roles.reset;
    } else if (std::string* next = side_next_line(w, PanelTarget::Context)) {
        *next += roles.dim;
        *next += panel_tr("folds at ");
        push_fold_point(fold, *next);
        *next += roles.reset;
    }
}

// The pieces and their order must match the size_width sum in draw_index, which decides whether
// this text fits on the heading line.
void push_index_size(uint32_t files, uint64_t mib, std::string& out)
{
    text::push_count_compact(files, out);
    out += panel_tr(" files \u00b7 ");
    text::push_decimal(mib, out);
    out += panel_tr(" MiB");
}

// Follows the context section with no gap line. The caller admits only states 1 to 3, so the last
// branch below stands for state 3, the failed index.
void draw_index(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    auto [line, used] = side_heading_line(w, PanelTarget::Index, "Index");
    if (line && used < w.text_width) {
        *line += roles.dim;
        if (s.index_state == 1) {
            used += push_cut(*line, panel_tr(" \u00b7 building "), room_left(w.text_width, used));
            *line += roles.reset;
            *line += roles.dim;
            // Held at 99 so that an index still being built never reads 100%. The cells written
            // here are not added to used, which is fine because state 1 returns before used is
            // read again.
            text::push_decimal(std::min<uint32_t>(s.index_progress, 99), *line);
            *line += '%';
        } else if (s.index_state == 2) {
            used += push_cut(*line, panel_tr(s.index_stale ? " \u00b7 stale" : " \u00b7 fresh"),
                             room_left(w.text_width, used));
        } else {
            used += push_cut(*line, panel_tr(" \u00b7 failed \u00b7 /index"), room_left(w.text_width, used));
        }
        *line += roles.reset;
    }
    if (s.index_state == 1 || w.compact || s.index_files == 0)
        return;
    // Rounds up to whole MiB without the overflow that adding first could cause: 1 byte shows as
    // 1, 1048577 bytes as 2, and 0 stays 0.
    const uint64_t mib = s.index_bytes / 1'048'576 + (s.index_bytes % 1'048'576 != 0);
    const uint64_t size_width = count_compact_width(s.index_files) + text_width_translated(" files \u00b7 ") +
                                decimal_digits(mib) + text_width_translated(" MiB");
    // The 3 is the width of the separator, which is written only when the size joins the heading
    // line.
    if (line && used + size_width + 3 <= w.text_width) {
        *line += roles.dim;
        *line += PANEL_SEPARATOR;
        push_index_size(s.index_files, mib, *line);
        *line += roles.reset;
    } else if (std::string* next = side_next_line(w, PanelTarget::Index)) {
        *next += roles.dim;
        push_index_size(s.index_files, mib, *next);
        *next += roles.reset;
    }
}

// Appends the counts and then the note, each only if it fits whole, and returns the new cell
// count. When the counts do not fit, nothing is written and used comes back unchanged; the note
// never appears without them.
uint64_t push_change_counts_noted(std::string& line, const SidePanelRoles& roles, uint32_t a, uint32_t c, uint32_t r,
                                  uint64_t used, uint64_t text_width, std::string_view note)
{
    const uint64_t counts = change_counts_width(a, c, r);
    if (used + counts + 3 > text_width)
        return used;
    line += roles.dim;
    line += PANEL_SEPARATOR;
    line += roles.reset;
    push_change_counts(line, roles, a, c, r);
    used += counts + 3;
    if (!note.empty() && used + panel_cells(note) <= text_width) {
        line += roles.dim;
        line += note;
        line += roles.reset;
        used += panel_cells(note);
    }
    return used;
}

void push_memory_scopes(uint64_t project, uint64_t global, std::string& out)
{
    text::push_decimal(project, out);
    out += panel_tr(" project \u00b7 ");
    text::push_decimal(global, out);
    out += panel_tr(" global");
}

// The six change counters are two groups of added, changed and removed: 0 to 2 for the model, 3 to
// 5 for changes by hand. The heading shows their sum, and later lines split facts by scope and
// changes by group. The compact layout stops after the heading.
void draw_memory(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    const auto& m = s.memory_changes;
    side_section_gap(w);
    auto [line, used] =
        side_heading_line(w, PanelTarget::Memory, "Memory", {HeadingCount::Form::Total, 0, s.project_facts + s.global_facts});
    const uint32_t added = m[0] + m[3], changed = m[1] + m[4], removed = m[2] + m[5];
    const bool changes = added + changed + removed > 0;
    if (changes && line)
        used = push_change_counts_noted(*line, roles, added, changed, removed, used, w.text_width,
                                        w.compact ? std::string_view() : panel_tr(" this session"));
    if (w.compact)
        return;
    // With no global facts the total in the heading is already the project's count, so the split
    // would add nothing.
    if (s.global_facts > 0) {
        const uint64_t width = decimal_digits(s.project_facts) + text_width_translated(" project \u00b7 ") +
                               decimal_digits(s.global_facts) + text_width_translated(" global");
        if (line && used + width + 3 <= w.text_width) {
            *line += roles.dim;
            *line += PANEL_SEPARATOR;
            push_memory_scopes(s.project_facts, s.global_facts, *line);
            *line += roles.reset;
        } else if (std::string* next = side_next_line(w, PanelTarget::Memory)) {
            *next += roles.dim;
            push_memory_scopes(s.project_facts, s.global_facts, *next);
            *next += roles.reset;
        }
    }
    // The split is drawn only when there are changes by hand; otherwise the sums on the heading
    // line are the model's alone.
    if (m[3] + m[4] + m[5] > 0) {
        if (std::string* next = side_next_line(w, PanelTarget::Memory)) {
            uint64_t at = 0;
            bool first = true;
            for (int group = 0; group < 2; ++group) {
                const uint32_t a = m[group * 3], c = m[group * 3 + 1], r = m[group * 3 + 2];
                if (a + c + r == 0)
                    continue;
                const std::string_view label = panel_tr(group == 0 ? "model " : "by hand ");
                // The 3 cells for a separator are charged only from the second group drawn,
                // matching the first flag below. A group that does not fit is left out whole.
                const uint64_t width = (first ? 0 : 3) + panel_cells(label) + change_counts_width(a, c, r);
                if (at + width > w.text_width)
                    break;
                *next += roles.dim;
                if (!first)
                    *next += PANEL_SEPARATOR;
                *next += label;
                *next += roles.reset;
                push_change_counts(*next, roles, a, c, r);
                at += width;
                first = false;
            }
        }
    }
    if (!s.last_fact.empty()) {
        if (std::string* next = side_next_line(w, PanelTarget::Memory)) {
            *next += roles.dim;
            const uint64_t last = push_cut(*next, panel_tr("last "), w.text_width);
            const uint64_t room = room_left(w.text_width, last);
            // A fact stamped at or after the current time gets age 0; a plain unsigned subtraction
            // would wrap to an enormous age.
            const uint64_t age = s.now.seconds > s.last_fact_at ? s.now.seconds - s.last_fact_at : 0;
            const uint64_t age_width = age_text_width(age);
            // The age is kept only if at least 8 cells, or the whole fact when shorter, remain
            // beside it. With 26 cells of room and "5m ago" taking 6, the need is 8 + 6 + 3 = 17,
            // so the fact gets 26 - 6 - 3 = 17 cells. This test also keeps the subtraction in the
            // other branch from going below zero.
            if (room < std::min<uint64_t>(8, panel_cells(s.last_fact)) + age_width + 3) {
                push_safe_cut(*next, s.last_fact, room);
            } else {
                push_safe_cut(*next, s.last_fact, room - age_width - 3);
                *next += PANEL_SEPARATOR;
                push_age(age, *next);
            }
            *next += roles.reset;
        }
    }
}

// The compact layout puts one total and the cost on the heading line. The full layout shows input
// and output there, thinking tokens beside them or on a line below, and then one line joining
// cost, cache share and speed.
void draw_tokens(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    side_section_gap(w);
    auto [line, used] = side_heading_line(w, PanelTarget::Tokens, "Tokens");
    if (w.compact) {
        if (!line)
            return;
        *line += ' ';
        // The sum is held at the maximum when adding the two counts would overflow.
        text::push_count_compact(s.tokens_in > UINT64_MAX - s.tokens_out ? UINT64_MAX : s.tokens_in + s.tokens_out, *line);
        if (s.cost_state != 2 && s.cost > 0) {
            *line += roles.dim;
            *line += PANEL_SEPARATOR;
            *line += '~';
            text::push_cost_dollars(s.cost, *line);
            *line += roles.reset;
        }
        return;
    }
    const bool russian = state::lang_translates_now();
    const std::string_view in_label = russian ? " \u0432\u0445\u043e\u0434 " : " in ";
    const std::string_view out_label = russian ? " \u00b7 \u0432\u044b\u0445\u043e\u0434 " : " \u00b7 out ";
    if (line) {
        *line += in_label;
        text::push_count_compact(s.tokens_in, *line);
        *line += out_label;
        text::push_count_compact(s.tokens_out, *line);
        // Labels are measured in cells, not bytes, because the Russian ones take two bytes per
        // letter.
        used += panel_cells(in_label) + count_compact_width(s.tokens_in) + panel_cells(out_label) +
                count_compact_width(s.tokens_out);
    }
    if (s.tokens_thinking > 0) {
        const std::string_view thinking = panel_tr("thinking ");
        if (line && used + panel_cells(thinking) + count_compact_width(s.tokens_thinking) + 3 <= w.text_width) {
            *line += PANEL_SEPARATOR;
            *line += thinking;
            text::push_count_compact(s.tokens_thinking, *line);
        } else if (std::string* next = side_next_line(w, PanelTarget::Tokens)) {
            *next += "  ";
            *next += thinking;
            text::push_count_compact(s.tokens_thinking, *next);
        }
    }
    const bool cache_known = s.tokens_cache_read > 0 && s.tokens_in > 0;
    // Must come before side_next_line, which would otherwise use up a row and a target for an
    // empty line. State 2 means that cost or speed has nothing to show.
    if (!cache_known && s.cost_state == 2 && s.speed_state == 2)
        return;
    std::string* next = side_next_line(w, PanelTarget::Tokens);
    if (!next)
        return;
    uint64_t at = 0;
    bool drawn = false;
    if (s.cost_state != 2) {
        if (s.cost > 0) {
            const size_t start = next->size();
            *next += '~';
            text::push_cost_dollars(s.cost, *next);
            // The cost's width is taken from the text just written. The measured part starts after
            // any earlier content and holds no colour sequence, so it counts only visible cells.
            at += panel_cells(std::string_view(*next).substr(start));
            if (s.cost_state == 1) {
                *next += roles.dim;
                at += push_cut(*next, panel_tr(" + unpriced"), room_left(w.text_width, at));
                *next += roles.reset;
            }
        } else {
            *next += roles.dim;
            at += push_cut(*next, panel_tr("no list price"), room_left(w.text_width, at));
            *next += roles.reset;
        }
        // Tells the cache and speed parts that something precedes them, so they add a separator
        // and charge 3 cells for it.
        drawn = true;
    }
    *next += roles.dim;
    if (cache_known) {
        // Whole percent rounded down, so 1999 cached of 3000 input tokens shows 66. The product is
        // 128 bits wide, and cache_known guarantees a non-zero divisor.
        const uint64_t share = static_cast<uint64_t>(static_cast<unsigned __int128>(s.tokens_cache_read) * 100 /
                                                     s.tokens_in);
        const std::string_view cache = panel_tr("cache ");
        const uint64_t width = (drawn ? 3 : 0) + panel_cells(cache) + decimal_digits(share) + 1;
        // A cache part that is too wide is skipped without ending the line, so a shorter speed
        // part may still be drawn.
        if (at + width <= w.text_width) {
            if (drawn)
                *next += PANEL_SEPARATOR;
            *next += cache;
            text::push_decimal(share, *next);
            *next += '%';
            at += width;
            drawn = true;
        }
    }
    if (s.speed_state != 2) {
        const double rounded = std::round(static_cast<double>(s.speed));
        // Zero, negative and NaN speeds all fail the comparison and become 0. The upper cap keeps
        // the conversion to an integer within range, infinity included.
        const uint64_t speed = rounded > 0 ? static_cast<uint64_t>(std::min(rounded, 1e15)) : 0;
        const std::string_view tps = panel_tr(" tps");
        const uint64_t width = (drawn ? 3 : 0) + (s.speed_state == 0 ? 1 : 0) + decimal_digits(speed) + panel_cells(tps);
        if (at + width <= w.text_width) {
            if (drawn)
                *next += PANEL_SEPARATOR;
            if (s.speed_state == 0)
                *next += '~';
            text::push_decimal(speed, *next);
            *next += tps;
        }
    }
    *next += roles.reset;
}

} // namespace

// Turns the stored setting into one value: 0 for none, a plain percentage, or a token count with
// FOLD_ABSOLUTE set. A setting of 256 or more without the flag packs a token count above a
// percentage byte, and whichever is reached first applies.
uint64_t fold_point_applying(uint64_t setting, bool window_known, uint64_t window)
{
    if (setting & FOLD_ABSOLUTE)
        return (setting & ~FOLD_ABSOLUTE) == 0 ? 0 : setting;
    if (setting < 256)
        return setting;
    const uint64_t absolute = setting >> 8;
    const uint64_t percent = setting & 0xff;
    // With 100000 tokens packed with 80 percent, a window of 100000 compares 8000000 with 10000000
    // and picks the percentage; a window of 200000 gives 16000000 and picks the token count. An
    // unknown window or a zero percentage leaves the token count.
    if (percent != 0 && window_known &&
        static_cast<unsigned __int128>(percent) * window <= static_cast<unsigned __int128>(absolute) * 100)
        return percent;
    return absolute | FOLD_ABSOLUTE;
}

void push_fold_point(uint64_t fold, std::string& out)
{
    if (fold & FOLD_ABSOLUTE) {
        text::push_count_compact(fold & ~FOLD_ABSOLUTE, out);
        return;
    }
    text::push_decimal(fold & 0xff, out);
    out += '%';
}

// Cells push_change_counts will fill: a sign and the digits for each non-zero count, with one
// space between parts. For 12, 0 and 3 that is 3 + 2 + 1 = 6, and it is 0 when all are zero.
uint64_t change_counts_width(uint32_t added, uint32_t changed, uint32_t removed)
{
    uint64_t width = 0, parts = 0;
    for (uint32_t n : {added, changed, removed}) {
        if (n == 0)
            continue;
        width += 1 + decimal_digits(n);
        ++parts;
    }
    return parts == 0 ? 0 : width + parts - 1;
}

void push_change_counts(std::string& line, const SidePanelRoles& roles, uint32_t added, uint32_t changed,
                        uint32_t removed)
{
    // Same order as counts below, since one index reads both. The minus is a single cell but
    // several bytes, so the string's length cannot stand in for change_counts_width.
    const std::pair<std::string_view, std::string_view> signs[] = {
        {roles.added, "+"}, {roles.heading, "~"}, {roles.removed, "\u2212"}};
    const uint32_t counts[] = {added, changed, removed};
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        if (counts[i] == 0)
            continue;
        if (!first)
            line += ' ';
        line += signs[i].first;
        line += signs[i].second;
        text::push_decimal(counts[i], line);
        // Resetting after each part leaves the spaces uncoloured and also ends any role the caller
        // had set, so callers set dim again for text that follows.
        line += roles.reset;
        first = false;
    }
}

// Draws in fixed order into the shared writer, whose roles must be set. Context is drawn even when
// empty; the others depend on their state, flag or counts, and draw_index relies on the range test
// here.
void side_context_sections_draw(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    draw_context(w, s);
    if (s.index_state >= 1 && s.index_state <= 3)
        draw_index(w, s);
    if (s.memory_flag == 1)
        draw_memory(w, s);
    if (s.tokens_in > 0 || s.tokens_out > 0)
        draw_tokens(w, s);
}

} // namespace quarnel::screen
