// keys/line_editor_edits.cpp: the editor's changes: typing, deleting, kills and yanks, undo and
// redo, Enter and submission, pastes and placeholders, clicks and whole-text replacement.
#include <algorithm>
#include <string>

#include "app/input_box.h"
#include "keys/line_editor.h"
#include "keys/line_editor_ops.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace editor_ops {

namespace {

// The cursor must lie within the text, or insert throws, and at a character's start, or it splits
// one. No undo step is taken here: callers take theirs first.
void insert_at_cursor(LineEditor& ed, std::string_view s)
{
    ed.text.insert(ed.cursor, s);
    ed.cursor += s.size();
}

// Kills in a row gather in one entry, so one yank restores them together. In "one two three", two
// backward word kills from the end cut "three", then "two ", and the entry reads "two three". Any
// other state of last_kill starts a new entry.
void push_kill(LineEditor& ed, std::string killed, bool forward)
{
    if (ed.last_kill == KILL_NONE || ed.kill_ring.empty()) {
        // The newest entry is at the back, so a full ring drops its front one.
        if (ed.kill_ring.size() == LineEditor::MAX_KILLS)
            ed.kill_ring.erase(ed.kill_ring.begin());
        ed.kill_ring.push_back(std::move(killed));
    } else if (ed.last_kill == KILL_FORWARD || forward) {
        ed.kill_ring.back() += killed;
    } else {
        ed.kill_ring.back().insert(0, killed);
    }
    ed.last_kill = forward ? KILL_FORWARD : KILL_BACKWARD;
}

// paste_clean_text copies these code points as they are; all others but line breaks go through
// push_sanitized_char.
bool is_kept_format_char(char32_t c)
{
    return c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F || c == 0xFEFF ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F);
}

} // namespace

EditResult type_char(LineEditor& ed, char32_t c)
{
    const uint8_t kind = text::is_unicode_white_space(c) ? EDIT_WHITE_SPACE : EDIT_WORD_CHARS;
    ed.yank_active = false;
    // A run of one kind shares one undo step. Typing "ab cd" takes three: before "a", before the
    // space and before "c", so the first undo removes only "cd".
    if (kind != ed.last_edit)
        snapshot(ed);
    ed.last_edit = kind;
    ed.last_kill = KILL_NONE;
    char bytes[4];
    insert_at_cursor(ed, std::string_view(bytes, text::utf8_encode(bytes, c)));
    return changed();
}

EditResult delete_char(LineEditor& ed, bool backward)
{
    ed.last_kill = KILL_NONE;
    // A placeholder that touches the cursor on the deleting side goes whole; failing that, one
    // that holds the cursor inside. Cutting out a single character would leave text that no longer
    // matches its pair and so would not expand on submission.
    std::optional<Span> whole = backward ? placeholder_ending_at(ed, ed.cursor) : placeholder_starting_at(ed, ed.cursor);
    if (!whole)
        whole = placeholder_holding(ed, ed.cursor, false);
    Span span;
    if (whole) {
        snapshot(ed);
        // Not EDIT_DELETE_CHARS, so a character deleted next gets its own undo step.
        ed.last_edit = EDIT_OTHER;
        span = *whole;
    } else {
        span = backward ? Span{prev_boundary(ed.text, ed.cursor), ed.cursor}
                        : Span{ed.cursor, next_boundary(ed.text, ed.cursor)};
        // Nothing to delete at the text's start or end; leaving before the snapshot keeps the redo
        // steps.
        if (span.start == span.end)
            return ignored();
        if (ed.last_edit != EDIT_DELETE_CHARS)
            snapshot(ed);
        ed.last_edit = EDIT_DELETE_CHARS;
    }
    ed.yank_active = false;
    ed.text.erase(span.start, span.end - span.start);
    ed.cursor = span.start;
    // The recalled line counts as the user's own from here on, so Down no longer swaps it for
    // saved_line.
    ed.browsing = false;
    return changed();
}

EditResult kill_range(LineEditor& ed, size_t from, size_t to, bool forward)
{
    // An empty range leaves last_kill untouched, so the run of kills goes on.
    if (from >= to)
        return ignored();
    snapshot(ed);
    ed.last_edit = EDIT_OTHER;
    ed.yank_active = false;
    // push_kill reads last_kill from the previous key to decide whether to join, so it must not be
    // reset before this call. The text is copied out before the erase.
    push_kill(ed, ed.text.substr(from, to - from), forward);
    ed.text.erase(from, to - from);
    ed.cursor = from;
    ed.browsing = false;
    return changed();
}

