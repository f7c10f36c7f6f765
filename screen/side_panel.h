// screen/side_panel.h: the side panel's lines for one frame: the header (title, product, account,
// model, effort and mode), the sections in their fixed order and the key row at the bottom, drawn
// from a snapshot into reused line buffers with the selectable lines listed as targets. Also the
// line writer the sections share. Pure functions of their inputs; UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/side_panel_state.h"
#include "app/app_theme.h"

namespace quarnel::screen {

// The theme's sequences the panel writes; all empty with colours off (then no bold either).
struct SidePanelRoles {
    std::string_view text;
    std::string_view heading;
    std::string_view prompt;
    std::string_view error;
    std::string_view dim;
    std::string_view selected;
    std::string_view added;
    std::string_view removed;
    std::string_view advisor;
    std::string_view warn;
    std::array<std::string_view, 5> effort{}; // low, medium, high, xhigh, max
    std::string_view reset;
    uint64_t fingerprint = 0; // changes whenever any sequence changes
    bool colours_on() const { return !reset.empty(); }
};

// The roles of the state's theme, read by the theme's role order (text, heading, code, prompt,
// status, error, dim, selected, added, removed, keyword, literal, comment, advisor, warn, ...,
// then the five effort levels); the fingerprint is a hash of every sequence.
SidePanelRoles side_panel_roles(const app::Theme& theme);

// Target kinds of the panel's selectable lines.
enum class PanelTarget : uint16_t {
    Header = 0,
    Goal = 1,
    GoalLog = 2,
    Todo = 3,
    TodoStep = 4,
    Running = 5,
    RunningCall = 6,
    Jobs = 7,
    Job = 8,
    Schedule = 9,
    ScheduleRow = 10,
    Context = 11,
    Index = 12,
    Memory = 13,
    Tokens = 14,
    Usage = 15,
    UsageReset = 16,
    Files = 17,
    File = 18,
    Mcp = 19,
    Peer = 20,
    Peers = 21,
    Git = 22,
    PullRequest = 23,
    Footer = 24,
};

// The caller's view: the screen rows the panel has, the most lines it may produce (the larger of
// this and rows applies), and the compact pass of a second attempt after a first did not fit.
struct SidePanelView {
    uint64_t rows = 24;
    uint64_t line_limit = 256;
    bool compact_pass = false;
};

struct SidePanelResult {
    uint64_t used = 0;
    bool did_not_fit = false;
};

// The drawing context of one call.
struct SidePanelWriter {
    uint64_t column_width = 34;
    uint64_t text_width = 31;
    uint64_t bar_width = 16;
    uint64_t usage_bar_width = 8;
    uint64_t used = 0;
    uint64_t rows = 24;
    uint64_t limit = 256;
    uint64_t list_rows = 2;
    std::vector<std::string>* lines = nullptr;
    std::vector<app::SidePanelTarget>* targets = nullptr;
    const SidePanelRoles* roles = nullptr;
    bool compact = false;
    bool compact_pass = false;
    bool overflow = false;
    bool separator_due = true;
};

SidePanelResult side_panel_draw(const app::SidePanelSnapshot& snapshot, const SidePanelRoles& roles,
                                const SidePanelView& view, std::vector<std::string>& lines,
                                std::vector<app::SidePanelTarget>& targets);

// The next line, emptied, with a target entry when a kind is given; none at the line limit (the
// overflow mark is set then).
std::string* side_next_line(SidePanelWriter& w, std::optional<PanelTarget> kind, uint16_t value = 0);

// A section's blank line before it, by the separator rule.
void side_section_gap(SidePanelWriter& w);

// A section heading: heading role, bold, the translated title, the count, reset. Returns the line
// (none at the limit) and the cells used on it.
struct HeadingCount {
    enum class Form : uint8_t { None, Total, DoneOfTotal };
    Form form = Form::None;
    uint64_t done = 0;
    uint64_t total = 0;
};
struct HeadingLine {
    std::string* line = nullptr;
    uint64_t used = 0;
};
HeadingLine side_heading_line(SidePanelWriter& w, PanelTarget kind, std::string_view title, HeadingCount count = {});

// "… N more" in dim, without a target.
void side_more_line(SidePanelWriter& w, uint64_t n);

// Rows a list may draw now: 0 when fewer than 3 lines remain, else min(list rows, remaining).
uint64_t side_list_budget(const SidePanelWriter& w);
// How many of n rows a list draws: all when the budget holds them, else one less than the budget
// (the last row becomes the "… N more" line); none, and no more line, without a budget.
std::optional<uint64_t> side_list_rows(const SidePanelWriter& w, uint64_t n);

// The colour, min(filled, cells) × "━", dim, the rest × "─", reset.
void push_bar(std::string& line, const SidePanelRoles& roles, uint64_t filled, uint64_t cells, std::string_view colour);

// "now" below a minute, else the compact duration and " ago" (both translated).
void push_age(uint64_t seconds, std::string& line);
uint64_t age_text_width(uint64_t seconds);
// The compact duration: 12d, 3d4h, 2h5m, 45m, 30s.
void duration_compact_text(uint64_t seconds, std::string& out);
uint64_t duration_compact_width(uint64_t seconds);

// ---- small helpers the sections share ----

inline constexpr std::string_view PANEL_SEPARATOR = " \u00b7 ";

// Cells of a text in the UI language.
uint64_t text_width_translated(std::string_view english);
std::string_view panel_tr(std::string_view english);
uint64_t panel_cells(std::string_view text);
uint64_t decimal_digits(uint64_t n);
uint64_t count_compact_width(uint64_t n);
// Appends the text cut to `room` cells with "…"; an outside text is made terminal-safe first.
uint64_t push_cut(std::string& line, std::string_view text, uint64_t room);
uint64_t push_safe_cut(std::string& line, std::string_view text, uint64_t room);
// The role's sequence and bold (only with colours on).
void push_bold(std::string& line, const SidePanelRoles& roles);
inline uint64_t room_left(uint64_t width, uint64_t used) { return used < width ? width - used : 0; }

} // namespace quarnel::screen
