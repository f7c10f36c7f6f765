// app/permission_card.cpp: building a permission question's card: texts made safe, the command
// coloured and folded to the room the screen leaves, or the change as a diff, the buttons the
// question offers.
#include "app/permission_card.h"

#include <algorithm>

#include "console/fold.h"
#include "console/width.h"
#include "agent/permissions/shell/ssh_call_preview.h"
#include "json/tool_args.h"
#include "render/command_highlight.h"
#include "render/diff_render.h"
#include "render/style_roles.h"
#include "state/lang/lang.h"
#include "state/lang/lines.h"
#include "state/lang/ui_text.h"
#include "state/settings/check/chars.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/shell/discovery.h"

namespace quarnel::app {

namespace {

// Upper bound for a multi-line command; permission_card_build lowers it further on a small screen.
constexpr uint64_t COMMAND_ROWS_MAX = 20;
constexpr uint64_t DIFF_LINES_MAX = 20;
constexpr size_t ACTIVITY_LABEL_CHARS = 40;

std::string safe(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

// An empty text takes no row, so an absent detail adds nothing to the card's height.
uint64_t wrapped_rows(std::string_view text, uint64_t width)
{
    return text.empty() ? 0 : console::fold_line_row_count(text, width);
}

// The command the call runs: the `command` argument of a shell call, trimmed, or the line an ssh
// tool runs; none when missing, not a string or not formed.
std::optional<std::string> command_argument(const agent::PermissionQuestion& question)
{
    if (question.name == "ssh_run" || question.name == "ssh_put" || question.name == "ssh_get") {
        // The preview can hold something other than a command line; the card then gets no command
        // rows.
        const agent::SshPreview preview = agent::ssh_call_preview(question.name, question.arguments);
        if (const auto* line = std::get_if<agent::SshCommandLine>(&preview))
            return line->line;
        return std::nullopt;
    }
    if (question.name != "bash" && question.name != "job_start")
        return std::nullopt;
    auto args = json::tool_args_parse_text(question.arguments);
    if (!args)
        return std::nullopt;
    const json::ToolArgField* field = json::tool_arg_find(*args, "command");
    // The kind is checked first because std::get throws when the variant holds another type.
    if (!field || field->kind() != json::ToolArgKind::String)
        return std::nullopt;
    return std::string(text::trim_unicode_white_space(std::get<std::string>(field->value)));
}

// A write or edit shows its change: compact at the card's width, and whole, cut into rows, for
// Ctrl+O. Nothing when the arguments hold no edits.
void diff_rows(PermissionCard& card, const agent::PermissionQuestion& question, uint64_t width,
               const render::Theme& theme)
{
    // The edits are rendered twice, once cut to the card and once whole. The whole version serves
    // Ctrl+O and also shows whether the compact one hides anything.
    const std::vector<render::DiffEdit> edits = render::diff_edits_from_call(question.name, question.arguments);
    if (edits.empty())
        return;
    const render::DiffStyles styles{theme.styles, theme.reset};
    const std::optional<uint64_t> start = render::diff_start_line(question.name, {});
    render::DiffRenderOptions compact{.styles = styles,
                                      .start_line = start,
                                      .cut = true,
                                      .width = width,
                                      .indent = "    ",
                                      .budget = DIFF_LINES_MAX,
                                      .note_suffix = " \xC2\xB7 Ctrl+O"};
    render::DiffRenderOptions whole = compact;
    // Width, indent and styles stay those of the compact form; only the cutting, the line budget
    // and the Ctrl+O note are dropped, since this is the view Ctrl+O opens.
    whole.cut = false;
    whole.budget.reset();
    whole.note_suffix = {};
    const render::DiffRendered shown = render::diff_render(edits, compact);
    const render::DiffRendered all = render::diff_render(edits, whole);
    bool wide = false;
    std::vector<std::string> full;
    for (const auto& entry : all.lines) {
        // Measured on the uncut lines: one wider than the card is one that the compact form had to
        // cut.
        wide = wide || console::styled_text_width(entry.second) > width;
        styled_line_hard_wrap(entry.second, width, full);
    }
    for (const auto& entry : shown.lines)
        card.rows.push_back(entry.second);
    // Covers the case where every line is present but at least one is cut at the edge. When lines
    // were left out this row is not added.
    if (shown.left_out == 0 && wide)
        card.rows.push_back("    " + theme.role(render::ThemeRole::Dim) +
                            std::string(state::translate_ui_text("\xE2\x80\xA6 a line is cut \xC2\xB7 Ctrl+O shows it whole")) +
                            theme.reset);
    // Kept only when the compact rows hide something; empty `full_rows` means that `rows` is
    // already everything.
    if (shown.left_out != 0 || wide)
        card.full_rows = std::move(full);
}

// The command rows, folded to `allowance` rows with a hint naming what is hidden.
void command_rows(PermissionCard& card, std::string_view command, uint64_t allowance, uint64_t width,
                  const render::Theme& theme)
{
    const render::StyleRoles roles = render::style_roles_from_theme(theme);
    // One state runs through all lines in order, so highlighting can carry over from one line to
    // the next; the lines must not be coloured separately or out of order.
    render::CommandHighlightState highlight;
    highlight.powershell = tools::shell_is_powershell();
    std::vector<std::string> rows;
    std::vector<size_t> last_row_of_line; // per source line, the index of its last row
    size_t start = 0;
    for (;;) {
        const size_t end = command.find('\n', start);
        const std::string_view line = command.substr(start, end == std::string_view::npos ? end : end - start);
        std::string shown = "  ";
        render::command_highlight_line(line, highlight, roles, shown);
        styled_line_hard_wrap(shown, width, rows);
        // The subtraction cannot wrap, because styled_line_hard_wrap appends at least one row even
        // for an empty line.
        last_row_of_line.push_back(rows.size() - 1);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (rows.size() <= allowance) {
        card.rows = std::move(rows);
        return;
    }
    // One row of the allowance is given up for the hint.
    const size_t shown = allowance == 0 ? 0 : allowance - 1;
    card.rows.assign(rows.begin(), rows.begin() + long(shown));
    // A source line counts as hidden when its last row is not shown, so a line cut in the middle
    // counts too. Three lines taking 1, 4 and 1 rows end at rows 0, 4 and 5; with an allowance of
    // 5, four rows are shown and the hint says 2 more lines.
    const size_t hidden_lines = size_t(std::count_if(last_row_of_line.begin(), last_row_of_line.end(),
                                                     [&](size_t last) { return last >= shown; }));
    // The command's fold hints read the same in both UI languages, as the command itself does.
    std::string hint;
    // With an allowance of 0 or 1 no command row is left, so the hint stands alone and speaks of
    // the whole command. It takes a row even when the allowance is 0.
    if (allowance <= 1)
        hint = "\xE2\x80\xA6 the command whole \xC2\xB7 Ctrl+O";
    else if (hidden_lines == 1)
        hint = "\xE2\x80\xA6 1 more line \xC2\xB7 Ctrl+O";
    else
        hint = "\xE2\x80\xA6 " + std::to_string(hidden_lines) + " more lines \xC2\xB7 Ctrl+O";
    card.rows.push_back("  " + theme.role(render::ThemeRole::Dim) + hint + theme.reset);
    card.full_rows = std::move(rows);
}

} // namespace

// Only "bash" is renamed, after the shell in use; any other name is shown as it came, made safe
// for the terminal.
std::string permission_tool_shown(std::string_view name)
{
    if (name == "bash")
        return tools::shell_is_powershell() ? "pwsh" : "bash";
    return safe(name);
}

// The name is removed only when a blank or the end follows it: for the tool "read", the summary
// "read a.txt" gives "a.txt", while "reader a.txt" stays whole. The result is a view into the
// question's summary, so the question must outlive it.
std::string_view permission_summary_rest(const agent::PermissionQuestion& question)
{
    std::string_view summary = question.summary;
    if (summary.starts_with(question.name) &&
        (summary.size() == question.name.size() || summary[question.name.size()] == ' '))
        summary.remove_prefix(question.name.size());
    return text::trim_unicode_white_space(summary);
}

// For file tools only the part after the last slash is kept, so "read" with "src/app/main.cpp"
// gives "read main.cpp". For searches the text ends before the first " in ", so "foo in src" gives
// "foo". Other summaries are only trimmed and shortened.
std::string tool_activity_label(std::string_view name, std::string_view summary)
{
    if (name == "read" || name == "write" || name == "edit" || name == "outline") {
        if (const size_t slash = summary.rfind('/'); slash != std::string_view::npos)
            summary.remove_prefix(slash + 1);
    } else if (name == "grep" || name == "find") {
        if (const size_t in = summary.find(" in "); in != std::string_view::npos)
            summary = summary.substr(0, in);
    }
    summary = text::trim_unicode_white_space(summary);
    std::string label(state::utf8_prefix(name, ACTIVITY_LABEL_CHARS));
    const size_t used = state::utf8_char_count(label);
    // There must be room for the blank and at least one character. A name of 4 characters leaves
    // 35 for the summary, 40 in all; a name of 39 or more stands alone.
    if (!summary.empty() && used < ACTIVITY_LABEL_CHARS - 1) {
        label += ' ';
        label += state::utf8_prefix(summary, ACTIVITY_LABEL_CHARS - 1 - used);
    }
    return label;
}

std::string text_join_dash(std::string_view first, std::string_view second)
{
    std::string out(first);
    out += " \xE2\x80\x94 ";
    out += second;
    return out;
}

// An unknown kind falls into the default and denies, so a new button kind grants nothing until it
// gets a case here. The reason is dropped for every answer but a deny.
agent::PermissionAnswer permission_button_answer(uint8_t kind, std::string reason)
{
    using Kind = agent::PermissionAnswer::Kind;
    switch (kind) {
    case PERMISSION_ONCE:
        return {Kind::Allow, {}};
    case PERMISSION_ALWAYS:
        return {Kind::AllowAlways, {}};
    case PERMISSION_AUTO:
        return {Kind::AllowAuto, {}};
    case PERMISSION_YOLO:
        return {Kind::AllowYolo, {}};
    default:
        return agent::PermissionAnswer::deny(std::move(reason));
    }
}

// Walks the line once, copying escapes without counting them and counting the display cells of
// each character. At width 10, "abcdefghijkl" becomes "abcdefghij" and "  ↪ kl". Rows are
// appended, so what `out` already holds stays.
void styled_line_hard_wrap(std::string_view line, uint64_t width, std::vector<std::string>& out)
{
    // Six columns are the four of the continuation mark and two more, enough for one double-width
    // character.
    width = std::max<uint64_t>(width, 6);
    const bool has_escapes = line.find('\x1b') != std::string_view::npos;
    std::string row;
    uint64_t used = 0;
    size_t pos = 0;
    while (pos < line.size()) {
        if (line[pos] == '\x1b') {
            // An escape runs up to and including its first ASCII letter and is never split between
            // rows; one without a letter takes the rest of the line.
            size_t end = pos + 1;
            while (end < line.size() && !((line[end] >= 'A' && line[end] <= 'Z') || (line[end] >= 'a' && line[end] <= 'z')))
                ++end;
            end = std::min(end + 1, line.size());
            row.append(line.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const text::Utf8Step step = text::utf8_decode_at(line, pos);
        // A step of at least one byte keeps the loop moving on malformed input, which is measured
        // as the replacement character while its bytes are copied unchanged.
        const size_t length = step.length == 0 ? 1 : step.length;
        const uint64_t cells = console::char_display_width(step.valid ? step.code_point : U'\uFFFD');
        // A continuation row starts with 4 cells used, so asking for 5 keeps a row from being
        // closed with nothing but its mark.
        if (used + cells > width && used >= 5) {
            // Ends the colours with the row, so they do not run into what is drawn after it; the
            // next row takes up the escapes in force again, after its mark.
            if (has_escapes)
                row += "\x1b[0m";
            out.push_back(std::move(row));
            row = "  \xE2\x86\xAA ";
            console::fold_collect_escapes(line, pos, row);
            used = 4;
        }
        row.append(line.substr(pos, length));
        used += cells;
        pos += length;
    }
    // Pushed even when empty: an empty line still makes one row, which command_rows relies on.
    out.push_back(std::move(row));
}

// The title gets what the other parts leave, at least 1 row and at most 6. At height 24, four
// buttons, a checker line and no detail make `fixed` 13 and leave 11 rows; a title of 9 rows is
// then held to 6, and the card takes 4 + 6 + 1 + 1 = 12. At height 10 nothing is left and the
// title gets its single row.
uint64_t permission_card_height(const PermissionCard& card, uint64_t width, uint64_t height)
{
    const uint64_t wrap = std::max<uint64_t>(width > 2 ? width - 2 : 0, 1);
    const uint64_t buttons = card.buttons.size();
    const uint64_t detail = wrapped_rows(card.detail, wrap);
    const uint64_t checker = card.checker_line.empty() ? 0 : 1;
    const uint64_t title = std::max<uint64_t>(wrapped_rows(card.title, wrap), 1);
    const uint64_t fixed = buttons + detail + checker + 8;
    const uint64_t allowance = std::min<uint64_t>(title, std::max<uint64_t>(height > fixed ? height - fixed : 0, 1));
    return buttons + detail + std::min<uint64_t>(allowance, 6) + checker + 1;
}

// Fills the title, the checker line, the detail and the buttons first, because the room for a
// command is worked out from their heights; a part added after that would not be counted.
PermissionCard permission_card_build(const agent::PermissionQuestion& question, uint64_t width, uint64_t height,
                                     const render::Theme& theme)
{
    PermissionCard card;
    card.once = question.once;
    // The summary begins with the tool's name already; the card writes the name once.
    card.title = permission_tool_shown(question.name);
    if (const std::string_view rest = permission_summary_rest(question); !rest.empty())
        card.title += " " + safe(rest);
    card.title += " \xE2\x80\x94 " + safe(state::translate_text_lines(question.why).view());
    // The domain's short label is preferred, with its description standing in when the label is
    // empty.
    if (question.domain)
        card.checker_line = text_join_dash(
            safe(question.domain->key),
            safe(question.domain->label.empty() ? question.domain->description : question.domain->label));
    card.detail = safe(question.note);

    card.buttons.push_back({PERMISSION_ONCE, state::ui_text(question.once ? "run it once" : "allow")});
    // Without a rule there is nothing to allow for the project, so the button is left out.
    if (!question.rule.empty())
        card.buttons.push_back({PERMISSION_ALWAYS, state::ui_text(question.once ? "always allow" : "allow") + " " +
                                                       safe(question.rule) + state::ui_text(" for the project")});
    card.buttons.push_back({PERMISSION_DENY, state::ui_text(question.once ? "keep it refused (Esc)" : "deny (Esc)")});
    if (question.offer_auto)
        card.buttons.push_back({PERMISSION_AUTO, state::ui_text("allow and switch to auto")});
    if (question.offer_yolo)
        card.buttons.push_back({PERMISSION_YOLO, state::ui_text("allow all \xC2\xB7 yolo (Ctrl+Y)")});

    // A file change returns here with its diff, whose length is bound by a line budget and not by
    // the terminal's height.
    if (question.name == "write" || question.name == "edit") {
        diff_rows(card, question, width, theme);
        return card;
    }
    const std::optional<std::string> command = command_argument(question);
    if (!command)
        return card;
    const uint64_t card_height = permission_card_height(card, width, height);
    uint64_t allowance = 0;
    // A command of several lines gets the least of half the screen, the rows left beside the card
    // plus 6, and the fixed maximum. At height 24 with a card of 8 rows that is min(12, 10, 20) =
    // 10.
    if (command->find('\n') != std::string::npos) {
        const uint64_t left = height > card_height + 6 ? height - (card_height + 6) : 0;
        allowance = std::min({height / 2, left, COMMAND_ROWS_MAX});
    } else {
        const uint64_t wrap = std::max<uint64_t>(width > 2 ? width - 2 : 0, 1);
        const uint64_t title_rows = std::max<uint64_t>(wrapped_rows(card.title, wrap), 1);
        const uint64_t fixed = card.buttons.size() + wrapped_rows(card.detail, wrap) + (card.checker_line.empty() ? 0 : 1) + 8;
        // The same room for the title as in permission_card_height; the two sums must change
        // together.
        const uint64_t room = std::max<uint64_t>(height > fixed ? height - fixed : 0, 1);
        // A one-line command the title shows whole needs no rows of its own.
        if (title_rows <= std::min<uint64_t>(6, room))
            return card;
    }
    // A single-line command arrives here only when the title cannot show it whole. Its allowance
    // is still 0, so the card gets just the hint row and the command itself goes to `full_rows`.
    command_rows(card, *command, allowance, width, theme);
    return card;
}

} // namespace quarnel::app
