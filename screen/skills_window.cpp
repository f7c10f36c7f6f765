// screen/skills_window.cpp: drawing the skills window and its card.
#include "screen/skills_window.h"

#include <algorithm>
#include <string>

#include "app/skills_window.h"
#include "console/width.h"
#include "render/box_rows.h"
#include "render/markdown.h"
#include "render/pipe_table.h"
#include "render/style_roles.h"
#include "state/lang/short_forms.h"
#include "state/lang/ui_text.h"
#include "text/byte_order_mark.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "app/skills_window_state.h"

namespace quarnel::screen {

namespace {

using app::SkillDocumentState;
using app::SkillsStatusKind;

// Draws the skills window as either the list of skills or the card of one skill; an open card
// takes the place of the list. A card's text is turned by skill_document_render into styled lines
// already wrapped to the box, which stay in the window state and are rebuilt when their key
// changes, so scrolling just picks a slice of them. List rows are put together piece by piece with
// a running count of used cells, from which the box edge is placed. Drawing also writes back the
// page height, card rows and width, and arms the removal confirmation.
void sk_piece(std::string& line, std::string_view role, std::string_view text, uint64_t room, uint64_t& used)
{
    line += role;
    used += push_safe_ellipsized(line, text, room > used ? room - used : 0);
}

// The marker and the two blanks that replace it take the same cells, so the label stays put when
// focus moves. A focused but disabled button keeps the marker and is drawn dim.
void sk_button_line(const WindowRoles& roles, uint64_t width, std::string_view label, bool focused, bool enabled,
                 render::FrameLines& lines)
{
    std::string role;
    if (focused && enabled)
        role = std::string(roles.selected) + std::string(roles.prompt);
    else
        role = enabled ? roles.prompt : roles.dim;
    frame_push_box_text(roles, width, std::string(focused ? "\xE2\x80\xBA [" : "  [") + std::string(label) + "]", role,
                        lines);
}

void sk_list_row(const app::SkillsWindow& window, const app::SkillsRow& row, bool selected, bool searching,
              const WindowRoles& roles, uint64_t width, std::string& line)
{
    const uint64_t room = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    uint64_t used = 0;
    if (selected)
        line += roles.selected;
    const std::string_view style = selected ? roles.prompt : roles.text;
    sk_piece(line, style, selected ? "\xE2\x80\xBA " : "  ", room, used);
    if (!searching) {
        // Two cells per level, capped at three levels, so a depth of 5 is indented by 6 cells like
        // a depth of 3. Search results are flat: they get neither indentation nor a fold arrow.
        sk_piece(line, style, std::string(2 * std::min<size_t>(row.depth, 3), ' '), room, used);
        // Once the list has headers, skill rows get two blanks where a header has its arrow, which
        // keeps the marks in one column.
        if (window.has_headers)
            sk_piece(line, style,
                  row.kind == app::SkillsRowKind::Skill ? "  " : row.expanded ? "\xE2\x96\xBE " : "\xE2\x96\xB8 ", room,
                  used);
    }
    sk_piece(line, style, row.mark, room, used);
    if (row.kind == app::SkillsRowKind::GroupHeader) {
        sk_piece(line, roles.heading, row.title, room, used);
        line += roles.reset;
        if (selected)
            line += roles.selected;
    } else {
        // A search result stands without its group around it, so the full title is used when there
        // is one.
        sk_piece(line, roles.text, searching && !row.full_title.empty() ? row.full_title : row.title, room, used);
    }
    // The reset comes before the row is closed, so that what box_row_close adds does not take on
    // the row's style.
    line += roles.reset;
    render::box_row_close(box, width, used, line);
}

// Appends finished lines to the view. It holds references to the view and the theme and must not
// outlive them, and `width` has to be at least 1, which skill_document_render sees to.
struct SkillDocumentWriter {
    app::SkillDocumentView& view;
    const app::Theme& theme;
    uint64_t width;

