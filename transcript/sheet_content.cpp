// transcript/sheet_content.cpp: the transcript sheet is filled incrementally from the output log's
// pushed counter, so a long session is not rebuilt every frame; the live texts are re-pushed at
// most every 100 ms.

#include "transcript/sheet_content.h"
#include "app/app_state.h"

#include <algorithm>
#include <optional>

#include "console/width.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::transcript {

namespace {

using app::SheetKind;
using render::TranscriptItemKind;

// These numbers are the style stored with each sheet entry. entry_look writes some of them out as
// literals (6 for thinking and tool output, 5 for tool errors, 14 for stop notices), so a
// renumbering has to reach both places.
constexpr uint8_t ROLE_PLAIN = 0;
constexpr uint8_t ROLE_HEADING = 1;
constexpr uint8_t ROLE_DIM = 6;
constexpr uint8_t ROLE_ADDED = 8;
constexpr uint8_t ROLE_REMOVED = 9;
constexpr uint8_t ROLE_ALARM = 5;
constexpr uint8_t ROLE_CAUTION = 14;
// Counted in characters, not bytes or cells, so a line of multi-byte text is searched as far as an
// ASCII one.
constexpr size_t HANG_SEARCH_CHARS = 20;
// Holds back refills caused by the live texts alone; a moved log counter refills at once.
constexpr auto LIVE_REFILL_PACE = std::chrono::milliseconds(100);
constexpr std::string_view NOTHING_YET = "nothing yet: the transcript starts with the first request";

// How one kind of log entry is laid out: `first` leads its first line, `next` each later one, and
// `blank` asks for an empty line before the entry unless the sheet has no content yet.
struct EntryLook {
    std::string_view first;
    std::string_view next;
    uint8_t style;
    bool blank;
};

// Where both prefixes are non-empty they are a mark or rule plus a space, or two spaces, so
// continuation lines stand under the first line's text. Letters carry a rule down their later
// lines instead of blanks.
EntryLook entry_look(TranscriptItemKind kind)
{
    switch (kind) {
    case TranscriptItemKind::Prompt:
        return {"\xE2\x80\xBA ", "  ", 3, true}; // "› "
    case TranscriptItemKind::Thinking:
        return {"\xE2\x88\x97 ", "  ", 6, false}; // "∗ "
    case TranscriptItemKind::Answer:
        return {"", "", 0, true};
    case TranscriptItemKind::ToolCall:
        return {"\xE2\x97\x8F ", "  ", 1, true}; // "● "
    case TranscriptItemKind::ToolOutput:
        return {"  ", "  ", 6, false};
    case TranscriptItemKind::ToolError:
        return {"  ", "  ", 5, false};
    case TranscriptItemKind::Diff:
        // For a diff only the `blank` flag is used: sheet_push_entry writes its own indent and
        // takes the style of each line from diff_line_style.
        return {"  ", "  ", 6, false};
    case TranscriptItemKind::StopNotice:
        return {"", "  ", 14, false};
    case TranscriptItemKind::LetterIn:
        return {"\xE2\x86\x90 ", "\xE2\x94\x83 ", 15, true}; // "← ", "┃ "
    case TranscriptItemKind::LetterOut:
        return {"\xE2\x86\x92 ", "\xE2\x94\x86 ", 15, true}; // "→ ", "┆ "
    // Leaves the switch for the return below it, which also serves a value that matches no
    // enumerator.
    case TranscriptItemKind::SideResult:
        break;
    }
    return {"\xE2\x97\x87 ", "  ", 6, true}; // "◇ "
}

// Calls `line(text)` for each line: split at line feeds, a carriage return before one dropped, no
// extra line after a final line feed; nothing for an empty text.
template <class Line>
void for_each_line(std::string_view text, Line&& line)
{
    // Empty lines inside the text are kept: "a\r\n\nb\n" gives "a", "" and "b". After the last
    // feed `start` equals the size, so the loop ends without a fourth piece.
    size_t start = 0;
    while (start < text.size()) {
        const size_t feed = text.find('\n', start);
        std::string_view piece = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (feed != std::string_view::npos && piece.ends_with('\r'))
            piece.remove_suffix(1);
        line(piece);
        if (feed == std::string_view::npos)
            break;
        start = feed + 1;
    }
}

// The prefix is copied as it is and only `text` passes through the sanitizer, so outside text
// belongs in `text`, not in `prefix`.
void push_line(app::SheetState& sheet, std::string_view prefix, std::string_view text, uint8_t style)
{
    std::string line(prefix);
    text::push_sanitized_text(text, line);
    sheet.entries.push_back({std::move(line), style});
}

// Counts bytes, a tab as one.
size_t leading_white_space(std::string_view line)
{
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at;
}

bool is_blank(std::string_view line) { return text::trim_unicode_white_space(line).empty(); }

// The role a context bar's closing percentage asks for, if it is a plain whole number.
std::optional<uint8_t> context_bar_role(std::string_view line)
{
    // The bar must start right after exactly two spaces. "  ━━━───  72%" yields the word "72%",
    // then 72, then the caution role; a leading plus is accepted, while "7.5%" gives no role
    // because of its point.
    if (!line.starts_with("  "))
        return std::nullopt;
    const std::string_view after = line.substr(2);
    if (!after.starts_with("\xE2\x94\x80") && !after.starts_with("\xE2\x94\x81")) // "─", "━"
        return std::nullopt;
    std::string_view word = text::trim_ascii_white_space(line);
    if (const size_t space = word.rfind(' '); space != std::string_view::npos)
        word = word.substr(space + 1);
    if (!word.ends_with('%'))
        return std::nullopt;
    word.remove_suffix(1);
    if (word.starts_with('+'))
        word.remove_prefix(1);
    if (word.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The cap keeps a long run of digits from overflowing. It cannot change the result, since
        // everything from 80 up gets the same role.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), 1000);
    }
    return value < 60 ? ROLE_ADDED : value < 80 ? ROLE_CAUTION : ROLE_ALARM;
}

// Entries and row counts are checked separately because pushing a line adds no count, so the
// counts may be the shorter list. Neither list ever grows here, and the counts of the entries that
// stay are kept.
void sheet_cut_to(app::SheetState& sheet, size_t count)
{
    if (sheet.entries.size() > count)
        sheet.entries.resize(count);
    if (sheet.row_counts.size() > count)
        sheet.row_counts.resize(count);
}

// With 20 body rows and 110 in total, first row 90 is the bottom and 89 is not. A text shorter
// than the window also counts as at the bottom.
bool at_bottom(const app::SheetState& sheet)
{
    return sheet.first_row + sheet.body_rows >= sheet.total_rows;
}

} // namespace

