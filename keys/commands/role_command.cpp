// keys/commands/role_command.cpp: `/role`, the role staged for the next turn and the session
// role window.
#include "keys/commands/role_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "agent/roles/role_files.h"
#include "agent/roles/role_presets.h"
#include "app/notices.h"
#include "console/width.h"
#include "keys/grey_tail.h"
#include "keys/line_editor.h"
#include "keys/slash_dispatch.h"
#include "render/text_fit.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "transcript/sheet_content.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/palette_state.h"
#include "app/role_windows_state.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

// Terminal columns and not bytes or characters, since the cut is made by displayed width.
constexpr uint64_t ROLE_NAME_COLUMNS = 60;

// The role the window shows: the staged one while changes wait, else the one in effect.
const std::optional<std::string>& role_shown(const app::AppState& state)
{
    // Returns a reference into the record, good until the record changes. While changes wait, a
    // request of none is a real answer: a clear is staged, and the role still in effect must not
    // show through.
    const app::RoleRecord& role = state.role_state;
    return role.drafts_pending > 0 ? role.draft_request : role.role_text;
}

bool role_window_open(const app::AppState& state)
{
    return state.sheet_view.open && state.sheet_view.kind == static_cast<uint8_t>(app::SheetKind::SessionRole);
}

// The worker answers with an empty text for no role.
std::optional<std::string> role_or_none(const std::optional<std::string>& text)
{
    // Absent and empty both become none, so callers test one thing before showing a role or
    // offering keys for it.
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// One displayable line for lists and notices: `Reviewer\r\nChecks code` becomes `Reviewer`. The
// text is sanitized before it is cut, so that the 60 columns are measured on what is really drawn.
std::string role_name(std::string_view role)
{
    std::string_view first = role.substr(0, role.find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    std::string safe;
    text::push_sanitized_text(first, safe);
    std::string name;
    render::push_text_ellipsized(name, safe, ROLE_NAME_COLUMNS);
    return name;
}

std::string roles_window_body(const app::AppState& state)
{
    const app::RoleRecord& role = state.role_state;
    const std::optional<std::string> now = role_or_none(role.role_text);
    std::string body = now ? std::string(state::translate_ui_text("now:")) + "\n" + *now
                           : std::string(state::translate_ui_text("now: ")) + std::string(state::translate_ui_text("none"));
    // Shown even when the staged role is none, because a waiting clear is a change the person
    // should see next to the role still in effect.
    if (role.drafts_pending > 0) {
        const std::optional<std::string> next = role_or_none(role.draft_request);
        body += "\n\n";
        body += next ? std::string(state::translate_ui_text("next turn:")) + "\n" + *next
                     : std::string(state::translate_ui_text("next turn: ")) +
                           std::string(state::translate_ui_text("none"));
    }
    if (role.draft_job) {
        body += "\n\n";
        body += state::translate_ui_text("draft: ");
        // The running job is tested first: a retry counts as being drafted whatever came before
        // it. After that a failure outranks a finished draft.
        body += state::translate_ui_text(role.draft_job->worker_held ? "being drafted"
                                         : role.draft_job->error      ? "failed"
                                                                      : "ready for review");
    }
    return body;
}

// Offers keys by the state they need; roles_window_key makes its own checks, so a change here
// belongs there too.
std::string roles_window_keys_line(const app::AppState& state)
{
    const app::RoleRecord& role = state.role_state;
    std::string line(state::translate_ui_text("p templates"));
    if (role_or_none(role_shown(state)))
        line += state::translate_ui_text(" \xC2\xB7 e edit \xC2\xB7 c clear");
    // The line offers b with nothing staged and a real text to return to. While a change is staged
    // the key still works, and role_switch_back then goes back to the role from before the
    // staging.
    if (role.drafts_pending == 0 && role_or_none(role.previous_role_text))
        line += state::translate_ui_text(" \xC2\xB7 b back");
    if (role.draft_job)
        line += state::translate_ui_text(" \xC2\xB7 r draft");
    line += state::translate_ui_text(" \xC2\xB7 Esc close");
    return line;
}

// The first word and the rest after its one white-space character; the rest of the bare word is
// empty.
std::pair<std::string_view, std::string_view> role_first_word(std::string_view argument)
{
    // `-- be brief` gives `--` and `be brief`. Further white space after the first separator stays
    // in the rest, which lets `/role -- TEXT` keep its text as typed.
    for (size_t pos = 0; pos < argument.size();) {
        const text::Utf8Step step = text::utf8_decode_at(argument, pos);
        if (text::is_unicode_white_space(step.code_point))
            return {argument.substr(0, pos), argument.substr(pos + step.length)};
        // A step of length zero still moves one byte, so the loop ends on malformed text.
        pos += step.length == 0 ? 1 : step.length;
    }
    return {argument, {}};
}

// Theme roles of the list's lines: body, selected row, notes.
constexpr uint8_t CHOICE_PLAIN = 0;
constexpr uint8_t CHOICE_SELECTED = 3;
constexpr uint8_t CHOICE_DIM = 6;
// Recent roles shown above the templates outside history mode and without a filter.
constexpr size_t CHOICE_RECENT_ABOVE = 5;
// Characters the filter holds at most.
constexpr size_t CHOICE_FILTER_MAX = 120;

// The same sheet kind serves the templates and the recent roles; list.history tells the two apart.
bool choices_window_open(const app::AppState& state)
{
    return state.sheet_view.open && state.sheet_view.kind == static_cast<uint8_t>(app::SheetKind::RoleTemplateRecent);
}

// Both halves are needed: the stored view can outlast its sheet when another window takes the
// screen. Callers rely on a true result before they dereference template_view.
bool template_view_open(const app::AppState& state)
{
    return state.role_windows->template_view && state.sheet_view.open &&
           state.sheet_view.kind == static_cast<uint8_t>(app::SheetKind::RoleTemplate);
}

bool russian_ui()
{
    // Whether the UI translates at all stands for Russian here, and so picks which language of a
    // template is shown first.
    return state::lang_translates_now();
}

// The built-in templates in their order, in the UI language.
std::vector<app::RoleChoice> builtin_choices()
{
    // The presets must be loaded before role_presets is walked below.
    agent::role_presets_ensure_loaded();
    std::vector<app::RoleChoice> rows;
    const bool ru = russian_ui();
    for (const agent::RolePreset& preset : agent::role_presets()) {
        // The text in the UI language comes first and the other language goes into `other`, so the
        // filter and the search for the role in effect can match both.
        app::RoleChoice row{preset.slug, "built-in", agent::role_preset_text(preset, ru ? agent::RoleLanguage::Russian : agent::RoleLanguage::English),
                            agent::role_preset_text(preset, ru ? agent::RoleLanguage::English : agent::RoleLanguage::Russian), false};
        rows.push_back(std::move(row));
    }
    return rows;
}

// Falls back to English when the row has no Russian text; `other` is then empty, and the functions
// that compare rows skip it.
app::RoleChoice choice_of(session::RoleListText&& row, bool recent)
{
    // Decided before the moves below, which take the texts out of the row.
    const bool ru = russian_ui() && !row.russian.empty();
    std::string text = ru ? std::move(row.russian) : std::move(row.english);
    std::string other = ru ? std::move(row.english) : std::move(row.russian);
    return {std::move(row.name), std::move(row.tag), std::move(text), std::move(other), recent};
}

// Every line break ("\r\n", "\r", "\n") made a line feed.
std::string role_line_feeds(std::string_view text)
{
    // `a\r\nb\rc` becomes `a\nb\nc`. Staged, compared and pasted texts go through here so that one
    // kind of line break is left.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // The line feed of a `\r\n` pair is skipped, since the carriage return has already
            // given one.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Line breaks made line feeds and the ends trimmed, for comparing a row with the role in effect.
std::string role_compared(std::string_view text)
{
    return std::string(text::trim_unicode_white_space(role_line_feeds(text)));
}

// The template row (index into rows) whose text is the role in effect, in either language.
std::optional<size_t> choice_in_effect(const app::AppState& state)
{
    // The result is an index into `rows` and not into `visible`; choices_show looks up its place
    // on screen. Recent roles are passed over, so that a template is found even when the same text
    // is also in the recent ones.
    const std::optional<std::string> role = role_or_none(state.role_state.role_text);
    if (!role)
        return std::nullopt;
    const std::string wanted = role_compared(*role);
    const std::vector<app::RoleChoice>& rows = state.role_windows->choices.rows;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].recent && (role_compared(rows[i].text) == wanted ||
                                (!rows[i].other.empty() && role_compared(rows[i].other) == wanted)))
            return i;
    return std::nullopt;
}

// A row without a name is shown as a recent role. The name is sanitized because names can come
// from files.
std::string choice_shown_name(const app::RoleChoice& row)
{
    std::string name;
    text::push_sanitized_text(row.name.empty() ? std::string(state::translate_ui_text("recent role")) : row.name, name);
    return name;
}

// The first line of a role, or "none".
std::string role_first_line_or_none(const std::optional<std::string>& role)
{
    // Unlike role_name this does not cut to a width, since the summary line stands alone in its
    // entry.
    if (!role)
        return std::string(state::translate_ui_text("none"));
    std::string_view first = std::string_view(*role).substr(0, role->find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    std::string safe;
    text::push_sanitized_text(first, safe);
    return safe;
}

// The index among the template rows, for the digit keys.
std::optional<size_t> choice_template_number(const app::RoleChoiceList& list, size_t row)
{
    // Counts from zero over the rows that are not recent: with two recent roles followed by
    // templates A and B, row 3 gives 1, which choices_render draws as the digit 2. A recent row
    // gives none. choice_digit_row is the way back, so the two must count alike.
    size_t number = 0;
    for (size_t i = 0; i < list.rows.size(); ++i) {
        if (list.rows[i].recent)
            continue;
        if (i == row)
            return number;
        ++number;
    }
    return std::nullopt;
}

// Draws the whole sheet anew from the list. It trusts `visible`, so after a change of rows or
// filter role_choice_rows_rebuild has to run first; the selection may be out of range, as it is
// clamped here.
void choices_render(app::AppState& state)
{
    app::RoleChoiceList& list = state.role_windows->choices;
    app::SheetState& sheet = state.sheet_view;
    // Read before sheet_open takes the sheet over. A caller that wants the list to start at its
    // top sets `open` to false first, which makes this false and leaves the scroll position alone.
    const bool keep = choices_window_open(state);
    const uint64_t first = sheet.first_row;
    // A filter or a new set of rows can leave the selection past the end: 9 with four visible rows
    // becomes 3.
    if (!list.visible.empty() && list.selected >= list.visible.size())
        list.selected = list.visible.size() - 1;
    const std::string title(state::translate_ui_text(list.history ? "recent roles" : "role templates"));
    transcript::sheet_open(sheet, app::SheetKind::RoleTemplateRecent, title, "");
    if (!list.visible.empty())
        sheet.position = std::to_string(list.selected + 1) + "/" + std::to_string(list.visible.size());
    sheet.entries.clear();
    // Counts the lines drawn before the first role, at most the filter and the loading line.
    // role_list_press works the same number out again, so a new line up here needs a change there.
    size_t above = 0;
    if (list.filter_focus || !list.filter.empty()) {
        std::string search = "/ ";
        text::push_sanitized_text(list.filter, search);
        // The bar marks the typing place. It stands at the end because the filter is edited at its
        // end and has no cursor of its own.
        if (list.filter_focus)
            search += "\xE2\x96\x8F";
        // The filter being typed stands out; one kept while the list is walked recedes.
        sheet.entries.push_back({std::move(search), list.filter_focus ? CHOICE_SELECTED : CHOICE_DIM});
        ++above;
    }
    if (list.loading) {
        sheet.entries.push_back(
            {std::string(state::translate_ui_text(
                 "Loading custom role files (.quarnel/roles/, ~/.config/quarnel/roles/)\xE2\x80\xA6")),
             CHOICE_DIM});
        ++above;
    }
    // The names, the tags and the first lines stand in columns as wide as their widest entry; a
    // window too narrow for all three drops the tags, then the first lines.
    struct ChoiceCells {
        std::string name;
        std::string tag;
        std::string description;
    };
    std::vector<ChoiceCells> cells;
    cells.reserve(list.visible.size());
    uint64_t name_width = 0;
    uint64_t tag_width = 0;
    uint64_t description_width = 0;
    for (const size_t at : list.visible) {
        const app::RoleChoice& row = list.rows[at];
        // The tag is translated for drawing alone; the row keeps the English word, which other
        // code compares with `built-in`.
        ChoiceCells cell{choice_shown_name(row), "[" + std::string(state::translate_ui_text(row.tag)) + "]",
                         role_name(agent::first_nonempty_line(row.text))};
        name_width = std::max(name_width, console::styled_text_width(cell.name));
        tag_width = std::max(tag_width, console::styled_text_width(cell.tag));
        description_width = std::max(description_width, console::styled_text_width(cell.description));
        cells.push_back(std::move(cell));
    }
    // Ten columns are held back, six of them for the pointer, the digit and the mark in front of
    // the name. At 80 columns 70 remain; at 10 or fewer the result is 0, where a plain subtraction
    // would wrap around.
    const uint64_t room = state.term_cols > 10 ? state.term_cols - 10u : 0u;
    // The 4 is two gaps of two columns. With 70 columns of room, widths of 20, 10 and 36 just fit;
    // a name one column wider drops the tags.
    if (name_width + tag_width + description_width + 4 > room)
        tag_width = 0;
    // Tested without the tags: 21 and 36 with one gap make 59, so the first lines stay in 70
    // columns. If they do not fit either, the name gets the room that is left and is cut to it.
    if (name_width + description_width + 2 > room) {
        description_width = 0;
        name_width = std::min(name_width, room);
    }
    const std::optional<std::string> in_force = role_or_none(state.role_state.role_text);
    for (size_t i = 0; i < list.visible.size(); ++i) {
        const size_t at = list.visible[i];
        const app::RoleChoice& row = list.rows[at];
        std::string line = i == list.selected ? "\xE2\x80\xBA " : "  ";
        const std::optional<size_t> number = choice_template_number(list, at);
        // The first ten templates carry the key that opens them: number 0 is drawn as 1, number 8
        // as 9 and number 9 as 0. Later templates and recent roles get blanks of the same width,
        // which keeps the names in line.
        line += number && *number < 10 ? std::to_string((*number + 1) % 10) + " " : "  ";
        // The mark needs the exact text shown in the row, whereas choice_in_effect also accepts
        // the other language and different line breaks.
        line += in_force && *in_force == row.text ? "\xE2\x97\x8F " : "  ";
        // The return value is the columns used, and the padding is reckoned from it: a name of 9
        // columns in a column of 12 gets 5 spaces, 3 to fill up and 2 as the gap.
        const uint64_t name_used = render::push_text_ellipsized(line, cells[i].name, name_width);
        if (tag_width != 0 || description_width != 0)
            line.append(name_width + 2 - name_used, ' ');
        if (tag_width != 0) {
            line += cells[i].tag;
            line.append(tag_width + 2 - console::styled_text_width(cells[i].tag), ' ');
        }
        if (description_width != 0)
            render::push_text_ellipsized(line, cells[i].description, description_width);
        while (line.ends_with(' '))
            line.pop_back();
        sheet.entries.push_back({std::move(line), i == list.selected ? CHOICE_SELECTED : CHOICE_PLAIN});
    }
    // Not said while the worker is still loading, as roles may yet arrive. The line is not a role:
    // show_selected is off then, and role_list_press finds no visible row for it.
    if (list.visible.empty() && !list.loading)
        sheet.entries.push_back({std::string(state::translate_ui_text(
                                     !list.filter.empty() ? "no matching roles"
                                     : list.history       ? "no recent roles yet"
                                                          : "no role templates")),
                                 CHOICE_DIM});
    sheet.hint = state::translate_ui_text(
        list.filter_focus ? "type to filter \xC2\xB7 \xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter preview \xC2\xB7 Esc clear"
                          : "\xE2\x86\x91\xE2\x86\x93 choose \xC2\xB7 Enter preview \xC2\xB7 1-9,0 quick \xC2\xB7 / find "
                            "\xC2\xB7 Esc close");
    sheet.key_line = transcript::sheet_footer_text(sheet);
    sheet.show_selected = !list.visible.empty();
    // Entries include the lines above the roles: with the filter and the loading line drawn, the
    // fourth role (index 3) is entry 5.
    sheet.selected_entry = list.selected + above;
    if (keep)
        sheet.first_row = first;
}

// The summary line above a previewed or edited text: the role now and the staged one.
std::string role_summary(const app::AppState& state)
{
    // Unlike role_shown this names both roles when a change waits, so the person sees what the
    // text below would replace.
    const app::RoleRecord& role = state.role_state;
    std::string line = std::string(state::translate_ui_text("now: ")) + role_first_line_or_none(role_or_none(role.role_text));
    if (role.drafts_pending > 0)
        line += std::string(state::translate_ui_text(" \xC2\xB7 next turn: ")) +
                role_first_line_or_none(role_or_none(role.draft_request));
    return line;
}

// Makes one entry more than there are line feeds: `a\n\nb` gives three, the middle one empty, and
// an empty text gives one. The caret's entry number is reckoned from this, so empty lines must not
// be skipped.
void push_role_lines(app::SheetState& sheet, std::string_view text)
{
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        std::string line;
        text::push_sanitized_text(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
                                  line);
        sheet.entries.push_back({std::move(line), CHOICE_PLAIN});
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

// The preview, or the editor, of the text the window holds.
void template_view_render(app::AppState& state)
{
    // template_view must hold a value here; the functions that open a view store it before they
    // draw.
    app::RoleTemplateView& view = *state.role_windows->template_view;
    app::SheetState& sheet = state.sheet_view;
    const bool keep = template_view_open(state);
    const uint64_t first = sheet.first_row;
    std::string name;
    // An empty tag means the text came from no list, as template_edit_free leaves it.
    if (view.tag.empty())
        name = state::translate_ui_text("your text");
    else
        text::push_sanitized_text(view.name.empty() ? std::string(state::translate_ui_text("recent role")) : view.name,
                                  name);
    std::string title = name;
    if (view.editing)
        title += std::string(" \xC2\xB7 ") + std::string(state::translate_ui_text("edit role"));
    else if (!view.tag.empty())
        title += " \xC2\xB7 [" + std::string(state::translate_ui_text(view.tag)) + "]";
    transcript::sheet_open(sheet, app::SheetKind::RoleTemplate, title, "");
    sheet.entries.clear();
    sheet.entries.push_back({role_summary(state), CHOICE_DIM});
    sheet.entries.push_back({"", CHOICE_PLAIN});
    if (view.editing) {
        std::string shown = view.editor.text;
        const size_t cursor = std::min(view.editor.cursor, shown.size());
        // The caret goes into a copy, so it does not become part of the role. It is placed at a
        // byte offset held within the text by the line above.
        shown.insert(cursor, "\xE2\x96\x8F");
        push_role_lines(sheet, shown);
        sheet.show_selected = true;
        // The 2 stands for the summary and the blank line; the line feeds before the caret give
        // the rest. A caret on the third line of the text selects entry 4, which keeps it in view.
        sheet.selected_entry = 2 + size_t(std::count(shown.begin(), shown.begin() + long(cursor), '\n'));
        sheet.hint = state::translate_ui_text("Ctrl+S done \xC2\xB7 Enter newline \xC2\xB7 Esc cancel edit");
    } else {
        push_role_lines(sheet, view.text);
        sheet.hint = state::translate_ui_text("a assign \xC2\xB7 e edit \xC2\xB7 \xE2\x86\x91\xE2\x86\x93 scroll \xC2\xB7 Esc back");
    }
    sheet.key_line = transcript::sheet_footer_text(sheet);
    // A redrawn preview stays where it was scrolled. In the editor the selected entry follows the
    // caret instead.
    if (keep && !view.editing)
        sheet.first_row = first;
}

// `row` is an index into `rows` and not a place in the filtered list. The choice is copied into
// the view, so the preview survives when role_choices_loaded replaces the rows.
KeyOutcome template_view_open_row(app::AppState& state, size_t row)
{
    const app::RoleChoiceList& list = state.role_windows->choices;
    if (row >= list.rows.size())
        return outcome(OUTCOME_REDRAW);
    const app::RoleChoice& choice = list.rows[row];
    app::RoleTemplateView view;
    view.name = choice.name;
    view.tag = choice.tag;
    view.text = choice.text;
    // Kept so that Esc can select this row again in template_view_back.
    view.row = row;
    state.role_windows->template_view = std::move(view);
    // Marks the sheet as closed so that template_view_render does not take over the scroll
    // position of an earlier preview.
    state.sheet_view.open = false;
    template_view_render(state);
    return outcome(OUTCOME_REDRAW);
}

// The person's own text in the editor (e in the session role window).
KeyOutcome template_edit_free(app::AppState& state, std::string text)
{
    app::RoleTemplateView view;
    // The text is kept twice: the editor changes its own copy, and Esc in the editor falls back to
    // this one. With no row stored, leaving the preview closes the window instead of going to a
    // list.
    view.text = text;
    view.editing = true;
    line_editor_replace_text(view.editor, text);
    state.role_windows->template_view = std::move(view);
    state.sheet_view.open = false;
    template_view_render(state);
    return outcome(OUTCOME_REDRAW);
}

// Back to the list with the previewed row selected; a text that came from no list closes.
void template_view_back(app::AppState& state)
{
    // Taken before the reset below, which destroys the view that holds it.
    const std::optional<size_t> row = state.role_windows->template_view ? state.role_windows->template_view->row : std::nullopt;
    state.role_windows->template_view.reset();
    state.sheet_view.open = false;
    if (!row)
        return;
    app::RoleChoiceList& list = state.role_windows->choices;
    // The focus leaves the filter but its text stays, so the person comes back to the same
    // narrowed list. Letters and digits then act as list keys again.
    list.filter_focus = false;
    role_choice_rows_rebuild(list);
    const auto at = std::find(list.visible.begin(), list.visible.end(), *row);
    // When the filter hides the row, the selection stays as it was and choices_render holds it
    // within the list.
    if (at != list.visible.end())
        list.selected = size_t(at - list.visible.begin());
    choices_render(state);
}

// Whether a code point may not stand in a role text: controls other than the line breaks and the
// invisible format characters that can hide or reorder what a person reads.
bool role_char_refused(char32_t cp)
{
    if (cp == '\n' || cp == '\r')
        return false;
    // Tab is below 0x20 and so is refused as well. The joiners U+200C and U+200D are not in the
    // list and pass, because some scripts and joined emoji depend on them.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
           (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF;
}

// Validity is checked first because the loop moves by the decoded length with no minimum of its
// own.
bool role_chars_refused(std::string_view text)
{
    if (!text::utf8_is_valid(text))
        return true;
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        if (role_char_refused(step.code_point))
            return true;
        at += step.length;
    }
    return false;
}

// Keys of the role editor. Saving and Esc both lead back to the preview, where the text still has
// to be assigned with a; nothing is staged from here.
KeyOutcome template_editor_key(app::AppState& state, const console::KeyEvent& key)
{
    app::RoleTemplateView& view = *state.role_windows->template_view;
    // Ctrl+C keeps its meaning everywhere.
    if (key.is_ctrl(U'c'))
        return outcome(OUTCOME_NOT_HANDLED);
    // Must be tested before the general Enter branch below, which would put in a line break
    // instead of saving.
    const bool ctrl_enter = key.code.tag() == console::KeyTag::Enter && (key.mods & console::MOD_CTRL) != 0;
    if (ctrl_enter || key.is_ctrl(U's')) {
        // Checked on a copy: after a refusal the editor still holds what the person wrote and can
        // be corrected.
        std::string text = role_line_feeds(view.editor.text);
        if (role_chars_refused(text)) {
            app::app_push_error_notice(state, ROLE_CONTROLS_REFUSED);
            return outcome(OUTCOME_REDRAW);
        }
        if (text::trim_unicode_white_space(text).empty()) {
            app::app_push_error_notice(state, ROLE_EMPTY_REFUSED);
            return outcome(OUTCOME_REDRAW);
        }
        view.text = std::move(text);
        view.editing = false;
        template_view_render(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(console::KeyTag::Esc)) {
        // view.text is untouched, so the preview shows the text from before the edit. The editor's
        // content is not used again, as e starts with a fresh one.
        view.editing = false;
        template_view_render(state);
        return outcome(OUTCOME_REDRAW);
    }
    // Enter with modifiers other than Ctrl also ends here. The line break is sent as a paste, so
    // the editor inserts it as text and does not treat it as a key.
    if (key.code.tag() == console::KeyTag::Enter) {
        console::InputEvent event;
        event.kind = console::InputKind::Paste;
        event.text = "\n";
        line_editor_handle_input(view.editor, event);
    } else if (key.code.tag() == console::KeyTag::Char && key.mods == console::MOD_NONE &&
               role_char_refused(key.code.ch())) {
        // Stopped while typing, so that saving is not refused later for a character the person
        // cannot see.
        return outcome(OUTCOME_NOTHING);
    } else {
        line_editor_handle_key(view.editor, key);
    }
    template_view_render(state);
    return outcome(OUTCOME_REDRAW);
}

// The keys that scroll a text viewer: Up, Down, Home, End, PageUp, PageDown without modifiers,
// and the wheel.
bool role_scroll_key(const console::KeyEvent& key)
{
    // The wheel counts whatever modifiers are held; the six keys count without them, so that
    // combinations such as Shift+Up are left to others.
    switch (key.code.tag()) {
    case console::KeyTag::ScrollUp:
    case console::KeyTag::ScrollDown: return true;
    case console::KeyTag::Up:
    case console::KeyTag::Down:
    case console::KeyTag::Home:
    case console::KeyTag::End:
    case console::KeyTag::PageUp:
    case console::KeyTag::PageDown: return key.mods == console::MOD_NONE;
    default: return false;
    }
}

// Keys of the preview. Not handled means that the sheet's own code deals with the key, as for
// scrolling; nothing means that the key is swallowed here.
KeyOutcome template_preview_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SheetState& sheet = state.sheet_view;
    // While the sheet's search is being typed, letters belong to it: an a in a search word must
    // not assign the role.
    if (sheet.find_typing)
        return outcome(OUTCOME_NOT_HANDLED);
    if (key.is_plain(console::KeyTag::Esc)) {
        template_view_back(state);
        return outcome(OUTCOME_REDRAW);
    }
    // The overlay scrolls and Ctrl+C keeps its meaning; every other key but a and e does nothing,
    // so that a stray Enter or letter neither closes the preview nor types into the prompt.
    if (key.is_ctrl(U'c') || role_scroll_key(key))
        return outcome(OUTCOME_NOT_HANDLED);
    if (key.mods != console::MOD_NONE || key.code.tag() != console::KeyTag::Char)
        return outcome(OUTCOME_NOTHING);
    app::RoleTemplateView& view = *state.role_windows->template_view;
    if (key.code.ch() == U'a') {
        // Only a text the person has seen drawn is assigned.
        if (sheet.view_width == 0 || sheet.height < 5)
            return outcome(OUTCOME_NOTHING);
        // The text is moved out before the reset destroys the view; the reference `view` is dead
        // from the next line on.
        std::string text = std::move(view.text);
        state.role_windows->template_view.reset();
        sheet.open = false;
        return role_stage(state, std::move(text));
    }
    if (key.code.ch() == U'e') {
        view.editing = true;
        // A new editor, so that neither the text nor the cursor of an abandoned edit returns.
        view.editor = app::LineEditor{};
        line_editor_replace_text(view.editor, view.text);
        template_view_render(state);
        return outcome(OUTCOME_REDRAW);
    }
    return outcome(OUTCOME_NOTHING);
}

// The row the digit stands for (1 to 9 the first nine templates, 0 the tenth); none when there is
// no such template.
std::optional<size_t> choice_digit_row(const app::RoleChoiceList& list, char32_t digit)
{
    // Expects a digit from 0 to 9, which choices_key has checked: 1 becomes 0, 9 becomes 8 and 0
    // becomes 9.
    const size_t wanted = digit == U'0' ? 9 : size_t(digit - U'1');
    size_t number = 0;
    for (size_t i = 0; i < list.rows.size(); ++i) {
        // In history mode no row qualifies, so the digits do nothing there.
        if (list.rows[i].recent || list.history)
            continue;
        if (number++ == wanted)
            return i;
    }
    return std::nullopt;
}

// Where a moving key takes the selection of a list of `count` rows: Up and Down by one, Home and
// End to the ends, PageUp and PageDown by a page, the wheel by three rows, always within the rows;
// none for a key that does not move.
std::optional<size_t> choice_moved(size_t selected, size_t count, const console::KeyEvent& key, size_t page)
{
    if (!role_scroll_key(key))
        return std::nullopt;
    // An empty list has 0 as its last place, so the subtraction cannot wrap; the caller checks for
    // visible rows before it opens one.
    const size_t last = count > 0 ? count - 1 : 0;
    // Both helpers stop at the ends. From row 2 a page of 10 up gives 0; from row 5 of 7 a page of
    // 10 down gives 6.
    const auto up = [&](size_t rows) { return selected > rows ? selected - rows : 0; };
    const auto down = [&](size_t rows) { return std::min(selected + rows, last); };
    switch (key.code.tag()) {
    case console::KeyTag::Up: return up(1);
    case console::KeyTag::Down: return down(1);
    case console::KeyTag::Home: return 0;
    case console::KeyTag::End: return last;
    case console::KeyTag::PageUp: return up(page);
    case console::KeyTag::PageDown: return down(page);
    case console::KeyTag::ScrollUp: return up(3);
    // After the role_scroll_key test above, the wheel turned down is what is left for this branch.
    default: return down(3);
    }
}

// A changed filter puts the selection on the first row, which after the rebuild is the best match.
void choices_refilter(app::AppState& state)
{
    app::RoleChoiceList& list = state.role_windows->choices;
    role_choice_rows_rebuild(list);
    list.selected = 0;
    choices_render(state);
}

// The order of the tests decides who gets a key: opening the filter, Esc, typing into the filter,
// moving, and last the keys of the list. While the filter has the focus a digit is text for it and
// not a quick key.
KeyOutcome choices_key(app::AppState& state, const console::KeyEvent& key)
{
    app::RoleChoiceList& list = state.role_windows->choices;
    const console::KeyTag tag = key.code.tag();
    const bool ctrl_f = tag == console::KeyTag::Char && key.code.ch() == U'f' && key.mods == console::MOD_CTRL;
    // Ctrl+F works at any time, the slash just outside the filter, so that one typed into the
    // filter is searched for.
    if (ctrl_f || (!list.filter_focus && tag == console::KeyTag::Char && key.code.ch() == U'/' && key.mods == 0)) {
        list.filter_focus = true;
        choices_render(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(console::KeyTag::Esc)) {
        if (list.filter.empty())
            return outcome(OUTCOME_NOT_HANDLED); // the sheet closes
        // The first Esc empties the filter and a second one closes the sheet. The focus is not
        // changed here, so a person who was typing can go on.
        list.filter.clear();
        choices_refilter(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (list.filter_focus) {
        // Shift is let through for capital letters; with Ctrl or Alt the key goes on to the tests
        // below.
        if (tag == console::KeyTag::Char && (key.mods & ~console::MOD_SHIFT) == 0) {
            const char32_t c = key.code.ch();
            // The limit of 120 counts characters, so a filter in Cyrillic may be as long as one in
            // English although it takes more bytes.
            if (!role_char_refused(c) && c != '\n' && c != '\r' && text::utf8_char_count(list.filter) < CHOICE_FILTER_MAX) {
                text::utf8_push(list.filter, c);
                choices_refilter(state);
            }
            return outcome(OUTCOME_REDRAW);
        }
        if (key.is_plain(console::KeyTag::Backspace)) {
            // Takes away one whole character: `aé` is 3 bytes, offset 2 lies inside the é, and the
            // boundary found from there is 1, which leaves `a`.
            if (!list.filter.empty())
                list.filter.resize(text::utf8_floor_boundary(list.filter, list.filter.size() - 1));
            choices_refilter(state);
            return outcome(OUTCOME_REDRAW);
        }
    }
    // Reached with the filter focused too, so the arrows walk the matches while typing. The page
    // is at least one row, which covers a sheet whose body has no rows yet.
    if (const std::optional<size_t> moved = choice_moved(list.selected, list.visible.size(), key,
                                                         std::max<uint64_t>(state.sheet_view.body_rows, 1))) {
        list.selected = *moved;
        choices_render(state);
        return outcome(OUTCOME_REDRAW);
    }
    // Ctrl+C keeps its meaning; every other key stays in the list and does nothing.
    if (key.is_ctrl(U'c'))
        return outcome(OUTCOME_NOT_HANDLED);
    // Redraw and not unhandled, so that a stray combination does not reach the prompt behind the
    // list.
    if (key.mods != console::MOD_NONE)
        return outcome(OUTCOME_REDRAW);
    switch (tag) {
    case console::KeyTag::Enter:
        // With no match there is no row to open, and the index below would be out of range.
        if (list.selected >= list.visible.size())
            return outcome(OUTCOME_REDRAW);
        return template_view_open_row(state, list.visible[list.selected]);
    case console::KeyTag::Char: {
        const char32_t c = key.code.ch();
        if (c < U'0' || c > U'9')
            return outcome(OUTCOME_REDRAW);
        // The digit counts over the whole list and not over the filtered rows, just as
        // choices_render numbers them, so a filter does not renumber the templates.
        const std::optional<size_t> row = choice_digit_row(list, c);
        if (!row)
            return outcome(OUTCOME_REDRAW);
        const auto at = std::find(list.visible.begin(), list.visible.end(), *row);
        if (at == list.visible.end())
            return outcome(OUTCOME_REDRAW); // the filter hides it
        // The selection follows the digit, so the list marks the opened row on the way back.
        list.selected = size_t(at - list.visible.begin());
        return template_view_open_row(state, *row);
    }
    default:
        return outcome(OUTCOME_REDRAW);
    }
}

// The list with its rows filtered and the selection on the row of the role in effect.
void choices_show(app::AppState& state)
{
    app::RoleChoiceList& list = state.role_windows->choices;
    list.filter.clear();
    list.filter_focus = false;
    role_choice_rows_rebuild(list);
    list.selected = 0;
    // Recent roles start at the top of their list. Among the templates the wanted row has to be
    // looked up, because the recent ones stand before them: with three shown, the first template
    // is at place 3.
    if (!list.history) {
        // The template of the role in effect, else the first template.
        std::optional<size_t> row = choice_in_effect(state);
        for (size_t i = 0; !row && i < list.rows.size(); ++i)
            if (!list.rows[i].recent)
                row = i;
        const auto at = row ? std::find(list.visible.begin(), list.visible.end(), *row) : list.visible.end();
        if (at != list.visible.end())
            list.selected = size_t(at - list.visible.begin());
    }
    // Makes choices_render treat the list as newly opened, so it does not keep the scroll position
    // of the sheet before it.
    state.sheet_view.open = false;
    choices_render(state);
}

bool review_open(const app::AppState& state) { return app::sheet_shows(state.sheet_view, app::SheetKind::ReviewRole); }

void role_flash(app::AppState& state, std::string_view english)
{
    app::flash_for(state, std::string(state::translate_ui_text(english)), std::chrono::steady_clock::now());
}

// Another window, a question or a card holds the screen: the review waits or is only told of.
bool review_screen_taken(const app::AppState& state)
{
    // The review's own window does not count as taken, so a request while it is open draws it
    // again.
    return (state.sheet_view.open && !review_open(state)) || state.inquiry || state.pending_permission ||
           state.bottom_view != app::BOTTOM_VIEW_NONE || state.palette->open || state.accounts_window.open ||
           !state.rewind_picker.rows.empty();
}

// The draft (its job cancelled) and its review window gone.
void draft_end(app::AppState& state)
{
    // The job is dropped before the sheet goes, and a sheet of another kind is left open.
    app::role_draft_drop(state.role_state);
    app::sheet_close_if(state.sheet_view, app::SheetKind::ReviewRole);
}

// Follows the order in which role_review_key decides: clarification first, then a running job,
// then the finished draft.
std::string review_keys_line(const app::RoleDraftJob& draft)
{
    if (draft.clarify)
        return std::string(state::translate_ui_text("Enter send \xC2\xB7 Shift+Enter newline \xC2\xB7 Esc back"));
    if (draft.worker_held)
        return std::string(state::translate_ui_text("o use original \xC2\xB7 Esc discard"));
    std::string line;
    // Error and proposal are tested apart, so the line can offer a retry and an accept at the same
    // time.
    if (draft.error)
        line += state::translate_ui_text("r retry \xC2\xB7 ");
    if (draft.proposal)
        line += state::translate_ui_text("a accept \xC2\xB7 c clarify \xC2\xB7 ");
    line += state::translate_ui_text("o use original \xC2\xB7 Esc discard");
    return line;
}

KeyOutcome review_clarify_key(app::AppState& state, app::RoleDraftJob& draft, const console::KeyEvent& key)
{
    app::LineEditor& editor = *draft.clarify;
    if (key.is_ctrl(U'c'))
        return outcome(OUTCOME_NOT_HANDLED);
    if (key.is_plain(console::KeyTag::Esc)) {
        // Esc gives up the clarification alone; the draft and its proposal are still there to
        // review.
        draft.clarify.reset();
        role_review_window(state);
        return outcome(OUTCOME_REDRAW);
    }
    // Plain Enter sends here, the opposite of the role editor, where it makes a new line. With a
    // modifier it falls to the branch below and inserts one.
    if (key.code.tag() == console::KeyTag::Enter && key.mods == console::MOD_NONE) {
        if (text::trim_unicode_white_space(editor.text).empty())
            return outcome(OUTCOME_REDRAW);
        // Copied before the reset, because `editor` refers into the object the reset destroys.
        // With the clarification closed, role_draft_start draws the window as drafting and not as
        // an input.
        draft.clarification = editor.text;
        draft.clarify.reset();
        return role_draft_start(state);
    }
    if (key.code.tag() == console::KeyTag::Enter) {
        console::InputEvent event;
        event.kind = console::InputKind::Paste;
        event.text = "\n";
        line_editor_handle_input(editor, event);
    } else if (key.code.tag() == console::KeyTag::Char && key.mods == console::MOD_NONE &&
               role_char_refused(key.code.ch())) {
        return outcome(OUTCOME_NOTHING);
    } else {
        line_editor_handle_key(editor, key);
    }
    role_review_window(state);
    return outcome(OUTCOME_REDRAW);
}


} // namespace

// None means that the line is not this command, and an empty result that nothing follows it.
// Otherwise one character is dropped, whatever its length in bytes, so ` reviewer` gives
// `reviewer`; trimming further is left to the caller.
std::optional<std::string_view> role_command_argument(std::string_view line)
{
    const std::optional<std::string_view> rest = role_command_rest(line);
    if (!rest || rest->empty())
        return rest;
    return rest->substr(text::utf8_decode_at(*rest, 0).length);
}

// Invalid UTF-8 is refused along with characters unfit for a terminal; the line feed is let
// through because a role may have several lines.
bool role_text_plain(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (!step.valid || (step.code_point != '\n' && text::code_point_is_terminal_unsafe(step.code_point)))
            return false;
        // Reached for valid steps alone, as an invalid one has returned above.
        pos += step.length;
    }
    return true;
}

// None tells the dispatcher that the line is for someone else. The options are compared before
// free text, and most of them must stand alone: an option with unexpected words after it falls
// through to the usage line.
std::optional<KeyOutcome> role_command_run(app::AppState& state, std::string_view line)
{
    const std::optional<std::string_view> argument = role_command_argument(line);
    if (!argument)
        return std::nullopt;
    // Checked on the whole argument before it is split, so none of the branches below can stage or
    // draft such a text.
    if (!role_text_plain(*argument))
        return slash_reply(state, ROLE_CHARS_REFUSED);
    const std::string_view trimmed = text::trim_unicode_white_space(*argument);
    if (trimmed.empty()) {
        // The window answers by itself: no line in the transcript.
        state.slash->command_echo.reset();
        roles_window_show(state);
        return outcome(OUTCOME_REDRAW);
    }
    const auto [word, rest] = role_first_word(trimmed);
    const std::string_view bare = text::trim_unicode_white_space(rest);
    // A dash on its own switches back. With words after it the line passes the option tests and
    // ends as a draft.
    if (word == "-" && bare.empty())
        return role_switch_back(state);
    // Stages the text directly, without a draft by the model: `/role -- Act as a reviewer` stages
    // `Act as a reviewer`. The untrimmed rest is used, so extra spaces at its start remain.
    if (word == "--" && !bare.empty())
        return role_stage(state, std::string(rest));
    if (word == "--prev" && bare.empty())
        return role_switch_back(state);
    if (word == "--clear" && bare.empty())
        return role_stage(state, std::nullopt);
    if (word == "--preset") {
        if (bare.empty()) {
            app::app_push_notice_plain(state, state::translate_ui_text(ROLE_SLUG_MISSING));
            return outcome(OUTCOME_REDRAW);
        }
        if (!agent::role_slug_is_valid(bare)) {
            app::app_push_notice_plain(state, state::translate_ui_text(ROLE_SLUG_INVALID));
            return outcome(OUTCOME_REDRAW);
        }
        // The list opens (and loads the role files); a built-in is shown at once, any other
        // name once the role files are known.
        state.slash->command_echo.reset();
        // The outcome carries the request for the role files to the worker and must be returned
        // even when a preview is drawn over the list straight away.
        KeyOutcome opened = role_choices_open(state, false);
        agent::role_presets_ensure_loaded();
        if (agent::role_preset_by_slug(bare)) {
            const std::vector<app::RoleChoice>& rows = state.role_windows->choices.rows;
            for (size_t i = 0; i < rows.size(); ++i)
                if (!rows[i].recent && rows[i].tag == "built-in" && rows[i].name == bare) {
                    template_view_open_row(state, i);
                    break;
                }
        } else {
            // Picked up in role_choices_loaded when the files are there. It has to be set after
            // role_choices_open, which clears it.
            state.role_windows->choices.pending_slug = std::string(bare);
        }
        return opened;
    }
    if ((word == "--presets" || word == "--history") && bare.empty()) {
        state.slash->command_echo.reset();
        return role_choices_open(state, word == "--history");
    }
    if (word == "--review" && bare.empty()) {
        state.slash->command_echo.reset();
        return role_review_request(state);
    }
    // Catches mistyped options: `--cler` gets the usage line and is not sent to the model as a
    // role description.
    if (word.starts_with("--"))
        return slash_reply(state, ROLE_USAGE);
    // `/role TEXT` and `/role - TEXT`: the model drafts duties for review.
    return role_draft_new(state, trimmed);
}

KeyOutcome role_draft_new(app::AppState& state, std::string_view description)
{
    // One draft at a time: the old one is dropped and its window closed before the new one is
    // stored.
    draft_end(state);
    app::RoleDraftJob draft;
    draft.from_text = std::string(description);
    // The label shown in the review: `model@account`, or the bare model when no account is set.
    draft.model_label = state.current_account.empty() ? state.current_model
                                                      : state.current_model + "@" + state.current_account;
    state.role_state.draft_job = std::move(draft);
    state.slash->command_echo.reset();
    return role_draft_start(state);
}

// Shared by the first draft, the retry and a sent clarification. It starts no work itself: it
// marks the draft as running, shows it, and asks for the job through the returned outcome.
KeyOutcome role_draft_start(app::AppState& state)
{
    app::RoleRecord& record = state.role_state;
    if (!record.draft_job)
        return outcome(OUTCOME_REDRAW);
    app::RoleDraftJob& draft = *record.draft_job;
    // The counter lives in the record and not in the draft, so a replaced draft cannot reuse a
    // number: after 4 the next job is 5, and an answer marked 4 belongs to nothing.
    draft.number = ++record.draft_generation;
    // An older job is not stopped: its answer no longer matches the number and is dropped.
    draft.cancel = std::make_shared<std::atomic<bool>>(false);
    draft.error.reset();
    // Set before the review is requested below, so that the window is drawn as drafting and offers
    // the keys that fit.
    draft.worker_held = true;
    (void)role_review_request(state);
    KeyOutcome out = outcome(OUTCOME_ROLE_STAGE);
    // The same outcome code serves three requests, told apart by what it carries: two numbers for
    // a draft, one number for loading the lists, and none for staging a role.
    out.numbers = {int64_t(draft.number), ROLE_EFFECT_DRAFT};
    return out;
}

KeyOutcome role_review_request(app::AppState& state)
{
    std::optional<app::RoleDraftJob>& draft = state.role_state.draft_job;
    if (!draft)
        return slash_reply(state, "No role draft to review.");
    // A permission card or a question comes first. The flag remembers that a review is owed, and
    // role_review_when_free shows it later; with neither pending this clears it.
    draft->held = state.pending_permission || state.inquiry;
    if (draft->held)
        return outcome(OUTCOME_REDRAW);
    if (review_screen_taken(state))
        role_flash(state, "Role draft: /role --review to inspect it.");
    else
        role_review_window(state);
    return outcome(OUTCOME_REDRAW);
}

// Draws the review from the draft's current state, so it is called again after each change to the
// draft or to the clarification being typed.
void role_review_window(app::AppState& state)
{
    const std::optional<app::RoleDraftJob>& held = state.role_state.draft_job;
    if (!held)
        return;
    const app::RoleDraftJob& draft = *held;
    app::SheetState& sheet = state.sheet_view;
    // Read before sheet_open, so that a redraw keeps the scroll position while a review opened
    // over another sheet does not inherit one.
    const bool keep = review_open(state);
    const uint64_t first = sheet.first_row;
    transcript::sheet_open(sheet, app::SheetKind::ReviewRole, transcript::sheet_kind_title(app::SheetKind::ReviewRole),
                           "");
    sheet.entries.clear();
    sheet.entries.push_back({role_summary(state), CHOICE_DIM});
    sheet.entries.push_back({"", CHOICE_PLAIN});
    std::string body = std::string(state::translate_ui_text("Draft for review \xC2\xB7 ")) + draft.model_label;
    if (draft.clarify) {
        body += state::translate_ui_text("\nWhat should change?\n\n");
        // Counted from the text and not written as a number, because a translation may break its
        // lines differently. The English heading has three line feeds, so a caret on the first
        // line of the input selects entry 2 + 3 + 0 = 5.
        const size_t lines_above = size_t(std::count(body.begin(), body.end(), '\n'));
        std::string shown = draft.clarify->text;
        const size_t cursor = std::min(draft.clarify->cursor, shown.size());
        shown.insert(cursor, "\xE2\x96\x8F");
        push_role_lines(sheet, body + shown);
        sheet.show_selected = true;
        sheet.selected_entry = 2 + lines_above + size_t(std::count(shown.begin(), shown.begin() + long(cursor), '\n'));
    } else {
        // While a job runs, an older failure is not shown. The proposal is tested apart from this,
        // so one from an earlier round stays readable while its replacement is drafted.
        if (draft.worker_held) {
            body += state::translate_ui_text("\nDrafting\xE2\x80\xA6 The current role stays in effect.");
        } else if (draft.error) {
            body += state::translate_ui_text("\nDraft failed: ");
            // The error is made displayable first. The view points into a temporary that lives to
            // the end of this statement, so it is appended at once.
            body += text::display_safe_text(*draft.error).view();
        }
        if (draft.proposal) {
            body += state::translate_ui_text("\n\nProposal:\n");
            body += *draft.proposal;
        }
        body += state::translate_ui_text("\n\nOriginal:\n");
        body += draft.from_text;
        push_role_lines(sheet, body);
    }
    sheet.hint = review_keys_line(draft);
    sheet.key_line = transcript::sheet_footer_text(sheet);
    // With the clarification open the sheet follows the caret through the selected entry, and an
    // old scroll position would work against that.
    if (keep && !draft.clarify)
        sheet.first_row = first;
}

// Completes what role_review_request put off. It does nothing while a card or question is still
// there, so it can be called repeatedly.
void role_review_when_free(app::AppState& state)
{
    std::optional<app::RoleDraftJob>& draft = state.role_state.draft_job;
    if (!draft || !draft->held || state.pending_permission || state.inquiry)
        return;
    // Cleared whether the window opens or not, so the person is told once.
    draft->held = false;
    // A review opening over a half-typed prompt would take the following keys, and an a or o among
    // them would stage a role. With text in the input a short message is shown instead.
    if (state.input.text.empty() && !review_screen_taken(state))
        role_review_window(state);
    else
        role_flash(state, "Role draft: /role --review to inspect it.");
}

KeyOutcome role_review_key(app::AppState& state, const console::KeyEvent& key)
{
    std::optional<app::RoleDraftJob>& held = state.role_state.draft_job;
    // Without an open review and a draft the key is left to others, and so it is while the sheet's
    // search is typed.
    if (!review_open(state) || !held || state.sheet_view.find_typing)
        return outcome(OUTCOME_NOT_HANDLED);
    app::RoleDraftJob& draft = *held;
    if (draft.clarify)
        return review_clarify_key(state, draft, key);
    if (key.is_plain(console::KeyTag::Esc)) {
        draft_end(state);
        role_flash(state, "Draft discarded. Role unchanged.");
        return outcome(OUTCOME_REDRAW);
    }
    // The overlay scrolls and Ctrl+C keeps its meaning; every other key but the review's letters
    // does nothing, so that it neither closes the review nor reaches the prompt.
    if (key.is_ctrl(U'c') || role_scroll_key(key))
        return outcome(OUTCOME_NOT_HANDLED);
    if (key.mods != console::MOD_NONE || key.code.tag() != console::KeyTag::Char)
        return outcome(OUTCOME_NOTHING);
    // Accept and clarify need a finished proposal; during a new round an old one may be on screen
    // but cannot be taken.
    const bool ready = !draft.worker_held && draft.proposal;
    switch (key.code.ch()) {
    case 'a': {
        if (!ready)
            return outcome(OUTCOME_REDRAW);
        // Moved out first, because role_stage drops the draft that `draft` refers to.
        std::string proposal = std::move(*draft.proposal);
        app::sheet_close_if(state.sheet_view, app::SheetKind::ReviewRole);
        return role_stage(state, std::move(proposal));
    }
    case 'c':
        if (!ready)
            return outcome(OUTCOME_REDRAW);
        // The presence of this editor is the mode: from now on role_review_key hands its keys to
        // review_clarify_key, and the window is drawn as an input.
        draft.clarify.emplace();
        draft.clarify->text.reserve(512);
        role_review_window(state);
        return outcome(OUTCOME_REDRAW);
    case 'o': {
        // Works while the job is still running or after it failed, since the person's own words
        // are there from the start. role_stage then drops the draft.
        std::string original = std::move(draft.from_text);
        app::sheet_close_if(state.sheet_view, app::SheetKind::ReviewRole);
        return role_stage(state, std::move(original));
    }
    case 'r':
        // Retry is for a failed job; a running one is not started twice.
        if (draft.worker_held || !draft.error)
            return outcome(OUTCOME_REDRAW);
        return role_draft_start(state);
    default:
        return outcome(OUTCOME_NOTHING);
    }
}

// True means that the paste is used up, even when it was refused or dropped, and must not go on to
// the prompt.
bool role_review_paste(app::AppState& state, std::string_view text)
{
    std::optional<app::RoleDraftJob>& held = state.role_state.draft_job;
    if (!review_open(state) || !held)
        return false;
    // Only the clarification takes text; while the draft is reviewed a paste is dropped.
    if (!held->clarify)
        return true;
    // The paste is refused as a whole and not stripped, so the person does not send a text that
    // was silently changed. A tab is enough to refuse it.
    if (role_chars_refused(text)) {
        role_flash(state, "Use plain text and line breaks for the clarification.");
        return true;
    }
    // The event only views its text: the converted text must outlive it.
    const std::string pasted = role_line_feeds(text);
    console::InputEvent event;
    event.kind = console::InputKind::Paste;
    event.text = pasted;
    line_editor_handle_input(*held->clarify, event);
    role_review_window(state);
    return true;
}

KeyOutcome role_choices_open(app::AppState& state, bool history)
{
    app::RoleChoiceList& list = state.role_windows->choices;
    // Makes the answers to earlier requests stale; role_choices_loaded compares this number before
    // it touches the list.
    ++list.generation;
    list.history = history;
    list.loading = true;
    list.pending_slug.reset();
    state.role_windows->template_view.reset();
    // The templates are there at once; the recent roles and role files follow from the worker.
    list.rows = history ? std::vector<app::RoleChoice>{} : builtin_choices();
    // Shown before the worker answers: the built-in templates can be used at once, and a history
    // list starts empty under its loading line.
    choices_show(state);
    KeyOutcome out = outcome(OUTCOME_ROLE_STAGE);
    out.numbers.push_back(int64_t(list.generation));
    return out;
}

// Puts the worker's answer into the list without disturbing what the person is doing: the editor
// is left alone, a preview stays open, and the selection stays on its row where that can be found.
void role_choices_loaded(app::AppState& state, session::AppEventRolePresetsLoaded&& loaded)
{
    app::RoleChoiceList& list = state.role_windows->choices;
    // The list was opened again since this was asked for, perhaps in the other mode; the newer
    // answer is still to come.
    if (loaded.generation != list.generation)
        return;
    list.loading = false;
    // The selected row is found again by its name, tag and section once the rows are replaced.
    std::optional<app::RoleChoice> was;
    // A full copy is taken, because the rows it comes from are replaced below.
    if (list.selected < list.visible.size())
        was = list.rows[list.visible[list.selected]];
    // The order matters to the digit keys: built-in templates come before role files, so loading
    // the files does not change the digits of the built-in ones.
    std::vector<app::RoleChoice> rows;
    for (session::RoleListText& row : loaded.recent)
        rows.push_back(choice_of(std::move(row), true));
    if (!list.history) {
        for (app::RoleChoice& row : builtin_choices())
            rows.push_back(std::move(row));
        for (session::RoleListText& row : loaded.files)
            rows.push_back(choice_of(std::move(row), false));
    }
    list.rows = std::move(rows);
    const bool editing = state.role_windows->template_view && state.role_windows->template_view->editing;
    const bool on_screen = choices_window_open(state) || template_view_open(state);
    // Off the screen or behind the editor nothing is drawn, but the visible rows are rebuilt all
    // the same: they are indexes and would otherwise point into the old rows.
    if (!on_screen || editing) {
        if (editing)
            list.pending_slug.reset();
        role_choice_rows_rebuild(list);
        return;
    }
    if (std::optional<std::string> slug = std::move(list.pending_slug)) {
        // Moving out of an optional leaves it holding an emptied value, so it must be reset or the
        // name would count as still waiting.
        list.pending_slug.reset();
        for (size_t i = 0; i < list.rows.size(); ++i)
            if (!list.rows[i].recent && list.rows[i].tag != "built-in" && list.rows[i].name == *slug) {
                template_view_open_row(state, i);
                return;
            }
        choices_show(state);
        app::app_push_notice_plain(
            state, state::translate_filled("Role template `{}` was not found; pick one from the list.", {*slug}));
        return;
    }
    role_choice_rows_rebuild(list);
    if (template_view_open(state)) {
        // The previewed row keeps its place in the new rows.
        app::RoleTemplateView& view = *state.role_windows->template_view;
        // The old index may now name another role or lie past the end. If no row matches, it stays
        // none and Esc closes the preview instead of going back to the list.
        view.row.reset();
        for (size_t i = 0; i < list.rows.size(); ++i)
            if (list.rows[i].name == view.name && list.rows[i].tag == view.tag && list.rows[i].text == view.text)
                view.row = i;
        return;
    }
    // If the row is gone, the number of the selection is kept and choices_render holds it within
    // the new list.
    if (was) {
        for (size_t i = 0; i < list.visible.size(); ++i) {
            const app::RoleChoice& row = list.rows[list.visible[i]];
            if (row.name == was->name && row.tag == was->tag && row.recent == was->recent) {
                list.selected = i;
                break;
            }
        }
    } else {
        list.selected = 0;
    }
    choices_render(state);
}

// Gives a rank: 0 best, then 1 and 2, none for no match. For the name `code-reviewer`, `code rev`
// gives 0 since both words are in the name and one starts it, `rev` gives 1, and a word found just
// in the body gives 2. Case is ignored and both languages are searched.
std::optional<uint8_t> role_row_match(const app::RoleChoice& row, std::string_view filter)
{
    const std::string name = text::unicode_lowercase(row.name);
    const std::string title = text::unicode_lowercase(agent::first_nonempty_line(row.text));
    const std::string other_title = text::unicode_lowercase(agent::first_nonempty_line(row.other));
    const std::string body = text::unicode_lowercase(row.text);
    const std::string other = text::unicode_lowercase(row.other);
    bool all_in_name = true;
    bool at_name_start = false;
    bool only_in_text = false;
    bool any = false;
    for (size_t pos = 0; pos < filter.size();) {
        const text::Utf8Step step = text::utf8_decode_at(filter, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            // At least one byte is taken so that the loop moves on even over malformed text; the
            // same holds for the end of a word below.
            pos += std::max<size_t>(step.length, 1);
            continue;
        }
        size_t end = pos;
        while (end < filter.size()) {
            const text::Utf8Step next = text::utf8_decode_at(filter, end);
            if (text::is_unicode_white_space(next.code_point))
                break;
            end += std::max<size_t>(next.length, 1);
        }
        const std::string word = text::unicode_lowercase(filter.substr(pos, end - pos));
        pos = end;
        any = true;
        const size_t in_name = name.empty() ? std::string::npos : name.find(word);
        if (in_name != std::string::npos) {
            // One word at the start of the name is enough, as long as the others are in the name
            // too.
            at_name_start = at_name_start || in_name == 0;
            continue;
        }
        all_in_name = false;
        // A match in a first line ranks better than one further down, and leaves only_in_text as
        // it is.
        if (title.find(word) != std::string::npos || (!other_title.empty() && other_title.find(word) != std::string::npos))
            continue;
        if (body.find(word) != std::string::npos || (!other.empty() && other.find(word) != std::string::npos)) {
            only_in_text = true;
            continue;
        }
        // Words narrow the list: one that is found nowhere removes the row, however well the
        // others match.
        return std::nullopt;
    }
    if (!any)
        return uint8_t(1);
    if (all_in_name && at_name_start)
        return uint8_t(0);
    // A single word found just in the body puts the whole row in the last rank.
    return uint8_t(only_in_text ? 2 : 1);
}

// Fills `visible` with indexes into `rows`, so it must run again whenever the rows or the filter
// change. The selection is not touched; callers set it or leave it to choices_render to clamp.
void role_choice_rows_rebuild(app::RoleChoiceList& list)
{
    list.visible.clear();
    const std::string_view filter = text::trim_unicode_white_space(list.filter);
    if (filter.empty()) {
        size_t recent = 0;
        for (size_t i = 0; i < list.rows.size(); ++i)
            if (list.rows[i].recent && (list.history || recent++ < CHOICE_RECENT_ABOVE))
                list.visible.push_back(i);
        if (!list.history)
            for (size_t i = 0; i < list.rows.size(); ++i)
                if (!list.rows[i].recent)
                    list.visible.push_back(i);
        return;
    }
    // Ranked once per row before the loops below, which go over the rows six times.
    std::vector<std::optional<uint8_t>> tiers;
    tiers.reserve(list.rows.size());
    // Rows that are not recent get no rank in history mode and so match none of the tiers.
    for (const app::RoleChoice& row : list.rows)
        tiers.push_back(list.history && !row.recent ? std::nullopt : role_row_match(row, filter));
    // Sorted by rank, then recent roles before templates, then the order of the list. A template
    // of rank 0 therefore stands above a recent role of rank 1. The limit of five recent roles
    // does not apply under a filter.
    for (uint8_t tier = 0; tier < 3; ++tier)
        for (bool recent : {true, false})
            for (size_t i = 0; i < list.rows.size(); ++i)
                if (list.rows[i].recent == recent && tiers[i] == tier)
                    list.visible.push_back(i);
}

// The one way a role is chosen: typed, taken from a template, accepted from a draft or cleared. It
// records the wish and returns the request; role_text, the role in effect, is not changed here.
// None as the role means a clear.
KeyOutcome role_stage(app::AppState& state, std::optional<std::string> role)
{
    app::RoleRecord& record = state.role_state;
    // A draft is dropped by any other way of choosing a role (and by its own accept).
    app::role_draft_drop(record);
    // Saved at the first of several waiting changes. Staging B and then C over A keeps A here, so
    // switching back returns to A and not to B.
    if (record.drafts_pending == 0)
        record.draft_text = record.role_text;
    record.draft_request = role;
    // A count and not a flag, because a second change can be staged while the first still waits.
    ++record.drafts_pending;
    std::string notice = role ? std::string(state::translate_ui_text("role: ")) + role_name(*role) +
                                    std::string(state::translate_ui_text(" \xE2\x80\x94 from the next turn"))
                              : std::string(state::translate_ui_text(ROLE_CLEARED_NEXT));
    state.slash->command_echo.reset();
    app::app_push_notice_plain(state, notice);
    // The window shows the staged role, so an open one has to be drawn again after the change.
    if (role_window_open(state))
        roles_window_show(state);
    KeyOutcome out = outcome(OUTCOME_ROLE_STAGE);
    // Moved last, after the notice and the record have used the text. An outcome without a text
    // asks for a clear.
    if (role)
        out.texts.push_back(std::move(*role));
    return out;
}

KeyOutcome role_switch_back(app::AppState& state)
{
    const app::RoleRecord& record = state.role_state;
    // With a change waiting, back means the role from before the staging. It is staged as one more
    // change, so the requests already made keep their order.
    if (record.drafts_pending > 0)
        return role_stage(state, role_or_none(record.draft_text));
    // The record keeps no difference between "nothing to go back to" and "no role before":
    // an empty previous text is the latter only once a change was applied.
    if (!record.previous_role_text)
        return slash_reply(state, ROLE_NO_PREVIOUS);
    // An empty previous text becomes none, and so stages a clear.
    return role_stage(state, role_or_none(record.previous_role_text));
}

// Also serves as the redraw of an open window; the scroll position is kept in that case and not
// when the window is new.
void roles_window_show(app::AppState& state)
{
    app::SheetState& sheet = state.sheet_view;
    const bool keep = role_window_open(state);
    const uint64_t first = sheet.first_row;
    transcript::sheet_open(sheet, app::SheetKind::SessionRole, transcript::sheet_kind_title(app::SheetKind::SessionRole),
                           roles_window_body(state));
    sheet.hint = roles_window_keys_line(state);
    sheet.key_line = transcript::sheet_footer_text(sheet);
    if (keep)
        sheet.first_row = first;
}

// One entry point for the keys of four windows. Review, text view and list are tested first, each
// with its own handler; what remains is for the session role window. A key not handled goes on to
// the code that runs the sheets.
KeyOutcome roles_window_key(app::AppState& state, const console::KeyEvent& key)
{
    if (review_open(state))
        return role_review_key(state, key);
    if (template_view_open(state))
        return state.role_windows->template_view->editing ? template_editor_key(state, key)
                                                         : template_preview_key(state, key);
    if (choices_window_open(state) && !state.sheet_view.find_typing)
        return choices_key(state, key);
    if (!role_window_open(state) || state.sheet_view.find_typing || key.mods != console::MOD_NONE ||
        key.code.tag() != console::KeyTag::Char)
        return outcome(OUTCOME_NOT_HANDLED);
    const app::RoleRecord& record = state.role_state;
    switch (key.code.ch()) {
    case 'c':
        if (!role_or_none(role_shown(state)))
            return outcome(OUTCOME_REDRAW);
        return role_stage(state, std::nullopt);
    case 'b':
        // There is something to go back to when a previous role is recorded or a change is staged.
        if (!record.previous_role_text && record.drafts_pending == 0)
            return outcome(OUTCOME_REDRAW);
        // Closed first, so that role_stage does not draw the window again.
        state.sheet_view.open = false;
        return role_switch_back(state);
    case 'p':
        return role_choices_open(state, false);
    case 'e':
        if (!role_or_none(role_shown(state)))
            return outcome(OUTCOME_REDRAW);
        // The text is copied, because role_shown refers into the record while the editor works on
        // its own.
        return template_edit_free(state, *role_shown(state));
    case 'r':
        if (!record.draft_job)
            return outcome(OUTCOME_REDRAW);
        // Must be closed before the request: an open sheet of another kind counts as a taken
        // screen, and the review would be announced but not shown.
        app::sheet_close_if(state.sheet_view, app::SheetKind::SessionRole);
        return role_review_request(state);
    default:
        return outcome(OUTCOME_NOT_HANDLED);
    }
}

// A paste into the templates list's filter while it is being typed: line breaks and tabs become
// one space (none at the start or after a space), control and invisible characters go, and the
// filter stops at its length. Outside the filter the paste is dropped.
void choices_filter_paste(app::AppState& state, std::string_view text)
{
    app::RoleChoiceList& list = state.role_windows->choices;
    if (!list.filter_focus)
        return;
    // Counted once and carried along below, so the limit covers the text already in the filter and
    // the pasted part together.
    size_t count = text::utf8_char_count(list.filter);
    for (size_t i = 0; i < text.size() && count < CHOICE_FILTER_MAX;) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        // Moved on before the tests, so that a skipped character cannot hold the loop up.
        i += std::max<size_t>(step.length, 1);
        const char32_t c = step.code_point;
        if (!step.valid)
            continue;
        if (c == '\t' || c == '\n' || c == '\r') {
            // `a\r\n\tb` becomes `a b`: the first break gives the space and the two characters
            // after it are dropped.
            if (list.filter.empty() || list.filter.back() == ' ')
                continue;
            list.filter += ' ';
        } else if (role_char_refused(c)) {
            continue;
        } else {
            text::utf8_push(list.filter, c);
        }
        ++count;
    }
    // The list is filtered again; the drawing keeps the selection within its rows.
    role_choice_rows_rebuild(list);
    choices_render(state);
}

// True means that one of these windows used up or dropped the paste; false leaves it to the
// prompt. The review is asked first, then the list, then the text view.
bool role_template_paste(app::AppState& state, std::string_view text)
{
    if (role_review_paste(state, text))
        return true;
    if (choices_window_open(state) && !state.sheet_view.find_typing) {
        choices_filter_paste(state, text);
        return true;
    }
    if (!template_view_open(state))
        return false;
    // The preview has no text field: a paste is dropped rather than typed into the prompt behind it.
    if (!state.role_windows->template_view->editing)
        return true;
    if (role_chars_refused(text)) {
        app::app_push_error_notice(state, ROLE_PASTE_REFUSED);
        return true;
    }
    // Held in a local because the event refers to the text without owning it.
    const std::string pasted = role_line_feeds(text);
    console::InputEvent event;
    event.kind = console::InputKind::Paste;
    event.text = pasted;
    line_editor_handle_input(state.role_windows->template_view->editor, event);
    template_view_render(state);
    return true;
}

// None means that the list is not open and the press is for others. A press opens the role under
// it at once, as moving there and pressing Enter would.
std::optional<KeyOutcome> role_list_press(app::AppState& state, uint64_t line)
{
    if (!choices_window_open(state))
        return std::nullopt;
    const app::SheetState& sheet = state.sheet_view;
    // Lines count from 1 within the sheet's body; 0 or a line past the body hits no role.
    if (line == 0 || line > sheet.body_rows)
        return outcome(OUTCOME_NOTHING);
    // The sheet row under the line, then the entry that holds it, as the sheet last drew them.
    uint64_t row = sheet.first_row + line - 1;
    // An entry may fill several rows when it wraps. With row counts 1, 2 and 1, row 2 leaves 1
    // after the first entry, which is less than 2, so it belongs to entry 1.
    size_t entry = 0;
    for (; entry < sheet.row_counts.size(); ++entry) {
        if (row < sheet.row_counts[entry])
            break;
        row -= sheet.row_counts[entry];
    }
    app::RoleChoiceList& list = state.role_windows->choices;
    // The filter and the loading line, counted as in choices_render: if the two disagreed, a press
    // would open a neighbouring role.
    const size_t above = ((list.filter_focus || !list.filter.empty()) ? 1 : 0) + (list.loading ? 1 : 0);
    // Presses on those upper lines, below the last entry or on the line for an empty list do
    // nothing.
    if (entry >= sheet.row_counts.size() || entry < above || entry - above >= list.visible.size())
        return outcome(OUTCOME_NOTHING);
    list.selected = entry - above;
    list.filter_focus = false;
    return template_view_open_row(state, list.visible[list.selected]);
}

} // namespace quarnel::keys
