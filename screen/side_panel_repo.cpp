// screen/side_panel_repo.cpp: files, git, pull request, peers and MCP sections.

#include "text/number_format.h"
#include "screen/side_panel_repo.h"

#include <algorithm>

#include "console/width.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::screen {

namespace {

// The longest tail of the text that fits `cells`, leading characters dropped whole.
std::string_view tail_fitting(std::string_view text, uint64_t cells)
{
    // Walks back from the end one code point at a time and stops at the first that would go over.
    // For "a日本語" and 5 cells it takes 語 and 本, 4 cells, and stops at 日; the result can thus be
    // narrower than asked, and draw_files fills the difference with spaces.
    size_t start = text.size();
    uint64_t width = 0;
    while (start > 0) {
        size_t prev = start - 1;
        // Steps back over continuation bytes, so the tail never starts inside a character.
        while (prev > 0 && !text::utf8_is_char_boundary(text, prev))
            --prev;
        const uint64_t c = console::char_display_width(text::utf8_decode_at(text, prev).code_point);
        if (width + c > cells)
            break;
        width += c;
        start = prev;
    }
    return text.substr(start);
}

void draw_files(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    const uint64_t n = s.files.size();
    side_section_gap(w);
    auto [line, used] = side_heading_line(w, PanelTarget::Files, "Files", {HeadingCount::Form::Total, 0, n});
    // Bit 4 of the toggles folds the list: as in the compact panel, the heading then carries the
    // sums of all files instead of one row for each.
    if (w.compact || (s.toggles & 4) != 0) {
        if (!line)
            return;
        // Summed in 64 bits because many 32-bit counts can exceed 32 bits; the totals are capped
        // at UINT32_MAX only when handed to push_diff_stat.
        uint64_t added = 0, removed = 0;
        for (const auto& file : s.files) {
            added += file.added;
            removed += file.removed;
        }
        *line += roles.dim;
        *line += PANEL_SEPARATOR;
        push_diff_stat(*line, roles, static_cast<uint32_t>(std::min<uint64_t>(added, UINT32_MAX)),
                       static_cast<uint32_t>(std::min<uint64_t>(removed, UINT32_MAX)));
        return;
    }
    // No value means that no rows are to be written, not even the line for the remainder.
    const std::optional<uint64_t> shown = side_list_rows(w, n);
    if (!shown)
        return;
    const uint64_t rows = *shown;
    for (uint64_t i = 0; i < rows; ++i) {
        const auto& file = s.files[i];
        // The row's target carries the index of the file in the snapshot, so it must stay in step
        // with s.files.
        std::string* row = side_next_line(w, PanelTarget::File, static_cast<uint16_t>(i));
        if (!row)
            break;
        // The 4 covers the space before the counts, the plus, the space between and the minus. For
        // 12 added and 3 removed, " +12 −3" takes 2 + 1 + 4 = 7 cells.
        const uint64_t stat = decimal_digits(file.added) + decimal_digits(file.removed) + 4;
        if (stat < w.text_width) {
            // The path column gets what the counts leave and is padded to exactly that, which
            // lines the counts up at the right edge. At a text width of 40 with 7 cells of counts,
            // a 50-cell path becomes the ellipsis and its last 32 cells or fewer. Counts that fill
            // the width by themselves push the path out altogether.
            const uint64_t room = w.text_width - stat;
            // The width is measured on the text made fit for display, since that is what gets
            // written; measuring the raw path could put the padding out.
            const text::MaybeOwnedText path = text::display_safe_text(file.path);
            const uint64_t width = panel_cells(path.view());
            uint64_t at = 0;
            if (width <= room) {
                *row += path.view();
                at = width;
            } else if (room > 0) {
                *row += "\u2026";
                const std::string_view tail = tail_fitting(path.view(), room - 1);
                *row += tail;
                at = 1 + panel_cells(tail);
            }
            // Also fills the cell left over when a wide character didn't fit at the cut.
            for (; at < room; ++at)
                *row += ' ';
        }
        *row += ' ';
        push_diff_stat(*row, roles, file.added, file.removed);
    }
    if (rows < n)
        side_more_line(w, n - rows);
}

// One kind of change with its count. The short label stands in when the long ones don't fit the
// line together.
struct ChangeItem {
    std::string_view long_label;
    uint32_t count;
    std::string_view short_label;
};

// The order here is the order on screen. Both the width calculation and push_git_changes take
// their items from it, so a kind added here reaches both; the test for "clean" in push_git_changes
// names the four counts separately.
std::array<ChangeItem, 4> git_change_items(const app::SidePanelSnapshot& s)
{
    return {{{panel_tr("conflicts"), s.conflicts, panel_tr("conf")},
             {panel_tr("staged"), s.staged, panel_tr("staged")},
             {panel_tr("modified"), s.modified, panel_tr("mod")},
             {panel_tr("untracked"), s.untracked, panel_tr("new")}}};
}

// The change summary's cells with long labels and the dot, or those of "clean".
uint64_t git_changes_width(const app::SidePanelSnapshot& s)
{
    // Must agree with what push_git_changes writes. With English labels, "● 2 staged · 11
    // modified" is 8 + 11 cells of items, 3 for one separator and 2 for the dot: 24.
    uint64_t width = 0, parts = 0;
    for (const ChangeItem& item : git_change_items(s)) {
        if (item.count == 0)
            continue;
        width += decimal_digits(item.count) + 1 + panel_cells(item.long_label);
        ++parts;
    }
    // Leaves before parts - 1 below could wrap at zero.
    if (parts == 0)
        return text_width_translated("clean");
    return width + 3 * (parts - 1) + 2;
}

std::string_view short_commit(std::string_view id)
{
    // The length is in bytes. An id shorter than 7, or one where byte 7 falls inside a character,
    // is returned whole.
    if (id.size() >= 7 && text::utf8_is_char_boundary(id, 7))
        return id.substr(0, 7);
    return id;
}

void draw_git(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    side_section_gap(w);
    auto [line, used] = side_heading_line(w, PanelTarget::Git, "Git");
    // The first operand is widened so that the whole sum runs in 64 bits.
    const uint64_t changes = uint64_t(s.staged) + s.modified + s.untracked + s.conflicts;
    if (line) {
        // Cells kept free for the counts after the branch, so that a long name is cut and not the
        // counts. Each takes its digits plus a space and a sign: 3 ahead and 12 behind reserve 3 +
        // 4 = 7.
        uint64_t reserved = 0;
        if (s.ahead > 0)
            reserved += decimal_digits(s.ahead) + 2;
        if (s.behind > 0)
            reserved += decimal_digits(s.behind) + 2;
        if (w.compact && changes > 0)
            reserved += decimal_digits(changes) + 2;
        const uint64_t room = room_left(w.text_width, used + 1 + reserved);
        *line += ' ';
        used += 1;
        if (!s.branch.empty()) {
            used += push_safe_cut(*line, s.branch, room);
        } else {
            // Without a branch the commit is named instead, and it gets only the room the word
            // before it left.
            const uint64_t detached = push_cut(*line, panel_tr("detached "), room);
            used += detached + push_safe_cut(*line, short_commit(s.head), room_left(room, detached));
        }
        *line += roles.dim;
        for (auto [count, arrow] : {std::pair{s.ahead, " \u2191"}, std::pair{s.behind, " \u2193"}}) {
            // Checked again despite the reserve, because a narrow panel may not have had that room
            // to begin with. A count that doesn't fit is left out whole, and the next one is still
            // tried.
            if (count > 0 && used + decimal_digits(count) + 2 <= w.text_width) {
                *line += arrow;
                text::push_decimal(count, *line);
                used += decimal_digits(count) + 2;
            }
        }
        *line += roles.reset;
        if (w.compact) {
            if (changes > 0 && used + decimal_digits(changes) + 2 <= w.text_width) {
                *line += " ~";
                text::push_decimal(changes, *line);
            }
            return;
        }
    }
    // Catches the compact panel when no heading line was given; the return above sits inside the
    // branch that has one.
    if (w.compact)
        return;
    // The summary joins the heading only if it fits with long labels, the 3 being the separator.
    // push_git_changes reaches the same result from used + 3 and keeps the long labels. Otherwise
    // the summary takes a line of its own, where it may fall back to short ones.
    if (line && used + git_changes_width(s) + 3 <= w.text_width) {
        *line += roles.dim;
        *line += PANEL_SEPARATOR;
        *line += roles.reset;
        push_git_changes(s, roles, *line, used + 3, w.text_width);
    } else if (std::string* next = side_next_line(w, PanelTarget::Git)) {
        *next += "  ";
        // Column 2 accounts for the indent just written.
        push_git_changes(s, roles, *next, 2, w.text_width);
    }
}

std::string_view pr_state_word(uint8_t state)
{
    static constexpr auto WORDS = text::pack_texts([] {
        return std::to_array<std::string_view>({"open", "draft", "closed", "merged"});
    });
    // Values above 3 are read as the last word, which keeps the index inside the table.
    return panel_tr(WORDS[std::min<uint8_t>(state, 3)]);
}

void draw_pr(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    side_section_gap(w);
    auto [line, used] = side_heading_line(w, PanelTarget::PullRequest, "PR");
    if (line && s.pr_number > 0) {
        used += push_cut(*line, " #", room_left(w.text_width, used));
        // The number is written whole or not at all, since a cut one would name a different pull
        // request.
        if (used + decimal_digits(s.pr_number) <= w.text_width) {
            text::push_decimal(s.pr_number, *line);
            used += decimal_digits(s.pr_number);
        }
        if (!w.compact) {
            used += push_cut(*line, " ", room_left(w.text_width, used));
            used += push_cut(*line, pr_state_word(s.pr_state), room_left(w.text_width, used));
        }
    }
    // The compact form puts checks, threads and the offline word on the heading line, in that
    // order, each taking what the one before left. The full form gives review and offline lines of
    // their own.
    if (w.compact) {
        if (!line)
            return;
        used = push_pr_checks(s, roles, true, used, w.text_width, *line);
        if (s.pr_threads > 0) {
            *line += roles.dim;
            used += push_cut(*line, " \u22a0", room_left(w.text_width, used));
            if (used + decimal_digits(s.pr_threads) <= w.text_width) {
                text::push_decimal(s.pr_threads, *line);
                used += decimal_digits(s.pr_threads);
            }
            *line += roles.reset;
        }
        if (s.git_state == 1) {
            *line += roles.error;
            push_cut(*line, panel_tr(" offline"), room_left(w.text_width, used));
            *line += roles.reset;
        }
        return;
    }
    if (line)
        push_pr_checks(s, roles, false, used, w.text_width, *line);
    if (s.pr_review != 0 || s.pr_threads > 0) {
        if (std::string* review = side_next_line(w, PanelTarget::PullRequest)) {
            *review += "  ";
            uint64_t at = 2;
            // Remembers whether a review word stands before the thread count, which then needs a
            // dot to part them.
            bool word = false;
            if (s.pr_review >= 1 && s.pr_review <= 3) {
                static constexpr auto WORDS = text::pack_texts([] {
                    return std::to_array<std::string_view>({"approved", "changes requested", "review required"});
                });
                const std::string_view role = s.pr_review == 1 ? roles.added : s.pr_review == 2 ? roles.error : roles.dim;
                *review += role;
                at += push_cut(*review, panel_tr(WORDS[s.pr_review - 1]), room_left(w.text_width, at));
                *review += roles.reset;
                word = true;
            }
            if (s.pr_threads > 0) {
                *review += roles.dim;
                at += push_cut(*review, word ? " \u00b7 \u22a0 " : "\u22a0 ", room_left(w.text_width, at));
                if (at + decimal_digits(s.pr_threads) <= w.text_width) {
                    text::push_decimal(s.pr_threads, *review);
                    at += decimal_digits(s.pr_threads);
                }
                push_cut(*review, panel_tr(" open"), room_left(w.text_width, at));
                *review += roles.reset;
            }
        }
    }
    if (s.git_state == 1) {
        if (std::string* offline = side_next_line(w, PanelTarget::PullRequest)) {
            *offline += "  ";
            *offline += roles.error;
            const uint64_t at = 2 + push_cut(*offline, panel_tr("offline"), room_left(w.text_width, 2));
            *offline += roles.reset;
            // An age of 59 or less is not shown. A larger one is added only if it fits whole along
            // with its 3-cell separator.
            if (s.pr_age > 59 && at + age_text_width(s.pr_age) + 3 <= w.text_width) {
                *offline += roles.dim;
                *offline += PANEL_SEPARATOR;
                push_age(s.pr_age, *offline);
                *offline += roles.reset;
            }
        }
    }
}

void draw_peer(SidePanelWriter& w, const app::PanelPeer& peer)
{
    std::string* row = side_next_line(w, PanelTarget::Peer);
    if (!row)
        return;
    const SidePanelRoles& roles = *w.roles;
    // State 2 is blocked and 1 gets the filled dot; everything else gets the hollow one.
    const bool blocked = peer.state == 2;
    if (blocked) {
        *row += roles.warn;
        *row += "\u25b2 ";
    } else if (peer.state == 1) {
        *row += roles.heading;
        *row += "\u25cf ";
    } else {
        *row += roles.dim;
        *row += "\u25cb ";
    }
    *row += roles.reset;
    uint64_t at = 2;
    // The 2 is the mark and its space, the 9 the width of "  blocked" in English, kept free so
    // that a long name can't push the word out. At a text width of 30 the name gets 19 cells when
    // blocked, else 28.
    at += push_safe_cut(*row, peer.name, room_left(w.text_width, 2 + (blocked ? 9 : 0)));
    if (blocked) {
        *row += roles.warn;
        at += push_cut(*row, panel_tr("  blocked"), room_left(w.text_width, at));
        *row += roles.reset;
    }
    *row += roles.dim;
    for (auto [count, glyph] : {std::pair{peer.sent, "\u2191"}, std::pair{peer.received, "\u2193"},
                                std::pair{peer.waiting, "\u22a0"}}) {
        if (count == 0)
            continue;
        // Ends the loop at the first count that doesn't fit, so a later one never shows without
        // those before it.
        if (at + decimal_digits(count) + 2 > w.text_width)
            break;
        *row += ' ';
        *row += glyph;
        text::push_decimal(count, *row);
        at += decimal_digits(count) + 2;
    }
    *row += roles.reset;
    if (peer.doing.empty() && peer.role.empty())
        return;
    const text::MaybeOwnedText doing = text::display_safe_text(peer.doing);
    const text::MaybeOwnedText role = text::display_safe_text(peer.role);
    const bool both = !peer.doing.empty() && !peer.role.empty();
    const uint64_t detail = panel_cells(doing.view()) + (both ? 3 : 0) + panel_cells(role.view());
    // Activity and role go on the first line only if both fit uncut, with 1 cell for the leading
    // space. Otherwise both move to a second line, where the activity is cut first and the role
    // gets the rest.
    if (at + detail + 1 <= w.text_width) {
        *row += roles.dim;
        *row += ' ';
        *row += doing.view();
        if (both)
            *row += PANEL_SEPARATOR;
        *row += role.view();
        *row += roles.reset;
        return;
    }
    std::string* second = side_next_line(w, PanelTarget::Peer);
    if (!second)
        return;
    *second += "  ";
    *second += roles.dim;
    uint64_t used = 2 + push_cut(*second, doing.view(), room_left(w.text_width, 2));
    *second += roles.reset;
    if (!peer.role.empty()) {
        *second += roles.dim;
        used += push_cut(*second, PANEL_SEPARATOR, room_left(w.text_width, used));
        *second += roles.reset;
        *second += roles.dim;
        push_cut(*second, role.view(), room_left(w.text_width, used));
        *second += roles.reset;
    }
}

void draw_peers(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    side_section_gap(w);
    // Stays without a number when there are no peers; the section can still be drawn for waiting
    // letters alone.
    HeadingCount count;
    if (!s.peers.empty())
        count = {HeadingCount::Form::Total, 0, s.peers.size()};
    auto [line, used] = side_heading_line(w, PanelTarget::Peers, "Peers", count);
    if (line && s.letters_waiting > 0) {
        *line += s.letters_held > 0 ? roles.error : roles.dim;
        *line += " \u00b7 \u22a0 ";
        text::push_decimal(s.letters_waiting, *line);
        if (s.letters_held > 0)
            *line += panel_tr(" held");
        *line += roles.reset;
    }
    // Bit 8 of the toggles folds the peers. The heading with its letter count is already written
    // by then and stays visible.
    if (w.compact || (s.toggles & 8) != 0)
        return;
    // One pass for each state puts the blocked peers first and keeps the snapshot's order within a
    // group. The min places larger values in the first pass, so no peer is skipped or drawn twice.
    for (uint8_t state : {uint8_t(2), uint8_t(1), uint8_t(0)})
        for (const app::PanelPeer& peer : s.peers)
            if (std::min<uint8_t>(peer.state, 2) == state)
                draw_peer(w, peer);
}

void draw_mcp(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    const uint64_t n = s.mcp_servers.size();
    side_section_gap(w);
    if (w.compact) {
        auto [line, used] = side_heading_line(w, PanelTarget::Mcp, "MCP", {HeadingCount::Form::Total, 0, n});
        uint64_t calls = 0;
        for (uint64_t c : s.mcp_calls)
            calls += c;
        // The 9 is the separator's 3 cells plus the 6 of " calls" in English.
        if (line && calls > 0 && used + decimal_digits(calls) + 9 <= w.text_width) {
            *line += roles.dim;
            *line += PANEL_SEPARATOR;
            text::push_decimal(calls, *line);
            *line += panel_tr(" calls");
            *line += roles.reset;
        }
        return;
    }
    auto [line, used] = side_heading_line(w, PanelTarget::Mcp, "MCP");
    if (!line)
        return;
    uint64_t at = used;
    const std::string_view more = panel_tr(" more");
    for (uint64_t k = 0; k < n; ++k) {
        const text::MaybeOwnedText name = text::display_safe_text(s.mcp_servers[k]);
        // The list of calls may be shorter than that of the servers; a server without an entry
        // counts as 0 and shows no number.
        const uint64_t calls = k < s.mcp_calls.size() ? s.mcp_calls[k] : 0;
        const std::string_view separator = k == 0 ? std::string_view(" ") : PANEL_SEPARATOR;
        // Cells kept free for the closing "· N more" in case the next server doesn't fit. The next
        // round writes exactly the number measured here, so the note always has the place this
        // round reserved; the last server needs none.
        const uint64_t rest = k + 1 == n ? 0 : 3 + decimal_digits(n - k - 1) + panel_cells(more);
        const uint64_t room = room_left(w.text_width, at + panel_cells(separator) + rest);
        const uint64_t count_width = calls > 0 ? 1 + decimal_digits(calls) : 0;
        // From the second server on, a name must fit whole with its count, or the note takes its
        // place and counts it too: stopping at the third of five writes "3 more". The first server
        // is exempt and cut instead, so that the line names at least one.
        if (k > 0 && panel_cells(name.view()) + count_width > room) {
            *line += PANEL_SEPARATOR;
            text::push_decimal(n - k, *line);
            *line += more;
            return;
        }
        *line += separator;
        at += panel_cells(separator);
        at += push_cut(*line, name.view(), room_left(room, count_width));
        if (calls > 0 && at + count_width <= w.text_width) {
            *line += roles.dim;
            *line += ' ';
            text::push_decimal(calls, *line);
            *line += roles.reset;
            at += count_width;
        }
    }
}

} // namespace