std::string_view sheet_kind_title(SheetKind kind)
{
    switch (kind) {
    case SheetKind::RoleTemplate:
    case SheetKind::RoleTemplateRecent:
        return state::translate_ui_text("role templates");
    case SheetKind::SessionCommands:
        return "commands of the session";
    case SheetKind::Keys:
        return "keys";
    case SheetKind::ModelTools:
        return "what the model may call";
    case SheetKind::Subagents:
        return "subagents";
    case SheetKind::McpServers:
        return "MCP servers";
    case SheetKind::Context:
        return "context";
    case SheetKind::UsageReport:
        return "usage";
    case SheetKind::Permissions:
        return "permissions";
    case SheetKind::Transcript:
        return "transcript";
    case SheetKind::Session:
        return "session";
    case SheetKind::SessionRole:
        return state::translate_ui_text("session role");
    case SheetKind::ReviewRole:
        return state::translate_ui_text("review role");
    case SheetKind::NextStep:
        return state::translate_ui_text("next step");
    case SheetKind::Goal:
        return "goal";
    case SheetKind::Changes:
        return "changes";
    case SheetKind::File:
        return "file";
    case SheetKind::Subagent:
        return "subagent";
    case SheetKind::Job:
        return "job";
    case SheetKind::Git:
        return "git";
    case SheetKind::Memory:
        return "memory";
    case SheetKind::Schedule:
        return "schedule";
    case SheetKind::Skills:
        return "skills";
    case SheetKind::Stats:
        return "stats";
    case SheetKind::Linear:
        return "linear";
    case SheetKind::Rsi:
        break;
    }
    return "rsi";
}

