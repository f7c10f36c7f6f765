// screen/swarm_board.cpp: the swarm board window's lines and scroll positions.

#include "screen/swarm_board.h"
#include "screen/window_box.h"
#include "screen/wizard_rows.h"

#include <algorithm>
#include <string>
#include <vector>

#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

namespace quarnel::screen {
namespace {

// Five rows go to the box itself (title, tabs, separator, keys, bottom border), so six free rows
// leave one for the body.
constexpr uint64_t SWARM_MIN_FREE_ROWS = 6;
constexpr uint64_t SWARM_MIN_WIDTH = 30;
constexpr uint64_t SWARM_BODY_MAX = 12;
constexpr uint64_t SWARM_JOURNAL_BODY_MAX = 24;
// Journal lines begin with a prefix of this many single-byte characters (the time).
constexpr size_t SWARM_JOURNAL_PREFIX = 9;

bool swarm_russian() { return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates(); }

std::string_view swarm_pick(std::string_view english, std::string_view russian)
{
    // Both texts come back as borrowed views, so callers pass literals or strings that outlive the
    // drawing.
    return swarm_russian() ? russian : english;
}

// The four cells are "│ " on the left and " │" on the right, so a width of 30 leaves 26. Widths of
// 4 or less give 0 instead of wrapping below zero.
uint64_t swarm_inner(uint64_t width) { return width > 4 ? width - 4 : 0; }

// The window's top line and borders are every boxed window's: only the dim, prompt and reset
// roles take part in them.
WindowRoles swarm_box_roles(const SwarmBoardRoles& roles)
{
    WindowRoles box;
    box.prompt = roles.prompt;
    box.dim = roles.dim;
    box.reset = roles.reset;
    return box;
}

// Ends a row that the caller opened with "│ ". `used` is the number of cells already written
// inside the box; the rest is padded with spaces so that the right borders line up. A row that
// used more than the inner width gets no padding and pushes its border out, so callers cut their
// text to swarm_inner first.
void swarm_box_close(const SwarmBoardRoles& roles, uint64_t width, uint64_t used, std::string& line)
{
    line += roles.dim;
    const uint64_t inner = swarm_inner(width);
    if (used < inner)
        line.append(inner - used, ' ');
    line += " \u2502";
    line += roles.reset;
}

// Draws one complete box row in a single role. An empty `text` gives a blank row, which the panes
// use to fill the body below their last entry.
void swarm_box_text(const SwarmBoardRoles& roles, uint64_t width, std::string_view text, std::string_view role,
                    render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    line += roles.dim;
    line += "\u2502 ";
    line += role;
    const uint64_t used = push_safe_ellipsized(line, text, swarm_inner(width));
    swarm_box_close(roles, width, used, line);
}

BoxTableStyles swarm_row_styles(const SwarmBoardRoles& roles) { return {roles.dim, roles.selected, roles.reset}; }

std::string_view swarm_state_word(uint8_t state)
{
    switch (state) {
    case app::SWARM_MEMBER_WORKING: return swarm_pick("working", "работает");
    case app::SWARM_MEMBER_WAITING: return swarm_pick("waiting", "ждёт");
    case app::SWARM_MEMBER_PAUSED: return swarm_pick("paused", "на паузе");
    // Any state other than the three named ones reads as removed; swarm_state_role dims the same
    // states, so the word and the colour agree.
    default: return swarm_pick("removed", "удалён");
    }
}

std::string_view swarm_state_role(const SwarmBoardRoles& roles, uint8_t state)
{
    switch (state) {
    case app::SWARM_MEMBER_WORKING: return roles.prompt;
    case app::SWARM_MEMBER_WAITING: return roles.text;
    case app::SWARM_MEMBER_PAUSED: return roles.literal;
    default: return roles.dim;
    }
}

std::string_view swarm_journal_role(const SwarmBoardRoles& roles, std::string_view rest)
{
    // An entry no longer than the prefix leaves nothing to decode, so it is answered before the
    // first character is read.
    if (rest.empty())
        return roles.text;
    // The whole first UTF-8 character is compared, not its first byte, since the marks are
    // multi-byte and several share their leading bytes. For example, a rest of "✗ failed" takes
    // the error role, and one that starts with a letter takes the text role.
    const std::string_view first = rest.substr(0, text::utf8_decode_at(rest, 0).length);
    if (first == "\u25A0" || first == "\u25B6" || first == "\u2713")
        return roles.prompt;
    if (first == "\u2717")
        return roles.error;
    if (first == "\u00B7" || first == "\u2026" || first == "\u21BB" || first == "\u23F8")
        return roles.literal;
    return roles.text;
}

// The kept first shown entry so that the selected one stays within `rows` shown rows.
uint64_t swarm_follow(uint64_t count, uint64_t selected, uint64_t kept_first, uint64_t rows)
{
    // Limiting the first entry to the last full page avoids blank rows after the list shrinks, and
    // limiting it to `selected` scrolls up when the selection moves above the view. With 20
    // entries, 5 rows, a kept first of 2 and entry 9 selected, the minimum is 2; since 9 is past
    // row 6, the first becomes 5 and entries 5 to 9 show. With entry 1 selected instead, the first
    // becomes 1.
    const uint64_t last_page = count > rows ? count - rows : 0;
    uint64_t first = std::min({kept_first, last_page, selected});
    if (rows > 0 && selected >= first + rows)
        first = selected - rows + 1;
    return first;
}

void swarm_tabs(const app::SwarmBoardState& board, const SwarmBoardRoles& roles, uint64_t width,
                render::FrameLines& lines)
{
    // The position in this array is compared with `board.pane`, so the order of the labels must
    // follow the pane values.
    const std::string_view tabs[4] = {swarm_pick("Roster", "Участники"), swarm_pick("Posts", "Посты"),
                                      swarm_pick("Message", "Сообщение"), swarm_pick("Journal", "Журнал")};
    std::string& line = render::frame_next_line(lines);
    const uint64_t room = swarm_inner(width);
    uint64_t used = 0;
    line += roles.dim;
    line += "\u2502 ";
    for (uint8_t tab = 0; tab < 4; ++tab) {
        if (tab > 0) {
            line += roles.dim;
            // Each piece gets the room left after the ones before it. The unsigned `room - used`
            // relies on a push reporting no more cells than it was given.
            used += render::push_text_ellipsized(line, " \u00B7 ", room - used);
        }
        if (tab == board.pane) {
            if (roles.colours_on())
                line += "\x1b[1m";
            line += roles.prompt;
        } else {
            line += roles.dim;
        }
        used += render::push_text_ellipsized(line, tabs[tab], room - used);
        // The journal shows one member's steps, so its tab names that member. The name is data and
        // goes through the safe push, while the labels are fixed texts. With no member at that
        // index the tab stays plain.
        if (tab == app::SWARM_PANE_JOURNAL && board.selected_member < board.members.size()) {
            used += render::push_text_ellipsized(line, " @", room - used);
            used += push_safe_ellipsized(line, board.members[board.selected_member].name, room - used);
        }
        line += roles.reset;
    }
    swarm_box_close(roles, width, used, line);
}

void swarm_roster_rows(const app::SwarmBoardState& board, const SwarmBoardRoles& roles, uint64_t width, uint64_t rows,
                       render::FrameLines& lines)
{
    // A description may take at most a third of the inner width, so that a long one leaves room
    // for the state and details after it. At width 100 the inner width is 96 and the cap 32 cells.
    const uint64_t description_cap = swarm_inner(width) / 3;
    for (uint64_t row = 0; row < rows; ++row) {
        // Each pass draws one line, an entry or a filler, so the body keeps the height
        // swarm_board_draw chose. The first row carries a note when there are no members at all;
        // rows past the end of a list that has some stay blank.
        const uint64_t index = board.first_member + row;
        if (index >= board.members.size()) {
            const bool empty_note = board.members.empty() && row == 0;
            swarm_box_text(roles, width, empty_note ? swarm_pick("no member yet: the lead adds them",
                                                                 "участников пока нет: их добавляет координатор")
                                                    : "",
                           roles.dim, lines);
            continue;
        }
        const app::SwarmMember& member = board.members[index];
        const bool selected = index == board.selected_member;
        const std::string_view role = swarm_state_role(roles, member.state);
        std::vector<BoxTableCell> segments = {{selected ? "\u203A " : "  ", roles.prompt}, {"@", roles.dim},
                                              {member.name, role}};
        if (!member.description.empty()) {
            segments.push_back({"  ", roles.dim});
            segments.push_back({member.description, roles.text, description_cap});
        }
        segments.push_back({"  ", roles.dim});
        segments.push_back({swarm_state_word(member.state), role});
        // No gap is added between the state word and this detail, unlike the second detail, so any
        // space between them has to come from the detail itself.
        segments.push_back({member.first_detail, role});
        segments.push_back({"  ", roles.dim});
        segments.push_back({member.second_detail, roles.dim});
        box_table_row(swarm_row_styles(roles), width, selected, segments, lines);
    }
}

void swarm_post_rows(const app::SwarmBoardState& board, const SwarmBoardRoles& roles, uint64_t width, uint64_t rows,
                     render::FrameLines& lines)
{
    for (uint64_t row = 0; row < rows; ++row) {
        // `first_post` was settled by swarm_board_draw just before, so the rows here are a plain
        // window over the posts. If `selected_post` is past the end, no row is marked.
        const uint64_t index = board.first_post + row;
        if (index >= board.posts.size()) {
            const bool empty_note = board.posts.empty() && row == 0;
            swarm_box_text(roles, width, empty_note ? swarm_pick("the board is empty", "доска пуста") : "", roles.dim,
                           lines);
            continue;
        }
        const app::SwarmPost& post = board.posts[index];
        const bool selected = index == board.selected_post;
        const BoxTableCell cells[] = {{selected ? "\u203A " : "  ", roles.prompt},
                                      {post.header, roles.prompt},
                                      {"  ", roles.dim},
                                      {post.first_line, roles.text}};
        box_table_row(swarm_row_styles(roles), width, selected, cells, lines);
    }
}

void swarm_message_rows(const app::SwarmBoardState& board, const SwarmBoardRoles& roles, uint64_t width, uint64_t rows,
                        render::FrameLines& lines)
{
    // An index past the posts stands for no chosen post. The note takes the first row and blanks
    // fill the others, which keeps the box at its full height.
    if (board.selected_post >= board.posts.size()) {
        for (uint64_t row = 0; row < rows; ++row)
            swarm_box_text(roles, width, row == 0 ? swarm_pick("no post chosen", "пост не выбран") : "", roles.dim,
                           lines);
        return;
    }
    const app::SwarmPost& post = board.posts[board.selected_post];
    for (uint64_t row = 0; row < rows; ++row) {
        const uint64_t k = board.message_scroll + row;
        if (k == 0)
            swarm_box_text(roles, width, post.header, roles.prompt, lines);
        else
            swarm_box_text(roles, width, k - 1 < post.body.size() ? std::string_view(post.body[k - 1]) : "",
                           roles.text, lines);
    }
}

void swarm_journal_rows(const app::SwarmBoardState& board, const SwarmBoardRoles& roles, uint64_t width, uint64_t rows,
                        render::FrameLines& lines)
{
    for (uint64_t row = 0; row < rows; ++row) {
        const uint64_t index = board.first_journal + row;
        if (index >= board.journal.size()) {
            const bool empty_note = board.journal.empty() && row == 0;
            swarm_box_text(roles, width,
                           empty_note ? swarm_pick("no step yet: this member has not run in this session",
                                                   "шагов пока нет: участник ещё не запускался в этой сессии")
                                      : "",
                           roles.dim, lines);
            continue;
        }
        const std::string_view entry = board.journal[index];
        // A prefix that would end inside a character ends before it instead.
        const size_t cut = entry.size() <= SWARM_JOURNAL_PREFIX ? entry.size()
                                                                 : text::utf8_floor_boundary(entry, SWARM_JOURNAL_PREFIX);
        // Both parts are views into the entry. An entry such as "12:34:56 ✓ done" splits after
        // nine bytes into a dim "12:34:56 " and "✓ done", whose mark picks the role. An entry of
        // nine bytes or fewer is all prefix, with an empty rest.
        const std::string_view rest = entry.substr(cut);
        const BoxTableCell cells[] = {{entry.substr(0, cut), roles.dim}, {rest, swarm_journal_role(roles, rest)}};
        // The journal has no selected entry, so no row is drawn as selected; the pane scrolls by
        // `first_journal` alone.
        box_table_row(swarm_row_styles(roles), width, false, cells, lines);
    }
}

} // namespace

SwarmBoardRoles swarm_board_roles(const app::Theme& theme)
{
    SwarmBoardRoles roles;
    // These are positions in the theme's style table, so a change in its order must be matched
    // here. The views point into `theme`, which has to outlive the returned roles.
    roles.text = theme.styles[0];
    roles.prompt = theme.styles[3];
    roles.error = theme.styles[5];
    roles.dim = theme.styles[6];
    roles.selected = theme.styles[7];
    roles.literal = theme.styles[11];
    roles.reset = theme.reset;
    return roles;
}

uint64_t swarm_board_body_rows(const app::SwarmBoardState& board, uint64_t free_rows)
{
    // Members, posts and the chosen message are all measured whichever pane is open, so Tab
    // between those three panes does not change the window's height. The extra one is the
    // message's header. With 3 members, 2 posts and a chosen post of 7 lines, 8 rows are wanted;
    // 10 free rows leave room for 5, so the result is 5.
    uint64_t wanted = std::max(board.members.size(), board.posts.size());
    if (board.selected_post < board.posts.size())
        wanted = std::max<uint64_t>(wanted, board.posts[board.selected_post].body.size() + 1);
    // Empty lists still ask for one row, where the pane puts its "nothing yet" note.
    wanted = std::max<uint64_t>(wanted, 1);
    const bool journal = board.pane == app::SWARM_PANE_JOURNAL;
    if (journal)
        wanted = std::max<uint64_t>(wanted, board.journal.size());
    const uint64_t room = free_rows > 5 ? free_rows - 5 : 0;
    // The journal pane may grow to twice the height of the others, so the window can change size
    // when that pane is entered or left.
    return std::min({room, wanted, journal ? SWARM_JOURNAL_BODY_MAX : SWARM_BODY_MAX});
}

SwarmBoardDrawn swarm_board_draw(app::SwarmBoardState& board, const SwarmBoardRoles& roles, uint64_t width,
                                 uint64_t free_rows, render::FrameLines& lines)
{
    SwarmBoardDrawn drawn;
    if (!board.open)
        return drawn;
    drawn.drew = true;
    // This path returns before the board is touched: `body_rows`, the selection and the scroll
    // positions keep their values from the last full draw.
    if (free_rows < SWARM_MIN_FREE_ROWS || width < SWARM_MIN_WIDTH) {
        // The count is read before the line is added, so it is the index of the message line
        // itself.
        drawn.cursor_line = lines.count;
        std::string& line = render::frame_next_line(lines);
        render::push_text_ellipsized(
            line, swarm_pick("swarm: make the window larger; Esc closes", "swarm: увеличьте окно; Esc закрывает"), width);
        return drawn;
    }
    // The body height has to come first, since each scroll position below is settled against it.
    // The pane functions then read those positions from the board, so they must run after this
    // block.
    const uint64_t body = swarm_board_body_rows(board, free_rows);
    board.body_rows = body;

    const uint64_t members = board.members.size();
    // The list may have shrunk since the last frame, so the selection is pulled back to the last
    // member, or to 0 when none is left.
    board.selected_member = members == 0 ? 0 : std::min<uint64_t>(board.selected_member, members - 1);
    board.first_member = swarm_follow(members, board.selected_member, board.first_member, body);
    const uint64_t posts = board.posts.size();
    // A selection past the posts means no post is chosen; it stays so.
    const uint64_t post_in_view = posts == 0 ? 0 : std::min<uint64_t>(board.selected_post, posts - 1);
    board.first_post = swarm_follow(posts, post_in_view, board.first_post, body);
    const uint64_t journal = board.journal.size();
    // This is the first entry of the last full page. While following, the view is pinned there;
    // otherwise it moves only when it lies beyond that point, as after the body grew. With 50
    // entries and 24 rows the end is 26: a first entry of 10 stays, and one of 30 becomes 26.
    const uint64_t journal_end = journal > body ? journal - body : 0;
    if (board.follow_journal || journal_end < board.first_journal)
        board.first_journal = journal_end;

    drawn.window_top = lines.count;
    frame_push_box_pair(swarm_box_roles(roles), width, "swarm", board.title_line.empty() ? board.task : board.title_line, lines);
    swarm_tabs(board, roles, width, lines);
    switch (board.pane) {
    case app::SWARM_PANE_POSTS: swarm_post_rows(board, roles, width, body, lines); break;
    case app::SWARM_PANE_MESSAGE: swarm_message_rows(board, roles, width, body, lines); break;
    case app::SWARM_PANE_JOURNAL: swarm_journal_rows(board, roles, width, body, lines); break;
    // An unknown pane value falls back to the roster, so the body rows are still drawn between the
    // borders.
    default: swarm_roster_rows(board, roles, width, body, lines); break;
    }
    frame_push_box_border(swarm_box_roles(roles), width, "\u251C", "\u2524", lines);
    swarm_box_text(roles, width, state::translate_ui_text("Tab pane \u00B7 \u2191\u2193 walk \u00B7 Enter @name \u00B7 Esc close"),
                   roles.dim, lines);
    frame_push_box_border(swarm_box_roles(roles), width, "\u2570", "\u256F", lines);
    return drawn;
}

} // namespace quarnel::screen
