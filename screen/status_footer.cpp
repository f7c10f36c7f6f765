// screen/status_footer.cpp: the status line from its view, and its cache.
#include "screen/status_footer.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "console/width.h"
#include "render/box_rows.h"
#include "screen/frame_build.h"
#include "screen/frame_build_roles.h"
#include "screen/live_rows.h"
#include "state/lang/lang.h"
#include "text/number_format.h"

namespace quarnel::screen {

namespace {

// Turns the session state into the one-row status line and keeps its text between frames. On each
// frame status_footer_draw reads a view and the theme's roles, hashes both into a key, and calls
// status_line_build only when that key differs from the cached one. The build writes items from
// left to right through one writer bound to the row's width, so an item's place in the code is
// also its priority when the row is short. The key and the build must stay in step: a value the
// build reads but the key omits would leave old text on the screen.
constexpr std::string_view REVERSE = "\x1b[7m";
constexpr std::string_view LIGHT_CELL = "\xE2\x96\xB1"; // ▱
constexpr std::string_view HEAVY_CELL = "\xE2\x96\xB0"; // ▰
constexpr std::array<std::string_view, 5> EFFORT_NAMES{"low", "medium", "high", "xhigh", "max"};

// The multiplicative hash of the key; it never leaves the process.
class KeyHash {
public:
    // The seed already carries the width, so the same contents at two widths start from different
    // states.
    explicit KeyHash(uint64_t width) : m_h((0x7E539C90844464B9ull ^ width) * MUL) {}
    // The rotation before the xor makes the order of values count: mixing 1 then 2 gives another
    // state than 2 then 1.
    void mix(uint64_t v) { m_h = (std::rotl(m_h, 5) ^ v) * MUL; }
    void mix(std::string_view text)
    {
        // The length goes in first so that neighbouring texts cannot slide into each other: "ab"
        // then "c" and "a" then "bc" feed different sequences.
        mix(uint64_t(text.size()));
        size_t i = 0;
        for (; i + 8 <= text.size(); i += 8)
            mix(word<uint64_t>(text, i));
        // At most 7 bytes are left here, taken as 4, then 2, then 1. A text of 15 bytes is read as
        // 8 + 4 + 2 + 1, each byte once and none past the end.
        if (i + 4 <= text.size()) {
            mix(uint64_t(word<uint32_t>(text, i)));
            i += 4;
        }
        if (i + 2 <= text.size()) {
            mix(uint64_t(word<uint16_t>(text, i)));
            i += 2;
        }
        if (i < text.size())
            mix(uint64_t(uint8_t(text[i])));
        mix(uint64_t(0xFF));
    }
    template <class T>
    void mix(const std::optional<T>& value)
    {
        // Presence is mixed before the value, so an absent value (one step) and a present 0 (two
        // steps) give different keys.
        mix(uint64_t(value.has_value()));
        if (value)
            mix(uint64_t(*value));
    }
    uint64_t value() const { return m_h; }

private:
    static constexpr uint64_t MUL = 0x517CC1B727220A95ull;
    template <class W>
    static W word(std::string_view text, size_t at)
    {
        W w;
        // The copy allows a read at an unaligned address. The caller must have checked that `at`
        // plus the size of W stays inside the text.
        std::memcpy(&w, text.data() + at, sizeof w); // little-endian on every target we build for
        return w;
    }
    uint64_t m_h;
};

// The language comes from the view and not from a global setting, so the `translates` value in the
// key covers each text translated here.
std::string_view tr(const StatusView& view, std::string_view english)
{
    return state::translate_message(view.translates, english);
}

// The output budget in its short form: 999, 32k, 64k (a multiple of 1024), 1M.
std::string budget_short(uint32_t budget)
{
    std::string out;
    if (budget < 1000) {
        text::push_decimal(budget, out);
    } else if (budget < 1'000'000) {
        // A multiple of 1024 is divided by 1024 unless it is also a round decimal thousand. 32768
        // gives 32k and 64000 gives 64k; 128000 is a multiple of both, counts as decimal and gives
        // 128k, not 125k. Division drops the remainder.
        const bool binary = budget % 1024 == 0 && budget % 1000 != 0;
        text::push_decimal(budget / (binary ? 1024 : 1000), out);
        out += "k";
    } else {
        text::push_decimal(budget / 1'000'000, out);
        out += "M";
    }
    return out;
}

void permission_item(const StatusView& view, const StatusRoles& roles, render::StatusLineWriter& w)
{
    w.push_item(tr(view, "permissions "));
    if (w.full())
        return;
    // Reads the permission without a check, so the caller must call this only when one is present.
    if (*view.permission == state::PermissionMode::Yolo) {
        // Reverse video is sent only with colours on; with them off the word still stands out by
        // its capitals and the spaces around it.
        if (roles.colours_on()) {
            w.escape(roles.bold());
            w.escape(REVERSE);
        }
        w.escape(roles.error);
        w.push_text(" YOLO ");
        w.escape(roles.reset);
        w.escape(roles.status);
        return;
    }
    const bool ask = *view.permission == state::PermissionMode::Ask;
    w.escape(roles.reset);
    w.escape(ask ? roles.prompt : roles.warn);
    w.push_text(ask ? "ask" : "auto");
    // Once the row is full the item stops writing; otherwise it goes back to the status role,
    // which the next item relies on.
    if (!w.full()) {
        w.escape(roles.reset);
        w.escape(roles.status);
    }
}

void gauge_piece(const StatusRoles& roles, std::string_view prefix, std::string_view colour, std::string_view cell,
                 uint64_t count, render::StatusLineWriter& w)
{
    // A count of 0 is normal: the heavy cell stands at one end of the gauge and that side has no
    // light cells. Nothing is written then, not even the escapes.
    if (count == 0 || w.full())
        return;
    std::string cells;
    for (uint64_t i = 0; i < count; ++i)
        cells += cell;
    w.escape(prefix);
    w.escape(colour);
    w.push_text(cells);
    w.escape(roles.reset);
}

void effort_item(const StatusView& view, const StatusRoles& roles, render::StatusLineWriter& w)
{
    const StatusEffort& effort = view.effort;
    // The level must be 1 to 5, which status_line_build checks before the call; a level of 0 would
    // index before the start of the table.
    const std::string_view name = EFFORT_NAMES[effort.level - 1];
    w.push_item(tr(view, "effort: "));
    if (w.full())
        return;
    w.escape(roles.reset);
    w.escape(render::effort_level_colour(roles.effort, name));
    w.push_text(name);
    if (w.full())
        return;
    w.escape(roles.reset);
    w.escape(roles.status);
    if (effort.sent_differs)
        w.push_text("*");
    // The arrow appears only when the sent effort has another name than the level shown, so a
    // level of "high" sent as "high" gets none.
    if (!effort.sent_text.empty() && effort.sent_text != name) {
        std::string arrow = "\u2192";
        arrow += effort.sent_text;
        w.push_text(arrow);
    }
    w.push_text("/" + budget_short(effort.budget));
    if (!w.full() && effort.budget_overridden)
        w.push_text("*");
    // The note explains the level and gives way before it: left out whole when it does not fit,
    // so that the level and its budget stay on the row. The row ends there, as after any item
    // that did not fit: a later item never stands where an earlier one gave way.
    if (!w.full() && !effort.note.empty()) {
        // The width is measured with the leading space and brackets included, since they are
        // written together with the note or not at all.
        const std::string note = " (" + effort.note + ")";
        if (console::styled_text_width(note) <= w.cells_left())
            w.push_text(note);
        else
            w.end_line();
    }
}

void quota_item(const StatusView& view, render::StatusLineWriter& w)
{
    if (!view.quota_left_percent)
        return;
    w.push_item(tr(view, "left "));
    w.push_number(*view.quota_left_percent);
    w.push_text("%");
}

// The rate to the nearest whole number (halves away from zero), saturated; negative gives 0.
uint64_t rate_whole(float rate)
{
    const float rounded = std::round(rate);
    // The test is written as "not above zero" so that NaN also gives 0. The upper bound lies just
    // under 2^64, because converting a float beyond the integer's range is undefined.
    return !(rounded > 0) ? 0 : rounded >= 1.8e19f ? UINT64_MAX : uint64_t(rounded);
}

void rate_item(const StatusView& view, render::StatusLineWriter& w)
{
    if (!view.rate)
        return;
    const uint64_t n = rate_whole(*view.rate);
    w.begin_item();
    if (view.rate_estimated)
        w.push_text("~");
    w.push_number(n);
    w.push_text(tr(view, " tps"));
}

uint8_t cache_average(const StatusView& view)
{
    // With fewer than two samples an average would say nothing beyond the last value, so it counts
    // as 0 and cache_item leaves it out.
    if (view.cache_samples < 2)
        return 0;
    const uint64_t n = view.cache_samples;
    // Adding half of n before the division rounds to nearest: 3 samples with a sum of 200 give (1
    // + 200) / 3 = 67. The cap keeps the result a percentage.
    return uint8_t(std::min<uint64_t>(100, (n / 2 + view.cache_sum) / n));
}

void cache_item(const StatusView& view, render::StatusLineWriter& w)
{
    const uint8_t last = view.cache_last.value_or(0);
    const uint8_t average = cache_average(view);
    // A last value of 0 is still shown when the average is not 0, as "cache 0% (avg 40%)"; the
    // item goes away only when both are 0 or nothing was measured.
    if (!view.cache_last || (last == 0 && average == 0))
        return;
    w.push_item(tr(view, "cache "));
    w.push_number(last);
    w.push_text("%");
    if (view.cache_samples >= 2 && average != last) {
        w.push_text(tr(view, " (avg "));
        w.push_number(average);
        w.push_text("%)");
    }
}

std::string_view key_hint_text(const StatusView& view)
{
    switch (view.key_hint) {
    case StatusKeyHint::None: return {};
    case StatusKeyHint::Commands: return tr(view, "Ctrl+P commands \u00b7 F1 keys");
    case StatusKeyHint::Interrupt: return tr(view, "Esc interrupt");
    case StatusKeyHint::StopCycle: return tr(view, "/stop stops the cycle");
    }
    return {};
}

} // namespace

StatusRoles status_roles_from(const app::Theme& theme)
{
    const FrameRoles frame = frame_roles(theme);
    StatusRoles roles;
    roles.heading = frame.role(ThemeRole::Heading);
    roles.status = frame.role(ThemeRole::Status);
    roles.prompt = frame.role(ThemeRole::Prompt);
    roles.warn = frame.role(ThemeRole::Warn);
    roles.error = frame.role(ThemeRole::Error);
    roles.dim = frame.role(ThemeRole::Dim);
    // The effort styles are read straight from the theme's slots 18 to 22, in the order of
    // EFFORT_NAMES, so the two tables must keep the same order.
    for (size_t i = 0; i < roles.effort.size(); ++i)
        roles.effort[i] = theme.styles[18 + i];
    roles.reset = frame.reset();
    roles.fingerprint = frame.fingerprint;
    return roles;
}

uint64_t status_view_key(const StatusView& v, const StatusRoles& roles)
{
    // Whatever changes the written line has to be mixed in here, and a new field of the view that
    // the build reads needs its own step. Values are mixed in the form in which they are shown
    // where that is coarser, so that changes nobody can see cause no rebuild.
    KeyHash h(v.width);
    h.mix(v.width);
    h.mix(roles.fingerprint);
    h.mix(uint64_t(v.translates));
    h.mix(v.model_label);
    h.mix(v.model_label_width);
    h.mix(v.state_label);
    h.mix(v.rows_below);
    // The mode is shifted by one so that 0 is left to mean no permission item.
    h.mix(v.permission ? uint64_t(*v.permission) + 1 : 0);
    // Each flag has its own bit; a new one must take a free bit, or two different states would
    // give the same key.
    h.mix(uint64_t(v.agy_tools) | uint64_t(v.quit_armed) << 1 | uint64_t(v.rewind_armed) << 2 |
          uint64_t(v.auto_off) << 3 | uint64_t(v.dream) << 4 | uint64_t(v.peer_turns_out) << 5 |
          uint64_t(v.queue_hint) << 6 | uint64_t(v.side_panel) << 7 | uint64_t(v.cost_row_shown) << 8 |
          uint64_t(v.rate_estimated) << 9);
    h.mix(v.queued);
    h.mix(v.rsi_text);
    h.mix(v.pair_text);
    h.mix(v.update_text);
    // The gauge's frame, not the elapsed time: the line is rebuilt only when the gauge moves.
    h.mix(v.followups_elapsed_ms ? std::optional<uint64_t>(*v.followups_elapsed_ms / 125 % 8) : std::nullopt);
    h.mix(v.schedule_text);
    h.mix(v.swarm_text);
    h.mix(v.peer_pending);
    h.mix(v.peer_held);
    h.mix(v.attached);
    // The level fills bits 0 to 7, the two marks take bits 8 and 9, and the 32-bit budget starts
    // at bit 16, so the parts do not overlap.
    h.mix(uint64_t(v.effort.level) | uint64_t(v.effort.sent_differs) << 8 |
          uint64_t(v.effort.budget_overridden) << 9 | uint64_t(v.effort.budget) << 16);
    h.mix(v.effort.sent_text);
    h.mix(v.effort.note);
    h.mix(v.tier);
    h.mix(v.rotation ? std::optional<uint64_t>(v.rotation->first) : std::nullopt);
    h.mix(v.rotation ? v.rotation->second : 0);
    h.mix(v.rotation_next);
    h.mix(v.rotation_next_entry);
    h.mix(v.context.used);
    h.mix(v.context.window);
    h.mix(v.context.threshold);
    h.mix(v.tokens);
    h.mix(v.quota_left_percent);
    // Hashes the rounded rate that rate_item prints: a move from 41.6 to 42.4 stays at 42 and
    // keeps the cached line.
    h.mix(v.rate ? std::optional<uint64_t>(rate_whole(*v.rate)) : std::nullopt);
    h.mix(v.cache_last);
    h.mix(uint64_t(v.cache_samples));
    h.mix(v.cache_sum);
    h.mix(uint64_t(v.extra_texts.size()));
    for (const std::string& text : v.extra_texts)
        h.mix(text);
    h.mix(uint64_t(v.key_hint));
    return h.value();
}

void status_line_build(const StatusView& view, const StatusRoles& roles, std::string& line)
{
    render::StatusLineWriter w(line, view.width);
    w.escape(roles.bold());
    w.escape(roles.heading);
    w.push_text(view.model_label);
    w.escape(roles.reset);
    w.escape(roles.status);
    w.push_text(tr(view, view.state_label));

    if (view.rows_below > 0) {
        w.push_item("\u2193 ");
        w.push_number(view.rows_below);
        w.push_text(tr(view, " rows below \u00b7 PgDn"));
    }
    if (view.permission)
        permission_item(view, roles, w);
    if (view.agy_tools)
        w.push_item(tr(view, "agy tools"));
    if (view.quit_armed)
        w.push_item(tr(view, "Ctrl+C again \u2014 quit"));
    if (view.rewind_armed)
        w.push_item(tr(view, "Esc again \u2014 rewind"));
    if (view.queued > 0) {
        w.push_item(tr(view, "queued "));
        w.push_number(view.queued);
    }
    // These texts are pushed through the sanitizing call, unlike the fixed words of this file,
    // because their content is made elsewhere.
    for (std::string_view text : {view.rsi_text, view.pair_text, view.update_text})
        if (!text.empty()) {
            w.begin_item();
            w.push_sanitized(text);
        }
    if (view.auto_off)
        w.push_item(tr(view, "auto off"));
    if (view.dream)
        w.push_item(tr(view, "\u25c7 dream"));
    if (view.followups_elapsed_ms) {
        w.begin_item();
        const GaugeCells cells = activity_gauge_cells(*view.followups_elapsed_ms, view.width);
        // The gauge is drawn in three pieces, with one heavy cell between the light ones. Each
        // piece ends with a reset, so the status role is set again before the label.
        gauge_piece(roles, {}, roles.dim, LIGHT_CELL, cells.before, w);
        gauge_piece(roles, roles.bold(), roles.prompt, HEAVY_CELL, 1, w);
        gauge_piece(roles, {}, roles.dim, LIGHT_CELL, cells.after, w);
        if (!w.full())
            w.escape(roles.status);
        w.push_text(" ");
        w.push_text(tr(view, "follow-ups\u2026"));
    }
    for (std::string_view text : {view.schedule_text, view.swarm_text})
        if (!text.empty()) {
            w.begin_item();
            w.push_sanitized(text);
        }
    if (view.peer_pending > 0) {
        w.push_item("\u22a0 ");
        w.push_number(view.peer_pending);
        // Held messages take precedence: when some are held, the note about peer turns is not
        // shown even if both apply.
        if (view.peer_held > 0)
            w.push_text(tr(view, " held"));
        else if (view.peer_turns_out)
            w.push_text(tr(view, " \u00b7 peer turns ran out"));
    }
    if (view.queue_hint)
        w.push_item(tr(view, "Enter queue \u00b7 Ctrl+Enter steer"));
    if (view.attached > 0) {
        w.push_item(tr(view, "attached "));
        w.push_number(view.attached);
    }
    if (view.effort.level >= 1 && view.effort.level <= 5)
        effort_item(view, roles, w);
    if (!view.tier.empty())
        w.push_item(view.tier == "ultrafast" ? "ultrafast" : "fast");
    if (view.rotation) {
        w.push_item(tr(view, "rotation "));
        w.push_number(view.rotation->first + 1);
        w.push_text("/");
        w.push_number(view.rotation->second);
    }
    if (view.rotation_next) {
        const uint64_t length = view.rotation ? view.rotation->second : 0;
        w.push_item("\u2192 ");
        w.push_number(*view.rotation_next + 1);
        w.push_text("/");
        w.push_number(length);
        // The comparison is strict because a space goes before the entry: an entry of 10 cells
        // needs 11 left. One that does not fit is left out whole, and the position stays.
        if (!w.full() && console::styled_text_width(view.rotation_next_entry) < w.cells_left()) {
            w.push_text(" ");
            w.push_sanitized(view.rotation_next_entry);
        }
    }
    // With the side panel open the context, token and rate items are left out and only the quota
    // stays from this group. Without it the context item also gives way to the cost row when that
    // is shown.
    if (view.side_panel) {
        quota_item(view, w);
    } else {
        if (!view.cost_row_shown)
            status_context_item(view.context, view.translates, w);
        if (view.tokens > 0) {
            w.begin_item();
            w.push_count(view.tokens);
            w.push_text(tr(view, " tokens"));
        }
        quota_item(view, w);
        rate_item(view, w);
    }
    cache_item(view, w);
    for (const std::string& text : view.extra_texts) {
        w.begin_item();
        w.push_sanitized(text);
    }
    const std::string_view hint = key_hint_text(view);
    if (!hint.empty())
        w.push_item(hint);
    w.escape(roles.reset);
}

void status_footer_draw(app::AppState& state, std::string& line)
{
    const StatusRoles roles = status_roles_from(state.theme);
    const StatusView view = status_view_from(state);
    const uint64_t key = status_view_key(view, roles);
    app::StatusLineCache& cache = state.status.cache;
    if (!cache.valid || cache.key != key) {
        // The old string is moved out and cleared so that its storage can be used again for the
        // new text.
        std::string text = std::move(cache.text);
        text.clear();
        status_line_build(view, roles, text);
        cache.text = std::move(text);
        cache.key = key;
        cache.valid = true;
    }
    // The text is appended, so whatever the caller already put on the line stays in front of it.
    line += cache.text;
}

} // namespace quarnel::screen