// `text` is read after the old entries, hint and find text are cleared, so it must not point into
// this sheet. The kind is set early because both the key line and sheet_push_paragraphs read it.
void sheet_open(app::SheetState& sheet, SheetKind kind, std::string_view title, std::string_view text)
{
    sheet.open = true;
    sheet.kind = static_cast<uint8_t>(kind);
    sheet.title.assign(title);
    sheet.entries.clear();
    sheet.row_counts.clear();
    sheet.counted_width = 0;
    sheet.show_selected = false;
    sheet.follow_end = false;
    sheet.go_to_find = false;
    sheet.find_typing = false;
    sheet.find_text.clear();
    sheet.find_highlight_off = false;
    sheet.hint.clear();
    sheet.position.clear();
    sheet.first_row = 0;
    // Built only after the find state and the hint are cleared, as either would take precedence
    // over the kind's own key line.
    sheet.key_line = sheet_footer_text(sheet);
    // The repository's texts are diffs and commits: their lines keep their own breaks.
    if (kind == SheetKind::Git)
        diff_text_push(sheet, text);
    else
        sheet_push_paragraphs(sheet, text, ROLE_PLAIN);
}

void keys_sheet_open(app::AppState& state, std::string_view text)
{
    sheet_open(state.sheet_view, SheetKind::Keys, state::translate_ui_text("keys"), text);
}

// An empty text adds nothing, not even the first prefix.
void sheet_push_text(app::SheetState& sheet, std::string_view text, uint8_t style, std::string_view first_prefix,
                     std::string_view next_prefix)
{
    bool first = true;
    for_each_line(text, [&](std::string_view line) {
        push_line(sheet, first ? first_prefix : next_prefix, line, style);
        first = false;
    });
}

uint64_t line_hang_width(std::string_view line)
{
    // The gap search starts behind the indent, so leading spaces are not taken for a column gap.
    // In "  /help   show keys" the gap is at byte 7 and the text after it at byte 10, which gives
    // a hang of 10.
    const size_t lead = leading_white_space(line);
    // The end of the line's first 20 characters.
    size_t limit = 0;
    for (size_t chars = 0; limit < line.size() && chars < HANG_SEARCH_CHARS; ++chars)
        limit += text::utf8_decode_at(line, limit).length;
    const size_t gap = line.substr(0, limit).find("  ", lead);
    if (gap != std::string_view::npos) {
        size_t text_at = gap;
        while (text_at < line.size() && line[text_at] == ' ')
            ++text_at;
        // Spaces that run to the end of the line open no second column; such a line falls back to
        // its indent.
        if (text_at < line.size())
            return console::styled_text_width(line.substr(0, text_at));
    }
    return console::styled_text_width(line.substr(0, lead));
}

// Each pushed line sets the hang that the next line's indent is compared with. After "  /help
// show the", a line of ten spaces and "keys" extends the same entry to "  /help   show the keys".
// A joined line leaves the hang alone, so several continuations can follow one another.
void sheet_push_paragraphs(app::SheetState& sheet, std::string_view text, uint8_t style)
{
    // The side panel's lines are laid out already, each an item a press may name.
    const bool joins = sheet.kind != static_cast<uint8_t>(SheetKind::SessionRole)
                       && sheet.kind != static_cast<uint8_t>(SheetKind::ReviewRole)
                       && sheet.kind != static_cast<uint8_t>(SheetKind::Session);
    const bool context = sheet.kind == static_cast<uint8_t>(SheetKind::Context);
    // Zero means that nothing can be joined. Starting there keeps the first line of this text off
    // an entry that an earlier call pushed.
    uint64_t hang = 0;
    for_each_line(text, [&](std::string_view line) {
        const size_t lead = leading_white_space(line);
        // Without the test for zero, every unindented line would match a hang of 0 and be glued to
        // the one before.
        if (!sheet.entries.empty() && hang != 0 && joins && lead == hang && !is_blank(line)) {
            std::string& last = sheet.entries.back().text;
            last += ' ';
            text::push_sanitized_text(text::trim_unicode_white_space(line), last);
            return;
        }
        uint8_t line_style = style;
        if (context)
            line_style = context_bar_role(line).value_or(style);
        push_line(sheet, "", line, line_style);
        hang = line_hang_width(line);
        // A hang equal to the indent means the line has no second column, so the next line at that
        // indent is a line of its own. A blank line ends a run of continuations the same way.
        if (hang == lead)
            hang = 0;
    });
    sheet.counted_width = 0;
}

// Unlike diff_line_style, this keeps the leading sign in the shown text and tells the file headers
// from changed lines: "+x" is added, "+++ b/x" plain.
void diff_text_push(app::SheetState& sheet, std::string_view text)
{
    for_each_line(text, [&](std::string_view line) {
        uint8_t role = ROLE_PLAIN;
        if (line.starts_with('+') && !line.starts_with("+++"))
            role = ROLE_ADDED;
        else if (line.starts_with('-') && !line.starts_with("---"))
            role = ROLE_REMOVED;
        else if (line.starts_with("@@") || line.starts_with("diff --git") || line.starts_with("commit "))
            role = ROLE_HEADING;
        push_line(sheet, "", line, role);
    });
    sheet.counted_width = 0;
}