    // Takes text that already carries style codes and does not sanitize it, so outside text has to
    // go through `text` or be sanitized by the caller first.
    void wrapped(std::string_view styled)
    {
        for (std::string& piece : render::table_wrap_cell(styled, width, width, theme.reset))
            view.lines.push_back(std::move(piece));
    }
    void text(std::string_view text, render::ThemeRole role)
    {
        // Only the outside text goes through the sanitizer. The theme's own escape codes are added
        // around it, as sanitizing the finished string could strip them.
        std::string styled = theme.role(role);
        text::push_sanitized_text(text, styled);
        styled += theme.reset;
        wrapped(styled);
    }
};

// `verified` says whether card.loaded may be used. Without it the source and id come from the
// identity the card was opened with, and no install state is claimed.
void sk_meta_block(SkillDocumentWriter& out, const app::SkillsWindow& window, bool verified)
{
    const app::SkillCard& card = *window.card;
    // Either the identity or the state of the loaded document can make a skill local. A local
    // skill shows a path instead of a source and id: its folder is loaded.source once verified and
    // the identity's id before that.
    const bool local = card.identity.kind == app::SkillIdentityKind::Local || card.document == SkillDocumentState::Local ||
                       card.document == SkillDocumentState::ReadOnly;
    const std::string source = verified ? card.loaded.source : card.identity.source;
    const std::string id = verified && !local ? card.loaded.id : card.identity.id;
    out.text(state::ui_text("Source: ") + (local ? ".quarnel/skills/" + (verified ? card.loaded.source : id) + "/SKILL.md"
                                     : source + " \xC2\xB7 " + id),
             render::ThemeRole::Dim);
    if (!verified)
        out.text(state::ui_text("Installation not verified"), render::ThemeRole::Dim);
    else if (card.document == SkillDocumentState::NotInstalled)
        out.text(state::ui_text("Remote \xC2\xB7 not installed"), render::ThemeRole::Dim);
    else if (card.document == SkillDocumentState::Managed)
        out.text(state::ui_text("Managed \xC2\xB7 installed"), render::ThemeRole::Dim);
    else
        out.text(state::ui_text("Local \xC2\xB7 installed \xC2\xB7 read-only"), render::ThemeRole::Dim);
    // Tests whether a count is present, not its value, so a count of 0 is still shown.
    if (window.card_installs)
        out.text(state::ui_text("Installs: ") + std::to_string(*window.card_installs), render::ThemeRole::Dim);
}

// Splits the text into lines, shows a leading block between "---" lines as plain metadata, and
// renders the rest as markdown. The lines are views into `text`.
void sk_body_lines(SkillDocumentWriter& out, std::string_view text)
{
    // A byte order mark left in place would keep the first line from being equal to "---", and the
    // metadata would be rendered as markdown.
    if (text.starts_with(text::UTF8_BYTE_ORDER_MARK))
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    // With `<=` an empty text still gives one empty line, and a text that ends in a line break
    // gives a last empty one.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size())
            break;
        start = end + 1;
    }
    size_t body_from = 0;
    std::string_view first = lines.empty() ? std::string_view() : lines[0];
    while (first.ends_with('\r'))
        first.remove_suffix(1);
    // The opening line must be exactly "---" apart from carriage returns, while the closing one
    // may have white space after it. For "---", "name: a", "---", "# Hi" the metadata is the one
    // line between and body_from becomes 3. With no closing line body_from stays 0 and the whole
    // text is rendered as the body.
    if (first == "---")
        for (size_t i = 1; i < lines.size(); ++i)
            if (text::trim_unicode_white_space_end(lines[i]) == "---") {
                out.wrapped("");
                out.text(state::ui_text("Metadata"), render::ThemeRole::Heading);
                for (size_t j = 1; j < i; ++j)
                    out.text(lines[j], render::ThemeRole::Code);
                body_from = i + 1;
                break;
            }
    out.wrapped("");
    out.text("SKILL.md", render::ThemeRole::Heading);
    // The renderer is given at least 8 cells even in a narrower window. The lines are wrapped
    // again to out.width at the end, so a width of 5 is rendered at 8 and then folded to 5.
    const uint64_t width = std::max<uint64_t>(out.width, 8);
    render::MarkdownRenderer renderer = render::markdown_renderer_new(render::style_roles_from_theme(out.theme), width);
    for (size_t i = body_from; i < lines.size(); ++i) {
        std::string safe;
        text::push_sanitized_text(lines[i], safe);
        render::markdown_feed(renderer, safe);
        // The line break is fed separately, after sanitizing, so it reaches the renderer as it is.
        render::markdown_feed(renderer, "\n");
    }
    if (!renderer.pending.empty())
        render::markdown_take_line(renderer);
    render::markdown_flush(renderer);
    for (const std::string& line : renderer.lines)
        out.wrapped(line);
}

} // namespace