EditResult yank(LineEditor& ed, bool pop)
{
    if (ed.kill_ring.empty())
        return ignored();
    // A pop replaces the last yank only while the cursor still stands at that yank's end and the
    // ring has another entry. Otherwise the key acts as a plain yank.
    const bool pops = pop && ed.kill_ring.size() > 1 && ed.yank_active && ed.cursor <= ed.text.size() &&
                      ed.yank_start + ed.yank_len == ed.cursor;
    if (pops) {
        // The index counts back from the newest: with 3 entries the pops show ring index 1, then
        // 0, then 2 again. No snapshot is taken, so one undo removes the yank however often it was
        // popped.
        ed.yank_index = (ed.yank_index + 1) % ed.kill_ring.size();
        const std::string& entry = ed.kill_ring[ed.kill_ring.size() - 1 - ed.yank_index];
        ed.text.replace(ed.yank_start, ed.yank_len, entry);
        ed.yank_len = entry.size();
    } else {
        snapshot(ed);
        ed.last_kill = KILL_NONE;
        ed.last_edit = EDIT_OTHER;
        ed.yank_index = 0;
        const std::string& entry = ed.kill_ring.back();
        ed.yank_start = ed.cursor;
        ed.yank_len = entry.size();
        ed.text.insert(ed.cursor, entry);
    }
    ed.cursor = ed.yank_start + ed.yank_len;
    ed.yank_active = true;
    ed.browsing = false;
    return changed();
}

namespace {

// Undo and redo are the same move with the lists swapped: the current state goes onto one, and the
// state to show comes off the other.
EditResult step_back(LineEditor& ed, UndoSteps& from, UndoSteps& to)
{
    if (from.empty())
        return ignored();
    // The line's buffer goes to the other list and the step's comes out: no text is copied, so
    // an undo in a long prompt costs what it costs in a short one.
    editor_push_undo_moved(to, ed.text, ed.cursor);
    uint64_t cursor = 0;
    from.pop_into(ed.text, cursor);
    // The stored cursor is cut to the text's size and to a character's start, as later edits index
    // the text with it.
    ed.cursor = text::utf8_floor_boundary(ed.text, std::min<uint64_t>(cursor, ed.text.size()));
    ed.browsing = false;
    ed.yank_active = false;
    ed.last_kill = KILL_NONE;
    // Makes the next typed or deleted character take a fresh snapshot.
    ed.last_edit = EDIT_MOVE;
    return changed();
}

} // namespace

EditResult undo(LineEditor& ed) { return step_back(ed, ed.undo, ed.redo); }
EditResult redo(LineEditor& ed) { return step_back(ed, ed.redo, ed.undo); }

EditResult clear_line(LineEditor& ed)
{
    // Undo brings the cleared line back. The pairs in pastes stay, so placeholders in it still
    // expand.
    snapshot(ed);
    ed.last_edit = EDIT_OTHER;
    ed.yank_active = false;
    ed.text.clear();
    ed.cursor = 0;
    ed.saved_line.clear();
    ed.browsing = false;
    ed.goal_col.reset();
    return changed();
}

EditResult insert_newline(LineEditor& ed)
{
    snapshot(ed);
    ed.last_edit = EDIT_OTHER;
    ed.yank_active = false;
    insert_at_cursor(ed, "\n");
    return changed();
}

EditResult enter(LineEditor& ed)
{
    // A backslash before the cursor turns Enter into a line break. One byte replaces one byte, so
    // the cursor is already right: "foo\" with cursor 4 becomes "foo" and a line feed, cursor
    // still 4.
    if (ed.cursor > 0 && ed.text[ed.cursor - 1] == '\\') {
        snapshot(ed);
        ed.last_edit = EDIT_OTHER;
        ed.yank_active = false;
        ed.text[ed.cursor - 1] = '\n';
        return changed();
    }
    return submit(ed, false);
}

EditResult submit(LineEditor& ed, bool keep_role_out)
{
    if (text::trim_unicode_white_space(ed.text).empty())
        return ignored();
    // Placeholders must be expanded while the pairs exist. History and the result both get the
    // full text, so a recalled line does not depend on pastes.
    std::string expanded = replace_all_pairs(ed.text, ed.pastes);
    // A line equal to the newest entry is not stored twice in a row.
    bool record = ed.history.empty() || ed.history.back() != expanded;
    if (keep_role_out) {
        const std::string_view start = text::trim_unicode_white_space_start(expanded);
        if (start.starts_with("/role")) {
            // Skips the five bytes of "/role". The command must end there or be followed by white
            // space: "/role x" is kept out, "/roles" is recorded.
            const std::string_view after = start.substr(5);
            if (after.empty() || text::is_unicode_white_space(text::utf8_decode_at(after, 0).code_point))
                record = false;
        }
    }
    if (record)
        ed.history.push_back(expanded);
    ++ed.submit_count;
    ed.text.clear();
    ed.cursor = 0;
    ed.browsing = false;
    ed.goal_col.reset();
    ed.saved_line.clear();
    // The kills outlive the pastes, so a yank brings back the pasted text, not a dead placeholder.
    for (std::string& killed : ed.kill_ring)
        killed = replace_all_pairs(killed, ed.pastes);
    ed.pastes.clear();
    // Old steps could bring back placeholders whose pairs have just been dropped.
    ed.undo.clear();
    ed.redo.clear();
    ed.last_edit = EDIT_MOVE;
    ed.last_kill = KILL_NONE;
    ed.yank_active = false;
    return EditResult{EditResultKind::Submit, std::move(expanded)};
}