// Writes without a check for room, which is up to the caller. The minus is U+2212, three bytes but
// one cell, so widths must be counted in cells and not taken from the string's length.
void push_diff_stat(std::string& line, const SidePanelRoles& roles, uint32_t added, uint32_t removed)
{
    line += roles.added;
    line += '+';
    text::push_decimal(added, line);
    line += roles.reset;
    line += ' ';
    line += roles.removed;
    line += "\u2212";
    text::push_decimal(removed, line);
    line += roles.reset;
}

// Writes from `column` up to `end` and returns the column reached. Plain subtractions of the two
// stand only behind a test that column < end, as the values are unsigned.
uint64_t push_git_changes(const app::SidePanelSnapshot& s, const SidePanelRoles& roles, std::string& line,
                          uint64_t column, uint64_t end)
{
    const auto items = git_change_items(s);
    if (s.staged == 0 && s.modified == 0 && s.untracked == 0 && s.conflicts == 0) {
        if (column < end) {
            line += roles.dim;
            column += push_cut(line, panel_tr("clean"), end - column);
            line += roles.reset;
        }
        return column;
    }
    if (column < end) {
        // The dot takes the most pressing state: conflicts before staged changes, and those before
        // the rest.
        line += s.conflicts > 0 ? roles.error : s.staged > 0 ? roles.added : roles.heading;
        column += push_cut(line, "\u25cf ", end - column);
        line += roles.reset;
    }
    uint64_t long_width = 0;
    // Each item counts 4 cells beyond digits and label: its space and a separator. The last item
    // has no separator, hence the 3 taken off below; at least one count is above 0 here, so that
    // can't wrap.
    for (const ChangeItem& item : items)
        if (item.count > 0)
            long_width += decimal_digits(item.count) + 4 + panel_cells(item.long_label);
    // All labels are long or all are short, never mixed. From column 4 with 2 staged and 11
    // modified, 4 + 25 - 3 = 26: with the end at 24 the short labels are used and the text stops
    // at column 21.
    const bool short_labels = column + long_width - 3 > end;
    line += roles.dim;
    bool first = true;
    for (const ChangeItem& item : items) {
        if (item.count == 0)
            continue;
        if (!first && column < end)
            column += push_cut(line, PANEL_SEPARATOR, end - column);
        first = false;
        // A number is never cut. The first that doesn't fit ends the list, and break rather than
        // return makes sure the reset below is still written.
        if (column + decimal_digits(item.count) > end)
            break;
        text::push_decimal(item.count, line);
        column += decimal_digits(item.count);
        column += push_cut(line, " ", room_left(end, column));
        column += push_cut(line, short_labels ? item.short_label : item.long_label, room_left(end, column));
    }
    line += roles.reset;
    return column;
}

