// screen/frame_build.cpp: the frame's order of regions. Regions whose drawers live elsewhere are
// marked "call point" with the function that goes there; until then they draw nothing.
#include "screen/frame_build.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "app/frame_state.h"
#include "app/stream_state.h"
#include "app/suggester.h"
#include "platform/wall_clock.h"
#include "render/frame_lines.h"
#include "render/markdown.h"
#include "render/text_fit.h"
#include "render/value_formats.h"
#include "screen/cost_row.h"
#include "screen/footer_hint.h"
#include "screen/frame_build_roles.h"
#include "screen/background_windows.h"
#include "screen/linear_board.h"
#include "screen/memory_window.h"
#include "screen/todo_window.h"
#include "screen/books_window.h"
#include "screen/skills_window.h"
#include "screen/commands_picker.h"
#include "screen/confirm_windows.h"
#include "screen/followup_choices.h"
#include "screen/inquiry_window.h"
#include "screen/input_rule.h"
#include "screen/live_rows.h"
#include "screen/menu_list.h"
#include "screen/palette_window.h"
#include "screen/picker_window.h"
#include "screen/permission_card.h"
#include "screen/prompt_area.h"
#include "screen/queued_rows.h"
#include "screen/recall_window.h"
#include "screen/setup_wizard.h"
#include "screen/rsi_row.h"
#include "screen/settings_window.h"
#include "screen/git_window_view.h"
#include "screen/sheet_window.h"
#include "screen/side_panel_refresh.h"
#include "screen/side_question.h"
#include "screen/status_footer.h"
#include "screen/status_rows.h"
#include "screen/stop_banner.h"
#include "app/attachment_chips.h"
#include "screen/swarm_board.h"
#include "screen/theme_step.h"
#include "screen/turn_progress.h"
#include "screen/window_box.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "transcript/sheet_content.h"
#include "transcript/thinking_lines.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/command_menu_state.h"
#include "app/confirm_state.h"
#include "app/followups_state.h"
#include "app/linear_board_state.h"
#include "app/memory_window_state.h"
#include "app/worktree_move_state.h"
#include "app/palette_state.h"
#include "app/recall_state.h"
#include "app/role_windows_state.h"
#include "app/side_question_state.h"
#include "app/skills_window_state.h"
#include "app/swarm_board_state.h"
#include "app/todo_window_state.h"
#include "app/models/models_state.h"

