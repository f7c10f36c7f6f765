// screen/side_panel.cpp: the panel's line writer, header, section order and key row.

#include "text/number_format.h"
#include "screen/side_panel.h"
#include "screen/live_rows.h"

#include <algorithm>

#include "agent/turn_signature.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "screen/side_panel_context.h"
#include "screen/side_panel_repo.h"
#include "screen/side_panel_usage.h"
#include "screen/side_panel_work.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

constexpr std::string_view PRODUCT = "quarnel";

// An FNV-1a step for each byte, then one for 0xff as an end mark. UTF-8 text never holds that
// byte, so "ab" followed by "c" hashes other bytes than "a" followed by "bc".
uint64_t fnv_mix(uint64_t hash, std::string_view text)
{
    for (unsigned char c : text)
        hash = (hash ^ c) * 0x100000001b3ULL;
    return (hash ^ 0xff) * 0x100000001b3ULL;
}

// The model part: model name, effort and permission mode, cut so the later words stay visible.
uint64_t model_part_width(const app::SidePanelSnapshot& s)
{
    uint64_t m = 0;
    if (!s.model.empty())
        m += panel_cells(text::display_safe_text(s.model)) + 3;
    // The word "effort" is added when the level is off or no model stands before it, where the
    // bare level would be hard to understand.
    if (s.effort_word.empty() || s.model.empty())
        m += text_width_translated("effort ");
    m += panel_cells(s.effort_word.empty() ? std::string_view("off") : s.effort_word);
    if (!s.mode_word.empty())
        m += panel_cells(s.mode_word) + 3;
    return m;
}

// The words stand in the order of roles.effort. "off" or an unknown word gives an empty colour,
// and the caller then leaves the word dim.
std::string_view effort_colour(const SidePanelRoles& roles, std::string_view word)
{
    static constexpr std::array<std::string_view, 5> WORDS{"low", "medium", "high", "xhigh", "max"};
    for (size_t i = 0; i < WORDS.size(); ++i)
        if (WORDS[i] == word)
            return roles.effort[i];
    return {};
}

// Expects the line to be dim already and leaves it dim; the caller writes the final reset.
void side_model_line_push(std::string& line, const app::SidePanelSnapshot& s, const SidePanelRoles& roles,
                          uint64_t room)
{
    // The width of everything after the model name and its separator. Holding it back makes the
    // name give way first: with 10 cells to follow and a room of 15, the name gets 2, the
    // separator 3 and the rest its 10.
    const uint64_t rest = model_part_width(s) - (s.model.empty() ? 0 : panel_cells(text::display_safe_text(s.model)) + 3);
    uint64_t used = 0;
    if (!s.model.empty()) {
        used += push_safe_cut(line, s.model, room_left(room, rest + 3));
        used += push_cut(line, " \u00b7 ", room_left(room, used));
    }
    if (s.effort_word.empty() || s.model.empty())
        used += push_cut(line, panel_tr("effort "), room_left(room, used));
    const std::string_view word = s.effort_word.empty() ? std::string_view("off") : s.effort_word;
    const std::string_view colour = effort_colour(roles, word);
    if (!colour.empty()) {
        // The reset takes off the dim style before the effort colour goes on; afterwards dim is
        // restored for the mode word.
        line += roles.reset;
        line += colour;
        used += push_cut(line, word, room_left(room, used));
        line += roles.reset;
        line += roles.dim;
    } else {
        used += push_cut(line, word, room_left(room, used));
    }
    if (!s.mode_word.empty()) {
        used += push_cut(line, " \u00b7 ", room_left(room, used));
        push_cut(line, s.mode_word, room_left(room, used));
    }
}