// The returned text is a view into `line` and lives no longer than it. An empty line comes back
// dim and empty.
std::pair<uint8_t, std::string_view> diff_line_style(std::string_view line)
{
    if (line.starts_with('+'))
        return {ROLE_ADDED, line.substr(1)};
    if (line.starts_with('-'))
        return {ROLE_REMOVED, line.substr(1)};
    if (line.starts_with(' '))
        return {ROLE_DIM, line.substr(1)};
    return {ROLE_DIM, line};
}

// Two hunks give "change 1 of 2", its lines, an empty line, "change 2 of 2" and its lines. The
// sheet is opened first because opening discards the entries.
void changes_sheet_open(app::SheetState& sheet, std::string_view title, const std::vector<std::string>& hunks)
{
    sheet_open(sheet, SheetKind::Changes, title, "");
    sheet.entries.clear();
    for (size_t i = 0; i < hunks.size(); ++i) {
        if (i > 0)
            sheet.entries.push_back({std::string(), ROLE_PLAIN});
        sheet.entries.push_back(
            {state::translate_filled("change {} of {}", {std::to_string(i + 1), std::to_string(hunks.size())}),
             ROLE_HEADING});
        for_each_line(hunks[i], [&](std::string_view line) {
            const auto [style, shown] = diff_line_style(line);
            push_line(sheet, "  ", shown, style);
        });
    }
    sheet.counted_width = 0;
}

void sheet_push_entry(app::SheetState& sheet, TranscriptItemKind kind, std::string_view text, bool& content)
{
    const EntryLook look = entry_look(kind);
    if (look.blank && content)
        sheet.entries.push_back({std::string(), ROLE_PLAIN});
    if (kind == TranscriptItemKind::Diff) {
        for_each_line(text, [&](std::string_view line) {
            const auto [style, shown] = diff_line_style(line);
            push_line(sheet, "  ", shown, style);
        });
    } else {
        sheet_push_text(sheet, text, look.style, look.first, look.next);
    }
    // Stays false while nothing has been pushed, so an empty first entry does not make the next
    // one start with a blank line.
    content = content || !sheet.entries.empty();
}

// The sheet holds the log's entries first, `settled` of them, and a temporary tail of live texts
// behind them. Each call cuts the tail off, adds what the log gained, notes the new settled count
// and pushes the tail again.
void transcript_sheet_fill(app::AppState& state, bool full, const LiveTexts& live,
                           std::chrono::steady_clock::time_point now)
{
    app::SheetState& sheet = state.sheet_view;
    app::TranscriptSheetFill& fill = state.transcript_sheet_fill;
    const render::TranscriptLog& log = state.output_log;
    sheet_cut_to(sheet, fill.settled);
    const uint64_t pushed = log.pushed;
    bool content = !sheet.entries.empty();
    // The first comparison keeps the unsigned subtraction from wrapping if the counter went back;
    // the second makes sure that every unseen item is still in the log. With 95 seen, 100 pushed
    // and 40 items held, the loop starts at index 35; with 50 unseen and 40 held, the sheet is
    // rebuilt.
    if (!full && fill.seen <= pushed && pushed - fill.seen <= log.items.size()) {
        for (size_t i = log.items.size() - static_cast<size_t>(pushed - fill.seen); i < log.items.size(); ++i)
            sheet_push_entry(sheet, log.items[i].kind, log.items[i].text, content);
    } else {
        sheet.entries.clear();
        sheet.row_counts.clear();
        sheet.counted_width = 0;
        content = false;
        for (const render::TranscriptItem& item : log.items)
            sheet_push_entry(sheet, item.kind, item.text, content);
    }
    fill.seen = pushed;
    // Taken before the live texts are pushed. Counted later, the tail would survive the next cut
    // and stand beside the log's own entry for the same words.
    fill.settled = sheet.entries.size();
    // Recorded even when the text is blank and not shown, so that an unchanged blank text does not
    // cause a refill each frame.
    fill.thinking_bytes = live.thinking.size();
    fill.answer_bytes = live.answer.size();
    fill.at = now;
    if (!is_blank(live.thinking))
        sheet_push_entry(sheet, TranscriptItemKind::Thinking, live.thinking, content);
    if (!is_blank(live.answer))
        sheet_push_entry(sheet, TranscriptItemKind::Answer, live.answer, content);
    // Lies beyond the settled count, so the next fill removes it like the live tail.
    if (sheet.entries.empty())
        sheet.entries.push_back({std::string(state::translate_ui_text(NOTHING_YET)), ROLE_DIM});
}