uint64_t push_pr_checks(const app::SidePanelSnapshot& s, const SidePanelRoles& roles, bool compact, uint64_t column,
                        uint64_t end, std::string& line)
{
    // Without checks nothing is written, not even the leading separator, and the column comes back
    // unchanged.
    if (s.checks_total == 0)
        return column;
    if (column < end) {
        line += roles.dim;
        column += push_cut(line, compact ? " " : " \u00b7 ", end - column);
        line += roles.reset;
    }
    if (column < end) {
        // One failure outweighs everything else and pending comes next; the tick appears only with
        // neither. Ten checks with one failed and three pending show the cross.
        if (s.checks_failed > 0) {
            line += roles.error;
            column += push_cut(line, "\u2717", end - column);
        } else if (s.checks_pending > 0) {
            line += roles.heading;
            column += push_cut(line, "\u25d0", end - column);
        } else {
            line += roles.added;
            column += push_cut(line, "\u2713", end - column);
        }
        line += roles.reset;
    }
    column += push_cut(line, compact ? std::string_view(" ") : panel_tr(" checks "), room_left(end, column));
    // Passed and total stand or fall together: "7/10" needs 1 + 2 + 1 = 4 cells, and with fewer
    // left neither is written.
    const uint64_t numbers = decimal_digits(s.checks_passed) + decimal_digits(s.checks_total) + 1;
    if (column + numbers <= end) {
        text::push_decimal(s.checks_passed, line);
        line += '/';
        text::push_decimal(s.checks_total, line);
        column += numbers;
    }
    return column;
}

void side_repo_sections_draw(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    if (!s.files.empty())
        draw_files(w, s);
    // Git state 3 leaves out both sections. The pull request is drawn for states 0 and 1 alone,
    // and 1 adds the offline word to it.
    if (s.git_state != 3) {
        draw_git(w, s);
        if (s.git_state == 0 || s.git_state == 1)
            draw_pr(w, s);
    }
    // Waiting letters are enough to show the section, even with no peer in the list.
    if (s.peers_on && (!s.peers.empty() || s.letters_waiting > 0))
        draw_peers(w, s);
    if (!s.mcp_servers.empty())
        draw_mcp(w, s);
}

} // namespace quarnel::screen