namespace quarnel::screen {

namespace {

// A status block line's style as the member line's colour: active 2, failed 3, paused 4, the
// check 1, the head and the waiting ones dim.
uint8_t swarm_status_style(uint8_t style)
{
    switch (style) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    default: return 0;
    }
}

constexpr size_t ATTACHMENT_ROWS_MOST = 4;

// The role templates list needs 30 columns and more rows than its header takes (six while a
// filter is typed or set, else five); below that it says so in one line instead.
WindowDrawn role_templates_too_small(app::AppState& state, const WindowFrame& frame, render::FrameLines& lines)
{
    if (!app::sheet_shows(state.sheet_view, app::SheetKind::RoleTemplateRecent))
        return {};
    const app::RoleChoiceList& list = state.role_windows->choices;
    const uint64_t header = list.filter_focus || !list.filter.empty() ? 6 : 5;
    if (frame.width >= 30 && window_free_rows(frame, lines) > header) {
        state.frame->small_window = false;
        return {};
    }
    state.frame->small_window = true;
    return window_too_small(state::translate_ui_text("role templates: make the window larger; Esc closes"), frame.width,
                            lines);
}

// A question window stands where the prompt was.
bool frame_inquiry_open(const app::AppState& state)
{
    return state.bottom_view == app::BOTTOM_VIEW_QUESTION || state.inquiry.has_value();
}

// A question holds the keys: the permission card or a question window is up.
bool frame_question_pending(const app::AppState& state)
{
    return state.pending_permission.has_value() || frame_inquiry_open(state);
}

// A.7: the label of the wait for a usage limit's reset, counted down to the frame instant.
void limit_wait_label(app::AppState& state)
{
    app::StreamState& stream = *state.stream;
    // The provider's own wait while a turn runs, else the retry plan's wait after a turn.
    std::optional<app::Instant> deadline;
    if (stream.stall_until && *stream.stall_until)
        deadline = **stream.stall_until;
    else if (const std::optional<app::RetryWait>& wait = state.models->retry.retry_wait;
             wait && wait->retry_class == app::RetryClass::Limit)
        deadline = wait->due;
    if (!deadline || !state.frame->now) {
        stream.stall_label.clear();
        return;
    }
    const uint64_t left = *deadline > *state.frame->now
                              ? uint64_t(std::chrono::duration_cast<std::chrono::seconds>(*deadline - *state.frame->now).count())
                              : 0;
    stream.stall_label.assign(state::translate_ui_text("limit, resets in "));
    render::duration_short_text(stream.stall_label, left, UINT64_MAX);
    stream.stall_label += state::translate_ui_text(" (Esc cancels)");
}

// A. The upkeep the drawing relies on, before any line is taken.
void frame_upkeep(app::AppState& state)
{
    if (state.follow_ups->held)
        follow_ups_display_sync(state);
    state.frame->follow_ups_lines = 0;
    if (state.frame->now)
        transcript::transcript_sheet_refresh(state, {state.stream->thinking_text, state.live_answer}, *state.frame->now);
    frame_theme_step(state);
    if (state.flash_deadline && state.frame->now && *state.frame->now >= *state.flash_deadline) {
        state.flash_text.clear();
        state.flash_deadline.reset();
    }
    // The directory's display form is made once at start (screen/welcome_banner.h display_path).
    side_panel_refresh(state, side_panel_roles(state.theme), state.frame->now);
    frame_todo_refresh(state);
    limit_wait_label(state);
}

// Where the upper part left its attachment rows, for the follow-up choices that go above them.
struct UpperPartDrawn {
    size_t attachment_first = 0;
    size_t attachment_rows = 0;
    bool composer_followed = false; // composer context lines came after the attachment rows
};

// C.7: the input's attachments, four at most one a row, else three and a summary row. Answers
// the number of rows drawn.
size_t attachment_rows_draw(const app::AppState& state, const FrameRoles& roles, uint64_t width,
                            render::FrameLines& lines)
{
    const std::vector<std::string>& labels = state.attachments;
    if (labels.empty())
        return 0;
    const size_t shown = labels.size() > ATTACHMENT_ROWS_MOST ? ATTACHMENT_ROWS_MOST - 1 : labels.size();
    for (size_t i = 0; i < shown; ++i) {
        std::string& line = render::frame_next_line(lines);
        line += roles.role(ThemeRole::Dim);
        render::push_text_ellipsized(line, app::attachment_chip_of(state, labels[i]).chip_label, width);
        line += roles.reset();
    }
    if (shown == labels.size())
        return shown;
    std::string& line = render::frame_next_line(lines);
    line += roles.role(ThemeRole::Dim);
    const size_t start = line.size();
    line += "\u25A4 ";
    line += state::translate_ui_text("and ");
    text::push_decimal(labels.size() - shown, line);
    line += state::translate_ui_text(" more (/attach \u2014 the list)");
    // Cut to the width in place: the summary is the program's own text.
    const std::string_view fit = render::text_fit_width(std::string_view(line).substr(start), width);
    if (fit.size() < line.size() - start) {
        const std::string_view shorter = render::text_fit_width(fit, width > 0 ? width - 1 : 0);
        line.resize(start + shorter.size());
        if (width > 0)
            line += "\u2026";
    }
    line += roles.reset();
    return shown + 1;
}

// C.6: the prompt put aside, with the key that swaps it back or brings it back.
void stash_row_draw(const app::AppState& state, uint64_t width, render::FrameLines& lines)
{
    const app::InputStash& stash = *state.stash;
    std::vector<std::string> attachments;
    attachments.reserve(stash.extra_parts.size());
    for (const auto& [name, kind] : stash.extra_parts)
        attachments.push_back(name);
    const bool input_in_use = !state.input.text.empty() || !state.attachments.empty();
    const std::string_view hint = state::translate_ui_text(input_in_use ? " \u00B7 Alt+S swap" : " \u00B7 Alt+S back");
    message_row_draw(state, state::translate_ui_text("\u29C9 stash \u00B7 "), stash.text, attachments, hint, width,
                     render::frame_next_line(lines));
}

// C.2: the last five rows of the thinking streaming in, dim and italic; blank lines left out.
void thinking_preview_draw(const app::AppState& state, const FrameRoles& roles, uint64_t width,
                           render::FrameLines& lines)
{
    const std::string_view view = state.stream->thinking_view;
    if (view.empty())
        return;
    const transcript::ThinkingWindow window = transcript::thinking_tail_window(view, width);
    transcript::WrappedRows rows = transcript::wrapped_rows(view, window.start, width, window.skip);
    while (const std::optional<std::string_view> piece = transcript::wrapped_rows_next(rows)) {
        std::string& line = render::frame_next_line(lines);
        line += roles.role(ThemeRole::Dim);
        if (roles.colours_on())
            line += "\x1b[3m";
        render::push_text_ellipsized(line, *piece, width);
        line += roles.reset();
    }
}

// C.8: what the pull-request comment being written answers, each line in its own role.
void composer_lines_draw(const app::AppState& state, const FrameRoles& roles, uint64_t width,
                         render::FrameLines& lines)
{
    for (const app::PrComposerLine& context : state.pr_composer_lines) {
        std::string& line = render::frame_next_line(lines);
        const size_t style = context.style < state.theme.styles.size() ? context.style : size_t(ThemeRole::Dim);
        line += state.theme.styles[style];
        const text::MaybeOwnedText safe = text::display_safe_text(context.text);
        render::push_text_ellipsized(line, safe.view(), width);
        line += roles.reset();
    }
}

// The rows the unfinished answer line may take: the screen less the prompt, the status rows and a
// few rows of what came before.
constexpr uint64_t PENDING_ROWS_KEPT_FREE = 12;
constexpr uint64_t PENDING_ROWS_LEAST = 2;

void pending_line_draw(const app::AppState& state, const render::MarkdownRenderer& markdown, uint64_t width,
                       render::FrameLines& lines)
{
    const std::vector<std::string> rows =
        render::markdown_line_rows(markdown.preview, markdown.theme, std::max<uint64_t>(width != 0 ? width : state.term_cols, 8));
    const uint64_t room = std::max<uint64_t>(
        state.term_rows > PENDING_ROWS_KEPT_FREE ? state.term_rows - PENDING_ROWS_KEPT_FREE : 0, PENDING_ROWS_LEAST);
    for (size_t i = rows.size() > room ? rows.size() - room : 0; i < rows.size(); ++i)
        render::frame_next_line(lines) += rows[i];
}

// C. The rows above the window or the prompt.
UpperPartDrawn upper_part_draw(app::AppState& state, const FrameRoles& roles, bool plain, render::FrameLines& lines)
{
    const uint64_t width = state.content_width;
    const LiveFrame live{width, state.frame->now};
    live_rows_draw(state, lines, live, !plain);
    if (plain)
        thinking_preview_draw(state, roles, width, lines);
    // The answer's unfinished line, rendered again only when more text arrived, grows row by row
    // as the transcript will hold it; a paragraph taller than the room shows its newest rows.
    render::MarkdownRenderer& markdown = state.stream->markdown;
    render::markdown_refresh_preview(markdown);
    if (plain && !markdown.preview.empty())
        pending_line_draw(state, markdown, width, lines);
    if (plain) {
        turn_progress_rows_draw(state, lines);
        followup_generation_row_draw(state, lines);
        rsi_progress_row_draw(state, lines, live);
        queued_rows_draw(state, lines, width);
        stop_banner_draw(state, lines, width);
        continue_notice_draw(state, lines, width);
    }
    if (state.pending_permission)
        permission_card_draw(state, lines, width);
    state.frame->stash_line = -1;
    if (state.stash && !frame_inquiry_open(state)) {
        state.frame->stash_line = int64_t(lines.count);
        stash_row_draw(state, width, lines);
    }
    UpperPartDrawn drawn;
    if (!frame_inquiry_open(state)) {
        drawn.attachment_first = lines.count;
        drawn.attachment_rows = attachment_rows_draw(state, roles, width, lines);
    }
    if (state.pr_composer && !state.pr_composer_lines.empty()) {
        composer_lines_draw(state, roles, width, lines);
        drawn.composer_followed = drawn.attachment_rows > 0;
    }
    return drawn;
}

// D. The window chain: the first open window is drawn in place of the prompt. Answers whether
// one was drawn.
bool window_chain_draw(app::AppState& state, const FrameRoles& roles, render::FrameLines& lines)
{
    (void)roles;
    state.frame->window_top = -1;
    const WindowRoles window_roles = window_roles_from(state.theme);
    // The cost row, when it shows under the window, takes one of the terminal's rows.
    const uint16_t rows = state.frame->spend_row_shown && state.term_rows > 0 ? state.term_rows - 1 : state.term_rows;
    const WindowFrame frame{state.content_width, rows, state.frame->fullscreen};
    // The first window that draws ends the chain; it reports where it starts and may place the
    // cursor.
    auto took = [&](const WindowDrawn& drawn) {
        if (!drawn.drawn)
            return false;
        if (drawn.top)
            state.frame->window_top = int64_t(*drawn.top);
        if (drawn.cursor) {
            state.frame->cursor.placed = 1;
            state.frame->cursor.row = uint16_t(drawn.cursor->first);
            state.frame->cursor.column = uint16_t(drawn.cursor->second);
        }
        return true;
    };
    // Call point 1: skills_window_draw (unless its view is variant 3, drawn at 7).
    if (state.skills_window->open && state.skills_window->card &&
        took(skills_window_draw(state, window_roles, frame, lines)))
        return true;
    if (!frame_question_pending(state) && took(side_question_draw(*state.side_question, window_roles, state.theme, frame, lines)))
        return true;
    if (state.sheet_view.open && took(role_templates_too_small(state, frame, lines)))
        return true;
    if (state.sheet_view.open && took(sheet_window_draw(state.sheet_view, window_roles, frame, lines)))
        return true;
    if (state.palette->open && took(palette_window_draw(*state.palette, window_roles, frame, lines)))
        return true;
    if (took(picker_window_draw(state.rewind_picker, window_roles, frame, lines)))
        return true;
    // 5. The question window places the cursor itself.
    if (state.inquiry) {
        state.frame->window_top = int64_t(lines.count);
        const InquiryCursor cursor = inquiry_draw(*state.inquiry, state.theme, state.content_width,
                                                  frame_free_rows(state, lines.count), lines);
        state.frame->cursor = app::FrameCursor{1, uint16_t(cursor.line), uint16_t(cursor.column)};
        return true;
    }
    if (took(confirm_windows_draw(*state.confirm_windows, state.pending_permission.has_value(), window_roles, frame,
                                  lines)))
        return true;
    // A worktree being made or left for the session: what it waits for, in place of the prompt.
    if (state.worktree_move->card && took(worktree_move_card_draw(*state.worktree_move->card, window_roles, frame, lines)))
        return true;
    // 7. The full-size windows, first drawn first: todo, jobs, the Linear board, books, skills,
    // the repository window, memory, schedules, the swarm board, then the models window.
    if (state.todo_window->open && took(todo_window_draw(state, window_roles, frame, lines)))
        return true;
    // The jobs and schedules windows read the wall clock only while they are open.
    auto wall = [] { return app::PanelInstant{platform::unix_time_millis() / 1000, 0}; };
    if (state.jobs_window->open && took(jobs_sheet_draw(state, window_roles, frame, wall(), lines)))
        return true;
    if (state.linear_board->open && took(linear_board_draw(state, window_roles, frame, lines)))
        return true;
    if (state.books_window->open && took(books_window_draw(state, window_roles, frame, lines)))
        return true;
    if (state.skills_window->open && took(skills_window_draw(state, window_roles, frame, lines)))
        return true;
    if (took(git_window_draw(state, window_roles, frame, lines)))
        return true;
    if (state.memory_window->open && took(memory_window_draw(state, window_roles, frame, lines)))
        return true;
    if (state.schedule_window->open && took(schedule_sheet_draw(state, window_roles, frame, wall(), lines)))
        return true;
    if (state.swarm_board->open) {
        const SwarmBoardDrawn board = swarm_board_draw(*state.swarm_board, swarm_board_roles(state.theme),
                                                       state.content_width, window_free_rows(frame, lines), lines);
        if (board.drew) {
            if (board.window_top)
                state.frame->window_top = int64_t(*board.window_top);
            if (board.cursor_line) {
                state.frame->cursor.placed = 1;
                state.frame->cursor.row = uint16_t(*board.cursor_line);
                state.frame->cursor.column = 0;
            }
            return true;
        }
    }
    // The models, accounts and settings window (over the set-up wizard that asked it for a model).
    if (state.accounts_window.open && took(settings_window_draw(state, window_roles, frame, lines)))
        return true;
    // 8. The set-up wizard.
    if (state.setup_wizard) {
        const bool russian = state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
        const uint8_t mode = state.models->permission_mode
                                 ? uint8_t(state.models->permission_mode->effective())
                                 : 0;
        const uint32_t flags = (russian ? SETUP_FLAG_RUSSIAN : 0) | (uint32_t(mode) << SETUP_FLAG_PERMISSION_SHIFT) |
                               (uint32_t(state.effort_level) << SETUP_FLAG_EFFORT_SHIFT);
        const SetupWizardRowsDraw rows = [&window_roles](const app::SetupWizardState& w, uint64_t width, uint32_t f,
                                                         render::FrameLines& l) {
            setup_wizard_draw(w, window_roles, width, f, l);
        };
        if (took(setup_wizard_layout_draw(*state.setup_wizard, flags, rows, window_roles, frame, lines)))
            return true;
    }
    if (state.recall->open) {
        const WindowDrawn drawn = recall_window_draw(*state.recall, state.input.history, state.frame->pair.has_value(),
                                                     window_roles, frame, lines);
        if (took(drawn)) {
            state.frame->recall_cursor = true;
            return true;
        }
    }
    return false;
}

// F. The prompt and the rows under it.
void prompt_branch_draw(app::AppState& state, const FrameRoles& roles, bool plain, const UpperPartDrawn& upper,
                        render::FrameLines& lines)
{
    const uint16_t width = state.content_width;
    const uint16_t rows = state.term_rows;
    const WindowRoles window_roles = window_roles_from(state.theme);
    if (state.follow_ups->held) {
        const FollowUpsFrame follow_frame{width, rows, false, frame_side_panel_shown(state)};
        state.frame->follow_ups_lines = follow_ups_block_draw(state, window_roles, follow_frame, lines);
        // The choices come out above the attachment rows that stand right before them; buffers
        // are swapped, not copied.
        if (state.frame->follow_ups_lines > 0 && upper.attachment_rows > 0 && !upper.composer_followed) {
            auto begin = lines.lines.begin() + ptrdiff_t(upper.attachment_first);
            std::rotate(begin, begin + ptrdiff_t(upper.attachment_rows), lines.lines.begin() + ptrdiff_t(lines.count));
        }
    }

    PromptRoles prompt_roles;
    prompt_roles.prompt = roles.role(ThemeRole::Prompt);
    prompt_roles.literal = roles.role(ThemeRole::Literal);
    prompt_roles.dim = roles.role(ThemeRole::Dim);
    prompt_roles.selected = roles.role(ThemeRole::Selected);
    prompt_roles.heading = roles.role(ThemeRole::Heading);
    prompt_roles.comment = roles.role(ThemeRole::Comment);
    prompt_roles.reset = roles.reset();
    prompt_roles.fingerprint = roles.fingerprint;

    PromptAreaFrame frame;
    frame.width = width;
    frame.rows = rows;
    frame.follow_up_lines = state.frame->follow_ups_lines;
    frame.focus_elsewhere = !plain;
    frame.prompt_stashed = state.stash.has_value();
    frame.composer_lines_shown = state.pr_composer.has_value() && !state.pr_composer_lines.empty();
    frame.steering_waiting = !state.live.steer_queue.empty();
    frame.menu_showing = app::command_menu_open(*state.command_menu);
    frame.grey_tail = state.input_keys.grey_tail;
    frame.grey_tail_for_empty = state.input_keys.tail_for_empty;
    frame.suggester_waiting = app::suggester_waiting(state, state.frame->now);
    if (frame.suggester_waiting && state.frame->now)
        frame.suggester_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          *state.frame->now - *state.input_keys.suggester_request_at)
                                          .count());
    frame.pair_status_below = state.frame->pair && state.frame->pair->state < 2;
    if (rows >= 8) {
        const RuleRoles rule_roles{roles.role(ThemeRole::Dim), roles.role(ThemeRole::Peer),
                                   roles.role(ThemeRole::Prompt), roles.reset(), roles.fingerprint};
        frame.rule_above = input_rule_line(state, rule_roles, width);
    }
    prompt_area_draw(state, prompt_roles, frame, lines);

    if (app::command_menu_open(*state.command_menu)) {
        const MenuRoles menu_roles{roles.role(ThemeRole::Prompt), roles.role(ThemeRole::Dim),
                                   roles.role(ThemeRole::Error), roles.role(ThemeRole::Selected), roles.reset()};
        const size_t budget = menu_rows_budget(rows, lines.count, frame.pair_status_below);
        menu_list_draw(*state.command_menu, menu_roles, width, budget, lines);
    }

    const StatusRowsFrame status{width, rows, plain, frame_side_panel_shown(state)};
    compact_todo_draw(state, roles, status, lines);
    subagent_rows_draw(state, roles, status, lines);
    // The swarm's status block under the prompt: its head, its check and one line per member.
    state.frame->swarm_members.clear();
    for (const app::SwarmStatusLine& block : state.swarm_board->status_block)
        state.frame->swarm_members.push_back({block.segments[0], block.segments[1], block.segments[3],
                                             block.segments[2], swarm_status_style(block.style)});
    if (plain && !state.frame->swarm_members.empty()) {
        const int64_t budget = int64_t(rows / 2) - int64_t(lines.count) - 1;
        swarm_line_draw(state.frame->swarm_members, roles, width, budget, lines);
    }
    if (state.frame->pair)
        pair_status_line_draw(*state.frame->pair, roles, width, lines);
}