// Does nothing without a card or when the key is unchanged, so it can be called on each draw. It
// must run before the scroll position is clamped, since it may replace the lines and reset the
// scroll.
void skill_document_render(app::SkillsWindow& window, const app::Theme& theme, uint64_t width)
{
    app::SkillDocumentView& view = window.document_view;
    if (!window.card)
        return;
    const app::SkillCard& card = *window.card;
    // What identifies the document itself, apart from how it is laid out. The text counts by its
    // size only, so a reload that gives the same size is noticed only if another field, such as
    // `request`, differs.
    const std::string content_key = std::to_string(int(card.identity.kind)) + "\x1f" + card.identity.source + "\x1f" +
                                    card.identity.id + "\x1f" + std::to_string(card.request) + "\x1f" +
                                    std::to_string(int(card.document)) + "\x1f" +
                                    std::to_string(card.loaded.text.size()) + "\x1f" + card.error;
    const std::string key = content_key + "\x1e" + std::to_string(width) + "\x1e" + window.command_name.value_or("") +
                            "\x1e" + theme.reset + theme.role(render::ThemeRole::Heading);
    if (key == view.key)
        return;
    // A new document starts at the top, while a change of width, command name or theme keeps the
    // scroll position. The separator is part of the test so that an error text "a" does not match
    // an old key whose error was "ab". The old key is needed here, so it is replaced afterwards.
    if (!view.key.starts_with(content_key + "\x1e"))
        view.scroll = 0;
    view.key = key;
    view.lines.clear();
    SkillDocumentWriter out{view, theme, std::max<uint64_t>(width, 1)};
    const bool loaded = card.document != SkillDocumentState::Loading && card.document != SkillDocumentState::Failed;
    // Until a load has succeeded, the heading and the source come from the identity, and only the
    // status or the error follows.
    if (!loaded) {
        out.text(card.identity.id, render::ThemeRole::Heading);
        sk_meta_block(out, window, false);
        out.wrapped("");
        if (card.document == SkillDocumentState::Failed) {
            out.text(state::ui_text("Could not load SKILL.md. Retry to read it again."), render::ThemeRole::Error);
            out.text(card.error, render::ThemeRole::Error);
        } else {
            out.text(state::ui_text("Loading SKILL.md\xE2\x80\xA6"), render::ThemeRole::Dim);
        }
        return;
    }
    out.text(card.loaded.name, render::ThemeRole::Heading);
    if (!card.loaded.description.empty())
        out.text(card.loaded.description, render::ThemeRole::Text);
    sk_meta_block(out, window, true);
    // The not-installed case is tested first, so a command name that is already set is not offered
    // for a skill that is still remote. A name that is not a plain token gets an explanation
    // instead of a command.
    if (card.document == SkillDocumentState::NotInstalled)
        out.text(state::ui_text("Install to resolve the available slash command."), render::ThemeRole::Dim);
    else if (window.command_name)
        out.text(state::text_is_plain_token(*window.command_name) ? state::ui_text("Call with /skill:") + *window.command_name
                                                                  : state::ui_text("This name cannot be used as a slash command."),
                 render::ThemeRole::Dim);
    else
        out.text(state::ui_text("No command resolves to this skill: its name may be shadowed or unavailable."),
                 render::ThemeRole::Dim);
    // What an install would write is shown before it is asked for.
    if (!card.loaded.files.empty()) {
        out.wrapped("");
        out.text(state::ui_text("Files") + " (" + std::to_string(card.loaded.files.size()) + "):", render::ThemeRole::Heading);
        for (const std::string& file : card.loaded.files)
            out.text("  " + file, render::ThemeRole::Dim);
    }
    sk_body_lines(out, card.loaded.text);
}

