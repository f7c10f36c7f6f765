// screen/status_rows.cpp: the compact todo list, the subagent rows and the swarm line.
#include "screen/status_rows.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app/frame_state.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "agent/planning/todo_list.h"
#include "screen/frame_build_roles.h"
#include "screen/todo_window.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "transcript/todo_row.h"

namespace quarnel::screen {

namespace {

using RowClock = std::chrono::steady_clock;

constexpr uint8_t STEP_IN_PROGRESS = 2;
constexpr uint8_t STEP_DONE = 3;

// Outside text cut to `room` cells in its terminal-safe form; answers the cells written.
uint64_t push_row_safe_cut(std::string& line, std::string_view text, uint64_t room)
{
    // The holder is kept in a variable because the view passed on below may point into it.
    const text::MaybeOwnedText safe = text::display_safe_text(text);
    return render::push_text_ellipsized(line, safe.view(), room);
}

uint64_t row_decimal_width(uint64_t value)
{
    // Starts at one because 0 is also written with one digit.
    uint64_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}


std::string_view swarm_name_role(const FrameRoles& roles, uint8_t state)
{
    switch (state) {
    case 1:
    case 4:
        return roles.role(ThemeRole::Literal);
    case 2:
        return roles.role(ThemeRole::Prompt);
    case 3:
        return roles.role(ThemeRole::Error);
    default:
        return roles.role(ThemeRole::Dim);
    }
}

std::string_view swarm_detail_role(const FrameRoles& roles, uint8_t state)
{
    switch (state) {
    case 1:
    case 2:
        return roles.role(ThemeRole::Text);
    case 3:
        return roles.role(ThemeRole::Error);
    case 4:
        return roles.role(ThemeRole::Literal);
    default:
        return roles.role(ThemeRole::Dim);
    }
}

} // namespace

void frame_todo_refresh(app::AppState& state)
{
    std::vector<app::TodoStepEntry>& shown = state.frame->todo;
    shown.clear();
    if (!state.todo_list)
        return;
    const std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(*state.todo_list);
    // The whole snapshot goes along with each step, because the shown state and the waiting text
    // are worked out against the other steps. The safe text is copied into a string so that the
    // entry outlives the snapshot.
    for (const agent::TodoStep& step : steps)
        shown.push_back({std::string(text::display_safe_text(step.text).view()), todo_display_state(step, steps),
                         step.id, todo_waits_text(step, steps)});
}

void compact_todo_draw(const app::AppState& state, const FrameRoles& roles, const StatusRowsFrame& frame,
                       render::FrameLines& lines)
{
    const std::vector<app::TodoStepEntry>& steps = state.frame->todo;
    if (!frame.plain || frame.side_panel_shown || steps.empty())
        return;
    const uint64_t done = uint64_t(std::count_if(steps.begin(), steps.end(),
                                                 [](const app::TodoStepEntry& s) { return s.state == STEP_DONE; }));
    if (done == steps.size())
        return;
    // From six steps on, with at least one done, the done steps fold into a single row at the top
    // and only the others are listed.
    const bool collapse = steps.size() >= 6 && done >= 1;
    const uint64_t listed = steps.size() - (collapse ? done : 0);
    const uint64_t most = collapse ? 4 : 5;
    // When the list is too long, one step row is given up for the "more" row. Of 10 steps with 3
    // done, 7 are listed against a limit of 4: 3 step rows, a done row and a "more" row that
    // stands for 4, so 5 rows in all.
    const uint64_t step_rows = listed > most ? most - 1 : listed;
    const bool more = listed > most;
    const uint64_t count = (collapse ? 1 : 0) + step_rows + (more ? 1 : 0);
    // The list is drawn whole or not at all. In a window of 24 rows the total must stay below 12,
    // so a list of 5 rows needs at most 6 lines before it.
    if (lines.count + count >= uint64_t(frame.rows / 2))
        return;
    const uint64_t width = frame.width;
    const uint64_t room = width > 2 ? width - 2 : 0;
    if (collapse) {
        std::string& line = render::frame_next_line(lines);
        line += roles.role(ThemeRole::Dim);
        line += "\u25CF ";
        // In a narrow column only the mark is left, without the count and its word.
        if (room >= 26) {
            text::push_decimal(done, line);
            line += state::translate_ui_text(" done");
        }
        line += roles.reset();
    }
    // Each step is drawn as the transcript draws it after a `todo` call: its mark, its number and
    // what it waits for.
    transcript::TodoView view;
    uint32_t largest = 0;
    for (const app::TodoStepEntry& step : steps) {
        view.rows.push_back({transcript::TodoMark(std::min<uint8_t>(step.state, 4)), step.number, step.text, step.after});
        largest = std::max(largest, step.number);
    }
    view.number_width = row_decimal_width(largest);
    uint64_t drawn = 0;
    for (size_t index = 0; index < steps.size(); ++index) {
        const app::TodoStepEntry& step = steps[index];
        // Counts the rows drawn and not the steps passed, since folded steps are skipped without
        // using up a row.
        if (drawn == step_rows)
            break;
        if (collapse && step.state == STEP_DONE)
            continue;
        std::string& line = render::frame_next_line(lines);
        // Bold marks the step in progress and strike-through a done one; the latter is reached
        // only when the done steps are not folded. The reset after the row ends both.
        if (roles.colours_on() && step.state == STEP_IN_PROGRESS)
            line += "\x1b[1m";
        else if (roles.colours_on() && step.state == STEP_DONE)
            line += "\x1b[9m";
        (void)transcript::todo_row_render(view, *roles.theme, width, index, line);
        line += roles.reset();
        ++drawn;
    }
    if (more) {
        std::string& line = render::frame_next_line(lines);
        line += roles.role(ThemeRole::Dim);
        line += "\u2026 ";
        if (room >= 36) {
            text::push_decimal(listed - step_rows, line);
            line += state::translate_ui_text(" more \u00B7 /todo");
        }
        line += roles.reset();
    }
}

std::chrono::nanoseconds subagent_running_time(const app::SubagentEntry& agent, std::optional<RowClock::time_point> now)
{
    // A nanosecond part below one second means that the time is frozen and the stored value is the
    // answer. A part of a full second or more stands for no frozen time, and the clock is used.
    if (agent.frozen_nanos < 1'000'000'000)
        return std::chrono::seconds(agent.frozen_seconds) + std::chrono::nanoseconds(agent.frozen_nanos);
    // Without a start or a current time, or with a start later than now, the answer is zero, never
    // a negative time.
    if (!agent.started || !now || *now < *agent.started)
        return std::chrono::nanoseconds(0);
    return *now - *agent.started;
}

std::optional<size_t> running_subagents_nth(std::span<const app::SubagentEntry> agents, size_t n)
{
    // Entries with a state of 2 or more are passed over. The answer is an index into the whole
    // span, not a position among the running ones, and is empty when fewer than n + 1 are running.
    for (size_t index = 0; index < agents.size(); ++index) {
        if (agents[index].state >= 2)
            continue;
        if (n == 0)
            return index;
        --n;
    }
    return std::nullopt;
}

void subagent_row_draw(const app::SubagentEntry& agent, const SubagentRowContext& context,
                       std::string_view prefix_role, std::string_view usage_first, std::string_view usage_second,
                       std::string& line)
{
    const std::chrono::nanoseconds running = subagent_running_time(agent, context.now);
    const uint64_t nanos = uint64_t(std::max<int64_t>(running.count(), 0));
    const uint64_t w = context.width;
    const bool advisor = agent.kind == "advisor";
    const bool narrow = w < 40;
    // Holds the cells still free; each piece written below is taken off it. It is unsigned, so
    // every subtraction needs a check or a cut before it.
    uint64_t room = w;
    if (w > 14) {
        static constexpr std::array<uint64_t, 8> POSITION = {0, 1, 2, 3, 3, 2, 1, 0};
        // The heavy cell runs to the right and back in eight frames of 125 ms. At 1.3 s the frame
        // is 10 % 8 = 2, the position 2: two light cells, the heavy one, one light. A narrow row
        // halves the position and has two cells instead of four.
        const uint64_t v = POSITION[(nanos / 125'000'000) % 8];
        const uint64_t lead = narrow ? v / 2 : v;
        const uint64_t trail = narrow ? 1 - v / 2 : 3 - v;
        for (uint64_t i = 0; i < lead; ++i)
            line += "\u25B1";
        line += context.bold;
        line += advisor ? context.advisor : context.prompt;
        line += "\u25B0";
        // The reset also ends the row's own role, which the caller set before this call, so it is
        // set again for the cells and text that follow.
        line += context.reset;
        line += prefix_role;
        for (uint64_t i = 0; i < trail; ++i)
            line += "\u25B1";
        line += ' ';
        // Takes off the gauge and the space after it: 4 + 1 cells, or 2 + 1 in a narrow row.
        room = narrow ? w - 3 : w - 5;
    }
    if (advisor) {
        // The advisor's name pulses: bold in the first half of each second, plain in the second
        // half.
        if (nanos % 1'000'000'000 < 500'000'000)
            line += context.bold;
        line += context.advisor;
    }
    room -= render::push_text_ellipsized(line, advisor ? "\u25C7 " : "\u25B6 ", room);
    room -= push_row_safe_cut(line, agent.kind, room);
    if (advisor) {
        line += context.reset;
        line += prefix_role;
    }
    if (room > 3) {
        line += " \u00B7 ";
        room -= 3;
        // Eight cells are held back from the activity for the running time. With 27 cells left it
        // gets at most 19, and the time still passes the check below.
        room -= push_row_safe_cut(line, agent.activity, room > 8 ? room - 8 : 0);
    }
    if (room <= 7)
        return;
    const uint64_t seconds = nanos / 1'000'000'000;
    line += " \u00B7 ";
    text::push_decimal(seconds, line);
    line += 's';
    // Takes off the separator, the digits and the "s": 6 cells for 12 seconds. The minimum keeps
    // the unsigned count from wrapping when the number is long.
    room -= std::min(room, 3 + row_decimal_width(seconds) + 1);
    const uint64_t first_width = console::styled_text_width(usage_first);
    // The first usage text is shown whole or left out, while the second one may be cut to what
    // remains.
    if (!usage_first.empty() && first_width + 3 <= room) {
        line += " \u00B7 ";
        line += usage_first;
        room -= first_width + 3;
    }
    if (!usage_second.empty() && room > 4) {
        line += " \u2039 ";
        room -= 3;
        render::push_text_ellipsized(line, usage_second, room);
    }
}

void subagent_rows_draw(app::AppState& state, const FrameRoles& roles, const StatusRowsFrame& frame,
                        render::FrameLines& lines)
{
    app::FrameState& kept = *state.frame;
    // Reset before the early returns, so that the flag is true only when rows were drawn in this
    // frame.
    kept.subagent_rows_shown = false;
    if (!frame.plain || !kept.now)
        return;
    const std::span<const app::SubagentEntry> agents = kept.subagents;
    const size_t running = size_t(std::count_if(agents.begin(), agents.end(),
                                                [](const app::SubagentEntry& a) { return a.state < 2; }));
    if (running == 0)
        return;
    const uint64_t half = frame.rows / 2;
    const uint64_t so_far = lines.count;
    // Up to 4 rows, kept below half of the window, but at least 1 even when that half is used up.
    // With 24 rows and 9 lines drawn the budget is 2; for 5 running agents that gives one agent
    // row and the "more" row.
    const uint64_t budget = so_far + 1 < half ? std::min<uint64_t>(4, half - so_far - 1) : 1;
    const uint64_t shown = running > budget ? std::max<uint64_t>(budget - 1, 1) : running;
    uint64_t first = 0;
    if (kept.selected_subagent) {
        for (size_t n = 0; n < running; ++n) {
            const std::optional<size_t> index = running_subagents_nth(agents, n);
            if (index && agents[*index].name == *kept.selected_subagent) {
                // Moves the window down just far enough that the selected agent is its last row:
                // with the fifth selected and 3 shown, the first is 5 - 3 = 2. A selected agent
                // that is no longer running is not found, and the list starts at the top.
                first = n + 1 > shown ? n + 1 - shown : 0;
                break;
            }
        }
    }
    SubagentRowContext context;
    context.now = kept.now;
    context.dim = roles.role(ThemeRole::Dim);
    context.prompt = roles.role(ThemeRole::Prompt);
    context.advisor = roles.role(ThemeRole::Advisor);
    context.bold = roles.bold();
    context.reset = roles.reset();
    context.width = frame.width;
    std::string usage_first;
    std::string usage_second;
    for (uint64_t n = first; n < first + shown; ++n) {
        const std::optional<size_t> index = running_subagents_nth(agents, n);
        if (!index)
            break;
        const app::SubagentEntry& agent = agents[*index];
        const bool selected = kept.selected_subagent && *kept.selected_subagent == agent.name;
        const std::string_view prefix = selected ? context.prompt : context.dim;
        usage_first.clear();
        usage_second.clear();
        // A count of 0 leaves the text empty, and subagent_row_draw then leaves out that part with
        // its separator.
        if (agent.tokens != 0) {
            text::push_count_compact(agent.tokens, usage_first);
            usage_first += state::translate_ui_text(" tokens");
        }
        if (agent.cost != 0)
            text::push_cost_dollars(agent.cost, usage_second);
        std::string& line = render::frame_next_line(lines);
        line += prefix;
        subagent_row_draw(agent, context, prefix, usage_first, usage_second, line);
        line += context.reset;
    }
    kept.subagent_rows_shown = true;
    // The second test asks whether a row of the budget is left. With a budget of 1 the agent takes
    // it, and the others go unmentioned.
    if (running > shown && shown < budget) {
        std::string& line = render::frame_next_line(lines);
        line += context.dim;
        line += "\u2026 ";
        text::push_decimal(running - shown, line);
        line += state::translate_ui_text(" more \u00B7 \u2193 walks them \u00B7 /agents");
        line += context.reset;
    }
}

void swarm_line_draw(std::span<const app::SwarmMemberEntry> entries, const FrameRoles& roles, uint64_t width,
                     int64_t row_budget, render::FrameLines& lines)
{
    if (entries.empty())
        return;
    // A minimum of 2 leaves room for a member and the "more" row. It is applied while the number
    // is still signed, since a negative budget would turn into a huge one.
    const uint64_t r = uint64_t(std::max<int64_t>(row_budget, 2));
    const uint64_t m = std::min<uint64_t>({r, entries.size(), 9});
    const bool more = m < entries.size();
    // The last row goes to the "more" line when not all members fit: 12 members with a budget of 5
    // give 4 members and "8 more". Nine rows is the limit whatever the budget.
    const uint64_t shown = more ? m - 1 : m;
    const std::string_view dim = roles.role(ThemeRole::Dim);
    for (uint64_t i = 0; i < shown; ++i) {
        const app::SwarmMemberEntry& entry = entries[i];
        std::string& line = render::frame_next_line(lines);
        line += swarm_name_role(roles, entry.state);
        uint64_t room = width;
        room -= push_row_safe_cut(line, entry.name, room);
        if (!entry.description.empty() && room > 3) {
            line += dim;
            line += " \u00B7 ";
            room -= 3;
            // The description gets at most a quarter of the width, so that a long one does not
            // push out the details after it.
            room -= push_row_safe_cut(line, entry.description, std::min(room, width / 4));
        }
        line += dim;
        // Written without a separator of its own, directly after what stands before it, and ahead
        // of the first detail, which takes the cells that remain.
        room -= push_row_safe_cut(line, entry.second_detail, room);
        if (!entry.first_detail.empty() && room > 3) {
            line += " \u2039 ";
            room -= 3;
            line += swarm_detail_role(roles, entry.state);
            push_row_safe_cut(line, entry.first_detail, room);
        }
        line += roles.reset();
    }
    if (more) {
        std::string& line = render::frame_next_line(lines);
        line += dim;
        // The Russian line has its word for "more" before the number and the English one after it,
        // so both halves are chosen here instead of one word being translated.
        const bool russian = state::lang_translates_now();
        line += russian ? "  \u2026 \u0435\u0449\u0451 " : "  \u2026 ";
        text::push_decimal(entries.size() - shown, line);
        line += russian ? " \u00B7 /swarm board" : " more \u00B7 /swarm board";
        line += roles.reset();
    }
}

} // namespace quarnel::screen