uint64_t frame_theme_fingerprint(const app::Theme& theme)
{
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    auto add = [&](std::string_view text) {
        hash = std::rotl((hash ^ text.size()) * 0xFF51AFD7ED558CCDull, 29);
        for (char c : text)
            hash = std::rotl((hash ^ uint8_t(c)) * 0xFF51AFD7ED558CCDull, 29);
    };
    for (const std::string& style : theme.styles)
        add(style);
    add(theme.reset);
    return hash;
}

} // namespace

FrameRoles frame_roles(const app::Theme& theme)
{
    return FrameRoles{&theme, frame_theme_fingerprint(theme)};
}

bool frame_side_panel_shown(const app::AppState& state)
{
    return state.frame->fullscreen && state.content_width < state.term_cols;
}

uint64_t frame_free_rows(const app::AppState& state, size_t lines_so_far)
{
    const int64_t free = int64_t(state.term_rows) - (state.frame->fullscreen ? 0 : 1) - int64_t(lines_so_far) - 1;
    return free > 0 ? uint64_t(free) : 0;
}

size_t frame_build(app::AppState& state)
{
    frame_upkeep(state);

    // B. The lines are taken out of the state for the frame and put back at its end.
    render::FrameLines lines = std::move(state.frame->lines);
    state.frame->lines.count = 0;
    lines.count = 0;
    state.frame->recall_cursor = false;
    state.frame->cursor = app::FrameCursor{}; // a window that draws places it again
    state.frame->subagent_rows_shown = false;
    state.prompt_area.commands_button.reset();
    const bool plain = !frame_question_pending(state);
    const FrameRoles roles = frame_roles(state.theme);

    const UpperPartDrawn upper = upper_part_draw(state, roles, plain, lines);
    // E (decided first: a window keeps its row free). The cost row when there is room (the status
    // line then leaves its context item out).
    state.frame->spend_row_shown = cost_row_wanted(state, frame_side_panel_shown(state));
    state.frame->window_drawn = window_chain_draw(state, roles, lines);
    if (state.frame->window_drawn)
        state.prompt_area.picker_selection = 10;
    else
        prompt_branch_draw(state, roles, plain, upper, lines);

    // E. The cost row, and the status footer on the last line of every frame.
    if (state.frame->spend_row_shown)
        cost_row_draw(state, render::frame_next_line(lines));
    // A short notice (a flash of the last four seconds, the restart offer) takes the footer over.
    std::string& footer = render::frame_next_line(lines);
    if (!footer_hint_draw(state, roles, state.content_width, footer))
        status_footer_draw(state, footer);

    const size_t count = lines.count;
    state.frame->lines = std::move(lines);
    return count;
}

FrameCursorPosition frame_cursor_query(const app::AppState& state)
{
    const app::FrameCursor& cursor = state.frame->cursor;
    if (cursor.placed == 1)
        return {cursor.row, cursor.column, false};
    // (The recall window places the cursor on its prompt line like any window.)
    const app::PromptAreaLayout& prompt = state.prompt_area;
    return {size_t(prompt.input_top_line.value_or(0) + prompt.cursor_row), 2 + prompt.cursor_column,
            state.frame->window_drawn};
}

} // namespace quarnel::screen