// state.skills_window must be set, as it is dereferenced before the open test.
WindowDrawn skills_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines)
{
    app::SkillsWindow& window = *state.skills_window;
    if (!window.open)
        return {};
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    auto too_small = [&] {
        WindowDrawn small = window_too_small(state::ui_text(SKILLS_TOO_SMALL), width, lines);
        // The small message has a top row only if it has a cursor, and then it is the cursor's
        // row.
        small.top = small.cursor ? std::optional<size_t>(small.cursor->first) : std::nullopt;
        return small;
    };
    WindowDrawn drawn;
    drawn.drawn = true;
    if (window.card) {
        if (width != window.last_width)
            window.confirm_armed = false;
        window.last_width = width;
        skill_document_render(window, state.theme, width > 4 ? width - 4 : 1);
        app::SkillDocumentView& view = window.document_view;
        // Six rows are fixed: title, divider, message, two buttons and bottom edge. 20 free rows
        // give 14 document rows, and 7 are the least that leave one.
        const size_t card_rows = rows >= 7 && width >= 12 ? rows - 6 : 0;
        if (card_rows != window.card_rows)
            window.confirm_armed = false;
        window.card_rows = card_rows;
        view.rows = card_rows;
        // Counting at least one row keeps the scroll limit within the document even when no row
        // fits. With 50 lines and 14 rows the largest scroll is 36.
        const size_t k = std::max<size_t>(card_rows, 1);
        view.scroll = std::min(view.scroll, view.lines.size() > k ? view.lines.size() - k : 0);
        if (card_rows == 0)
            return too_small();
        drawn.top = lines.count;
        const size_t n = view.lines.size();
        // Lines are counted from 1: a scroll of 0 with 14 rows and 50 lines reads 1 to 14 of 50.
        const std::string position = n > 0 ? std::to_string(view.scroll + 1) + "\xE2\x80\x93" +
                                                 std::to_string(std::min(n, view.scroll + card_rows)) + "/" +
                                                 std::to_string(n)
                                           : "0/0";
        frame_push_box_pair(roles, width, "SKILL.md", position, lines);
        const render::BoxRoles box = roles.box();
        for (size_t i = 0; i < card_rows; ++i) {
            std::string& line = render::frame_next_line(lines);
            render::box_row_open(box, line);
            uint64_t used = 0;
            if (view.scroll + i < n) {
                // Each line is styled and wrapped to the inner width already.
                line += roles.text;
                line += view.lines[view.scroll + i];
                // Capped at the inner width, so the row is not closed with more cells than the box
                // holds.
                used = std::min<uint64_t>(console::styled_text_width(view.lines[view.scroll + i]),
                                          render::box_inner_width(width));
                line += roles.reset;
            }
            render::box_row_close(box, width, used, line);
        }
        frame_push_box_border(roles, width, "\xE2\x94\x9C", "\xE2\x94\xA4", lines);
        // One row serves three purposes: the removal question hides a status text, and a status
        // text hides the key hints.
        if (window.confirm_remove)
            frame_push_box_text(roles, width, state::ui_text("Remove this skill from the project?"), roles.warn, lines);
        else if (window.status.kind == SkillsStatusKind::Text)
            frame_push_box_text(roles, width, window.status.text, roles.error, lines);
        else
            frame_push_box_text(
                roles, width,
                state::ui_text("\xE2\x86\x91\xE2\x86\x93 PgUp/PgDn scroll \xC2\xB7 Tab choose \xC2\xB7 Enter activate \xC2\xB7 Esc back"),
                roles.dim, lines);
        sk_button_line(roles, width, app::skill_card_button_label(window, 0), window.card_button == 0,
                    app::skill_card_button_enabled(window, 0), lines);
        sk_button_line(roles, width, app::skill_card_button_label(window, 1), window.card_button == 1, true, lines);
        frame_push_box_border(roles, width, "\xE2\x95\xB0", "\xE2\x95\xAF", lines);
        // Armed only after the question and the buttons have been pushed in this draw. The early
        // return for a small window skips this line, which is why the width and row checks above
        // disarm it first.
        window.confirm_armed = window.confirm_remove && card_rows > 0;
        return drawn;
    }
    // The search row stays after typing has ended for as long as there is a query.
    const bool search_row = window.typing || !window.query.empty();
    const uint64_t frame_rows = search_row ? 8 : 7;
    // Seven rows are fixed: title, divider, detail, description, button, status and bottom edge,
    // and a search row makes eight. The comparison is strict so that at least one list row
    // remains.
    if (!(frame_rows < rows) || width < 30) {
        window.page_height = 0;
        return too_small();
    }
    const size_t visible = window.visible.size();
    // The list shrinks to what is visible: 20 free rows and 5 skills without a search row give 5.
    // An empty list still gets one row, which holds the message below.
    window.page_height = std::max<size_t>(1, std::min<size_t>(rows - frame_rows, visible));
    window.last_width = width; // the press handling measures the button by it
    // Passes the selection it already has. It stands after the new page height is set and before
    // window.top is read for the rows, so keep this order.
    app::skills_select(window, window.selected);
    drawn.top = lines.count;
    frame_push_box_pair(roles, width, window.title, window.list_shown ? window.marks_summary : std::string(), lines);
    if (search_row)
        frame_push_box_text(roles, width, window.search_line, roles.prompt, lines);
    // A query of nothing but white space shows the search row but does not count as searching, so
    // the list keeps its indentation and arrows.
    const bool searching = !text::trim_unicode_white_space(window.query_key).empty();
    for (size_t i = 0; i < window.page_height; ++i) {
        const size_t at = window.top + i;
        if (at < visible) {
            sk_list_row(window, window.rows[window.visible[at]], at == window.selected, searching, roles, width,
                     render::frame_next_line(lines));
            continue;
        }
        std::string message;
        // Row 0 gets here only when nothing is visible, so the message stands alone in the list;
        // later rows past the end are left blank. If the list has not been shown and nothing is
        // loading, there is no message either.
        if (at == 0) {
            if (window.status.kind == SkillsStatusKind::Loading)
                message = state::ui_text("reading the skills\xE2\x80\xA6");
            else if (window.list_shown)
                message = window.rows.empty() ? state::ui_text("no skills in the catalog")
                                              : state::ui_text("no skill matches the search \xC2\xB7 Esc clears it");
        }
        frame_push_box_text(roles, width, message, roles.dim, lines);
    }
    frame_push_box_border(roles, width, "\xE2\x94\x9C", "\xE2\x94\xA4", lines);
    frame_push_box_text(roles, width, window.detail_text, roles.dim, lines);
    frame_push_box_text(roles, width, window.description_text, roles.text, lines);
    // The button is enabled only with pending changes and none in flight, so a second apply is not
    // offered while one is running.
    sk_button_line(roles, width, state::ui_text("Apply selected"), window.apply_focused,
                window.has_pending && !window.changes_in_flight, lines);
    std::string status;
    std::string_view status_role = roles.dim;
    switch (window.status.kind) {
    case SkillsStatusKind::Applying: status = state::ui_text("applying skills changes\xE2\x80\xA6"); break;
    case SkillsStatusKind::Text:
        status = window.status.text;
        status_role = roles.error;
        break;
    default:
        // Typing hints come before the loading texts. With nothing visible, the list area already
        // says that the skills are being read, so this row repeats it only when there are rows.
        if (window.typing)
            status = state::ui_text("type to filter \xC2\xB7 \xE2\x86\x91\xE2\x86\x93 list \xC2\xB7 Enter open \xC2\xB7 Tab buttons "
                        "\xC2\xB7 Ctrl+U/Esc clear");
        else if (window.status.kind == SkillsStatusKind::Loading && visible > 0)
            status = state::ui_text("reading the skills\xE2\x80\xA6");
        else if (window.loading && window.list_shown)
            status = state::ui_text("loading online skills\xE2\x80\xA6 \xC2\xB7 Space select \xC2\xB7 Enter open \xC2\xB7 Tab buttons "
                        "\xC2\xB7 Esc close");
        else
            status = state::ui_text(app::SKILLS_KEY_HINT);
    }
    frame_push_box_text(roles, width, status, status_role, lines);
    frame_push_box_border(roles, width, "\xE2\x95\xB0", "\xE2\x95\xAF", lines);
    return drawn;
}

} // namespace quarnel::screen