// Lines opened with PanelTarget::Header are recorded as targets; the product line and the Linear
// line are not. Each line is asked for separately, so the header simply ends early when the lines
// run out.
void draw_header(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    if (!s.title.empty()) {
        if (std::string* line = side_next_line(w, PanelTarget::Header)) {
            *line += roles.heading;
            push_bold(*line, roles);
            push_safe_cut(*line, s.title, w.text_width);
            *line += roles.reset;
        }
    }
    if (std::string* line = side_next_line(w, std::nullopt)) {
        push_bold(*line, roles);
        const uint64_t used = push_cut(*line, PRODUCT, w.text_width);
        *line += roles.reset;
        if (!s.peer_name.empty()) {
            *line += roles.dim;
            const uint64_t space = push_cut(*line, " ", room_left(w.text_width, used));
            push_safe_cut(*line, s.peer_name, room_left(w.text_width, used + space));
            *line += roles.reset;
        }
    }
    if (std::string* line = side_next_line(w, PanelTarget::Header)) {
        push_bold(*line, roles);
        const uint64_t used = push_safe_cut(*line, s.account, w.text_width);
        *line += roles.reset;
        // Measures the account uncut, so one that had to be shortened is always too wide for a
        // shared line. With a text width of 30, an account of 10 cells and a model part of 18 need
        // 31 with the separator, and the model moves to its own line.
        const uint64_t account_width = panel_cells(text::display_safe_text(s.account));
        if (account_width + model_part_width(s) + 3 > w.text_width) {
            if (std::string* second = side_next_line(w, PanelTarget::Header)) {
                *second += roles.dim;
                side_model_line_push(*second, s, roles, w.text_width);
                *second += roles.reset;
            }
        } else {
            *line += roles.dim;
            *line += " \u00b7 ";
            // The separator was written directly and not through push_cut, so its 3 cells are
            // added by hand.
            side_model_line_push(*line, s, roles, room_left(w.text_width, used + 3));
            *line += roles.reset;
        }
    }
    if (!s.update_notice.empty()) {
        if (std::string* line = side_next_line(w, PanelTarget::Header)) {
            *line += roles.prompt;
            push_safe_cut(*line, s.update_notice, w.text_width);
            *line += roles.reset;
        }
    }
    if (!s.linear_label.empty()) {
        if (std::string* line = side_next_line(w, std::nullopt)) {
            *line += roles.heading;
            const uint64_t used = push_cut(*line, "Linear ", w.text_width);
            *line += roles.reset;
            push_safe_cut(*line, s.linear_label, room_left(w.text_width, used));
        }
    }
}

// Stands on the last visible row, with at least one blank row above it. With 20 rows and 18 used,
// one blank is added and the footer takes the twentieth; with 19 used it is left out. Adding to
// `used` in the test keeps `rows - 1` below from wrapping when there are no rows.
void draw_footer(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    if (!s.footer || w.used + 1 >= w.rows)
        return;
    while (w.used < w.rows - 1)
        if (!side_next_line(w, std::nullopt))
            return;
    std::string* line = side_next_line(w, PanelTarget::Footer);
    if (!line)
        return;
    const SidePanelRoles& roles = *w.roles;
    *line += roles.dim;
    uint64_t used = push_cut(*line, "F4 ", w.text_width);
    // Names what the key would do next and not the present state, as the last word of the row does
    // for compact and full.
    used += push_cut(*line, panel_tr(s.wide_possible ? "wide" : "hide"), room_left(w.text_width, used));
    used += push_cut(*line, panel_tr(" \u00b7 F6 walk \u00b7 \u21e7F4 "), room_left(w.text_width, used));
    push_cut(*line, panel_tr(s.compact ? "full" : "compact"), room_left(w.text_width, used));
    *line += roles.reset;
}

} // namespace

// The indices are places in the theme's style table, with the five effort colours in a row from
// 18, so the table's order cannot change without this function.
SidePanelRoles side_panel_roles(const app::Theme& theme)
{
    const auto& t = theme.styles;
    SidePanelRoles roles;
    roles.text = t[0];
    roles.heading = t[1];
    roles.prompt = t[3];
    roles.error = t[5];
    roles.dim = t[6];
    roles.selected = t[7];
    roles.added = t[8];
    roles.removed = t[9];
    roles.advisor = t[13];
    roles.warn = t[14];
    for (size_t i = 0; i < 5; ++i)
        roles.effort[i] = t[18 + i];
    roles.reset = theme.reset;
    // Starts from the FNV-1a offset basis and takes in every style, also those not copied above,
    // and the reset text. Two themes can then be told apart by one number.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::string& style : t)
        hash = fnv_mix(hash, style);
    roles.fingerprint = fnv_mix(hash, theme.reset);
    return roles;
}

std::string_view panel_tr(std::string_view english) { return state::translate_ui_text(english); }

uint64_t panel_cells(std::string_view text) { return console::styled_text_width(text); }

uint64_t text_width_translated(std::string_view english) { return panel_cells(panel_tr(english)); }