void transcript_sheet_refresh(app::AppState& state, const LiveTexts& live, std::chrono::steady_clock::time_point now)
{
    app::SheetState& sheet = state.sheet_view;
    if (!sheet.open || sheet.kind != static_cast<uint8_t>(SheetKind::Transcript))
        return;
    const app::TranscriptSheetFill& fill = state.transcript_sheet_fill;
    // Tests for any difference, not just growth, so a counter that went back also leads to a fill,
    // which then rebuilds.
    const bool log_moved = fill.seen != state.output_log.pushed;
    // Only byte counts are compared, which spares a comparison of the whole texts on each frame.
    const bool live_moved = fill.thinking_bytes != live.thinking.size() || fill.answer_bytes != live.answer.size();
    if (!log_moved && !live_moved)
        return;
    // Skipping leaves the recorded sizes as they were, so the change is still noticed later: text
    // that grows 40 ms after a fill is shown by the first frame at 100 ms or more.
    if (!log_moved && fill.at && now - *fill.at < LIVE_REFILL_PACE)
        return;
    // Judged before the new lines arrive. A view scrolled up is left where it is, as `follow_end`
    // is only ever set here, not cleared.
    const bool was_at_bottom = at_bottom(sheet);
    transcript_sheet_fill(state, false, live, now);
    if (was_at_bottom)
        sheet.follow_end = true;
}

void transcript_sheet_open(app::AppState& state, const LiveTexts& live, std::chrono::steady_clock::time_point now)
{
    sheet_open(state.sheet_view, SheetKind::Transcript, state::translate_ui_text(sheet_kind_title(SheetKind::Transcript)), "");
    // Opening has emptied the entries, so the old settled and seen counts no longer describe the
    // sheet and must go before the fill.
    state.transcript_sheet_fill = {};
    transcript_sheet_fill(state, true, live, now);
    // Must come after sheet_open, which turns following off.
    state.sheet_view.follow_end = true;
}

// The first match wins: a find being typed, then a find text already entered, then the hint, then
// the kind's keys. A hint is therefore hidden while a find text is set, and it is returned
// untranslated.
std::string sheet_footer_text(const app::SheetState& sheet)
{
    if (sheet.find_typing)
        return std::string(state::translate_ui_text("find: ")) + sheet.find_text + std::string(state::translate_ui_text("\xE2\x96\x8F \xC2\xB7 Enter \xE2\x80\x94 find \xC2\xB7 Esc \xE2\x80\x94 cancel"));
    if (!sheet.find_text.empty())
        return std::string(state::translate_ui_text("n/N \xE2\x80\x94 next/previous \xC2\xAB")) + sheet.find_text
               + std::string(state::translate_ui_text("\xC2\xBB \xC2\xB7 Ctrl+F \xE2\x80\x94 find \xC2\xB7 Esc \xE2\x80\x94 close"));
    if (!sheet.hint.empty())
        return sheet.hint;
    if (sheet.kind == static_cast<uint8_t>(SheetKind::Job))
        return std::string(state::translate_ui_text(
            "\xE2\x86\x91\xE2\x86\x93 PgUp/PgDn \xE2\x80\x94 scroll \xC2\xB7 End \xE2\x80\x94 follow \xC2\xB7 Ctrl+F \xE2\x80\x94 find \xC2\xB7 k \xE2\x80\x94 stop \xC2\xB7 Esc \xE2\x80\x94 back"));
    if (sheet.kind == static_cast<uint8_t>(SheetKind::Git))
        return std::string(state::translate_ui_text(
            "\xE2\x86\x91\xE2\x86\x93 PgUp/PgDn Home/End \xE2\x80\x94 scroll \xC2\xB7 Ctrl+F \xE2\x80\x94 find \xC2\xB7 Esc \xE2\x80\x94 back"));
    return std::string(state::translate_ui_text(
        "\xE2\x86\x91\xE2\x86\x93 PgUp/PgDn Home/End \xE2\x80\x94 scroll \xC2\xB7 a letter or Ctrl+F \xE2\x80\x94 find \xC2\xB7 q, Esc \xE2\x80\x94 close"));
}

} // namespace quarnel::transcript