EditResult paste(LineEditor& ed, std::string_view pasted)
{
    if (pasted.empty())
        return ignored();
    snapshot(ed);
    ed.last_edit = EDIT_OTHER;
    ed.yank_active = false;
    std::string clean = paste_clean_text(pasted);
    const size_t breaks = size_t(std::count(clean.begin(), clean.end(), '\n'));
    // A closing line feed starts no new line: "a\nb" and "a\nb\n" both count as 2.
    const size_t lines = breaks + (!clean.empty() && clean.back() == '\n' ? 0 : 1);
    // Both limits must hold for the text to go in as it is: 8 lines, or 1000 bytes on a single
    // line, already make a placeholder.
    if (lines < 8 && clean.size() < 1000) {
        insert_at_cursor(ed, clean);
    } else {
        // Pairs are dropped only on submission, so numbers do not repeat within one prompt.
        const size_t number = ed.pastes.size() + 1;
        std::string placeholder;
        if (lines > 1) {
            placeholder = "[paste #" + std::to_string(number) + " · " + std::to_string(lines) + " lines]";
        } else {
            size_t chars = 0;
            // Counts characters, not bytes: 1000 bytes of two-byte letters show as 500 chars.
            for (size_t i = 0; i < clean.size(); i += text::utf8_decode_at(clean, i).length)
                ++chars;
            placeholder = "[paste #" + std::to_string(number) + " · " + std::to_string(chars) + " chars]";
        }
        insert_at_cursor(ed, placeholder);
        ed.pastes.push_back({std::move(placeholder), std::move(clean)});
    }
    ed.goal_col.reset();
    return changed();
}

} // namespace editor_ops

using namespace editor_ops;

std::string paste_clean_text(std::string_view pasted)
{
    std::string out;
    out.reserve(pasted.size());
    bool after_cr = false;
    for (size_t i = 0; i < pasted.size();) {
        const text::Utf8Step s = text::utf8_decode_at(pasted, i);
        i += s.length;
        const char32_t c = s.code_point;
        // The previous state is read before it is overwritten. In CR LF the CR has already written
        // the line feed, so the LF adds nothing, while two LFs in a row both stay.
        const bool was_cr = after_cr;
        after_cr = c == '\r';
        if (c == '\n') {
            if (!was_cr)
                out += '\n';
        } else if (c == '\r') {
            out += '\n';
        } else if (is_kept_format_char(c)) {
            text::utf8_push(out, c);
        } else {
            text::push_sanitized_char(c, out);
        }
    }
    return out;
}

EditResult line_editor_take_submission(LineEditor& ed) { return submit(ed, true); }

void line_editor_replace_text(LineEditor& ed, std::string_view text)
{
    app::line_text_replace(ed, text, true);
}

bool line_editor_click_at(LineEditor& ed, size_t offset)
{
    offset = text::utf8_floor_boundary(ed.text, std::min(offset, ed.text.size()));
    ed.goal_col.reset();
    ed.browsing = false;
    // Passing true lets a click on the placeholder's first character open it too.
    if (auto span = placeholder_holding(ed, offset, true)) {
        const std::string_view placeholder = std::string_view(ed.text).substr(span->start, span->end - span->start);
        // The span was found by matching a pair's placeholder, so the search finds one.
        const auto pair = std::find_if(ed.pastes.begin(), ed.pastes.end(),
                                       [&](const PastePair& p) { return p.placeholder == placeholder; });
        snapshot(ed);
        ed.last_edit = EDIT_OTHER;
        ed.yank_active = false;
        // The pair stays in pastes, so an undo restores a placeholder that still expands.
        ed.text.replace(span->start, span->end - span->start, pair->content);
        ed.cursor = span->start;
        return true;
    }
    ed.cursor = offset;
    ed.last_kill = KILL_NONE;
    ed.last_edit = EDIT_MOVE;
    return false;
}

namespace {

template <class Pairs, class Pattern, class Replacement>
std::string replace_pairs(std::string_view text, const Pairs& pairs, Pattern pattern, Replacement replacement)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& pair : pairs) {
            const std::string_view p = pattern(pair);
            // An empty pattern would match without moving i and never end.
            if (!p.empty() && text.substr(i).starts_with(p)) {
                out += replacement(pair);
                i += p.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // Unmatched text is copied a whole character at a time, so patterns are tried only
            // where a character starts.
            const size_t n = text::utf8_decode_at(text, i).length;
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace

std::string replace_all_pairs(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    return replace_pairs(text, pairs, [](const auto& p) -> std::string_view { return p.first; },
                         [](const auto& p) -> std::string_view { return p.second; });
}

std::string replace_all_pairs(std::string_view text, const std::vector<PastePair>& pairs)
{
    return replace_pairs(text, pairs, [](const PastePair& p) -> std::string_view { return p.placeholder; },
                         [](const PastePair& p) -> std::string_view { return p.content; });
}

} // namespace quarnel::keys