// Counts at least one digit, so 0 has the width 1.
uint64_t decimal_digits(uint64_t n)
{
    uint64_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// Gives the width of a shortened count without building its text, so it has to stay in step with
// whatever writes it. 999 gives 3; 45,300 gives 2 + 2 + 1 = 5; 250,000 gives 3 + 1 = 4, because a
// whole part from 100 up adds no two extra cells.
uint64_t count_compact_width(uint64_t n)
{
    if (n < 1000)
        return decimal_digits(n);
    const uint64_t whole = n < 1'000'000 ? n / 1000 : n / 1'000'000;
    return decimal_digits(whole) + (whole < 100 ? 2 : 0) + 1;
}

uint64_t push_cut(std::string& line, std::string_view text, uint64_t room)
{
    return render::push_text_ellipsized(line, text, room);
}

// For text that comes from data, such as titles, accounts and model names; push_cut is for the
// panel's own words. Text that needs no cleaning is written without a copy. Otherwise cleaning
// comes before the cut, since it can change the width.
uint64_t push_safe_cut(std::string& line, std::string_view text, uint64_t room)
{
    if (text::text_is_terminal_safe(text))
        return render::push_text_ellipsized(line, text, room);
    std::string clean;
    text::push_sanitized_text(text, clean);
    return render::push_text_ellipsized(line, clean, room);
}

void push_bold(std::string& line, const SidePanelRoles& roles)
{
    // Bold follows the colours: with them off, no code is written.
    if (roles.colours_on())
        line += BOLD;
}

// The one way to open a panel line, so the limit, the overflow flag and the targets are kept here.
// It returns null when the limit is reached, and callers must test for that. The pointer holds
// only until the next call, because growing the vector can move the strings.
std::string* side_next_line(SidePanelWriter& w, std::optional<PanelTarget> kind, uint16_t value)
{
    if (w.used >= w.limit) {
        w.overflow = true;
        return nullptr;
    }
    if (w.lines->size() <= w.used)
        w.lines->resize(w.used + 1);
    // Recorded before `used` goes up, so the target carries the index of this very line.
    if (kind)
        w.targets->push_back({static_cast<uint16_t>(w.used), static_cast<uint16_t>(*kind), value});
    std::string& line = (*w.lines)[w.used];
    // Strings left from an earlier frame are reused, and clearing them usually keeps their memory.
    line.clear();
    ++w.used;
    return &line;
}

// A pending separator forces the blank line even in the compact forms; without one, only the full
// form gets it. The request is used up either way.
void side_section_gap(SidePanelWriter& w)
{
    if (w.separator_due || (!w.compact && !w.compact_pass))
        side_next_line(w, std::nullopt);
    w.separator_due = false;
}

// Returns the line together with the cells used, so the caller can add to the heading. The result
// is empty when no line was left. A count of 3/12 adds 5 cells: the space, the slash and three
// digits.
HeadingLine side_heading_line(SidePanelWriter& w, PanelTarget kind, std::string_view title, HeadingCount count)
{
    std::string* line = side_next_line(w, kind);
    if (!line)
        return {};
    const SidePanelRoles& roles = *w.roles;
    *line += roles.heading;
    push_bold(*line, roles);
    uint64_t used = push_cut(*line, panel_tr(title), w.text_width);
    switch (count.form) {
    case HeadingCount::Form::None:
        break;
    case HeadingCount::Form::Total:
        *line += ' ';
        text::push_decimal(count.total, *line);
        used += 1 + decimal_digits(count.total);
        break;
    case HeadingCount::Form::DoneOfTotal:
        *line += ' ';
        text::push_decimal(count.done, *line);
        *line += '/';
        text::push_decimal(count.total, *line);
        used += 2 + decimal_digits(count.done) + decimal_digits(count.total);
        break;
    }
    *line += roles.reset;
    return {line, used};
}

void side_more_line(SidePanelWriter& w, uint64_t n)
{
    std::string* line = side_next_line(w, std::nullopt);
    if (!line)
        return;
    *line += w.roles->dim;
    *line += "\u2026 ";
    text::push_decimal(n, *line);
    *line += panel_tr(" more");
    *line += w.roles->reset;
}

// A list gets no rows at all when fewer than three lines remain; otherwise it gets its share, held
// to what remains.
uint64_t side_list_budget(const SidePanelWriter& w)
{
    const uint64_t remaining = room_left(w.limit, w.used);
    return remaining < 3 ? 0 : std::min(w.list_rows, remaining);
}

// The number of items to show, or nothing when the list is to be left out. When not all fit, one
// row is kept for side_more_line: a budget of 5 shows all of 5 items, but 4 of 9, with 5 left to
// be counted there.
std::optional<uint64_t> side_list_rows(const SidePanelWriter& w, uint64_t n)
{
    const uint64_t budget = side_list_budget(w);
    if (budget == 0)
        return std::nullopt;
    return budget >= n ? n : budget - 1;
}

void push_bar(std::string& line, const SidePanelRoles& roles, uint64_t filled, uint64_t cells, std::string_view colour)
{
    // A fill beyond the bar is held to its length, so the bar always takes exactly `cells` cells
    // and the second loop starts where the first ended.
    const uint64_t full = std::min(filled, cells);
    line += colour;
    for (uint64_t i = 0; i < full; ++i)
        line += "\u2501";
    line += roles.dim;
    for (uint64_t i = full; i < cells; ++i)
        line += "\u2500";
    line += roles.reset;
}

// Writes at most two units and leaves out a second one that is zero. 59 gives "59s", 3660 gives
// "1h1m" and 90061 gives "1d1h"; from 864000 seconds, ten days, the hours are dropped.
void duration_compact_text(uint64_t s, std::string& out)
{
    const uint64_t h = (s / 3600) % 24;
    const uint64_t m = (s / 60) % 60;
    if (s > 86399) {
        text::push_decimal(s / 86400, out);
        out += 'd';
        if (s < 864000 && h != 0) {
            text::push_decimal(h, out);
            out += 'h';
        }
    } else if (h != 0) {
        text::push_decimal(h, out);
        out += 'h';
        if (m != 0) {
            text::push_decimal(m, out);
            out += 'm';
        }
    } else if (m != 0) {
        text::push_decimal(m, out);
        out += 'm';
    } else {
        text::push_decimal(s, out);
        out += 's';
    }
}

void push_age(uint64_t seconds, std::string& line)
{
    if (seconds < 60) {
        line += panel_tr("now");
        return;
    }
    duration_compact_text(seconds, line);
    line += panel_tr(" ago");
}

// Follows push_age, with the same limit of 60 seconds and the same translated words, so a change
// in one needs the other.
uint64_t age_text_width(uint64_t seconds)
{
    if (seconds < 60)
        return text_width_translated("now");
    return duration_compact_width(seconds) + text_width_translated(" ago");
}

// Takes the same branches as duration_compact_text and adds one cell for each unit letter: 3660
// gives 4, the width of "1h1m".
uint64_t duration_compact_width(uint64_t s)
{
    const uint64_t h = (s / 3600) % 24;
    const uint64_t m = (s / 60) % 60;
    if (s > 86399)
        return decimal_digits(s / 86400) + 1 + (s < 864000 && h != 0 ? decimal_digits(h) + 1 : 0);
    if (h != 0)
        return decimal_digits(h) + 1 + (m != 0 ? decimal_digits(m) + 1 : 0);
    // With no days, hours or minutes left, `s` is below 60 and is itself the number shown.
    return m != 0 ? decimal_digits(m) + 1 : decimal_digits(s) + 1;
}

// Draws every section through one writer, so each starts where the one before it ended. The
// targets are cleared here but the lines are not: those past the returned count may be left from
// an earlier frame.
SidePanelResult side_panel_draw(const app::SidePanelSnapshot& snapshot, const SidePanelRoles& roles,
                                const SidePanelView& view, std::vector<std::string>& lines,
                                std::vector<app::SidePanelTarget>& targets)
{
    targets.clear();
    SidePanelWriter w;
    // The four widths come ready from the snapshot in this fixed order.
    w.column_width = snapshot.widths[0];
    w.text_width = snapshot.widths[1];
    w.bar_width = snapshot.widths[2];
    w.usage_bar_width = snapshot.widths[3];
    w.rows = view.rows;
    // The limit is never below the visible rows. A larger one lets the panel be drawn beyond them,
    // so that its full length is known.
    w.limit = std::max(view.line_limit, view.rows);
    const uint64_t per_six = view.rows / 6;
    // A sixth of the rows, held between 2 and 8: 17 rows give 2, 30 give 5 and 60 give 8.
    w.list_rows = per_six < 3 ? 2 : std::min<uint64_t>(per_six, 8);
    w.lines = &lines;
    w.targets = &targets;
    w.roles = &roles;
    w.compact = snapshot.compact;
    w.compact_pass = view.compact_pass;

    draw_header(w, snapshot);
    side_work_sections_draw(w, snapshot);
    side_context_sections_draw(w, snapshot);
    if (snapshot.usage_state != 3 && snapshot.usage)
        usage_section_draw(w, *snapshot.usage, snapshot.model);
    side_repo_sections_draw(w, snapshot);
    // Comes last because it fills the rows up to the bottom, which leaves no room for a section
    // after it.
    draw_footer(w, snapshot);
    // Both tests are needed. With a limit above the visible rows, `used` can pass them; with a
    // limit equal to them it cannot, and only the flag set by side_next_line tells that something
    // was left out.
    return {w.used, w.used > w.rows || w.overflow};
}

} // namespace quarnel::screen
