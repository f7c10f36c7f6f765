/*
 * Turns key presses in the memory window into changes to its list, filter, delete question and
 * fact form, and into jobs on the session's memory store. memory_window_key gives the key to the
 * open form first, then to a pending delete question, and otherwise to the list. Saving, moving,
 * pinning and forgetting all go through memory_job_start, which hands the store, the window's job
 * slot and the job to a worker. The list selection is a position in window.visible, which holds
 * indexes into window.rows; the handlers take such a row index and check it against the rows
 * before use. After the filter or view changes, memory_window_summary has to run so that the list
 * follows.
 */
#include "keys/memory_window_keys.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/memory/harvest_digest.h"
#include "agent/memory/stores.h"
#include "app/fact_form.h"
#include "app/memory_views.h"
#include "app/memory_window_state.h"
#include "app/notices.h"
#include "app/sheet_state.h"
#include "keys/keys_table.h"
#include "keys/window_keys.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

agent::MemoryScope memory_scope_of(bool global) { return global ? agent::MemoryScope::Global : agent::MemoryScope::Project; }

void memory_flash_now(app::AppState& state, std::string text)
{
    app::flash_for(state, std::move(text), std::chrono::steady_clock::now());
}

// When true, the callers choose the Russian wording written beside the English one in this code.
bool memory_russian_now() { return state::lang_translates_now(); }

// A typed character: a Char with no modifier or with Shift alone.
bool memory_typed(const console::KeyEvent& key)
{
    // Ctrl and Alt combinations are not text, which leaves them free to be commands.
    return key.code.tag() == KeyTag::Char && (key.mods & ~console::MOD_SHIFT) == 0;
}

// Ctrl and the letter (either case: a terminal may send the capital with Ctrl).
bool memory_ctrl_letter(const console::KeyEvent& key, char32_t letter)
{
    // Pass `letter` in lower case: subtracting 0x20 gives its capital, as 'x' 0x78 gives 'X' 0x58.
    // The modifier must be Ctrl alone, so Ctrl+Shift does not match.
    return key.mods == console::MOD_CTRL && key.code.tag() == KeyTag::Char &&
           (key.code.ch() == letter || key.code.ch() == letter - 0x20);
}

// The stored live fact of a row (scope and exact key), read under the store's lock.
std::optional<agent::MemoryFact> memory_stored_fact(app::AppState& state, const app::MemoryWindowRow& row)
{
    // Gives nullopt without a session memory, and also when the fact has gone from the store since
    // the rows were built, so callers must handle both.
    agent::SessionMemory* memory = app::session_memory(state);
    if (!memory)
        return std::nullopt;
    for (agent::MemoryFact& fact : agent::memory_facts_live_sorted(memory->stores))
        if (fact.scope == memory_scope_of(row.global) && fact.key == row.key)
            return std::move(fact);
    return std::nullopt;
}

// The question and form go too; otherwise one left over would take the first keys when the window
// is opened again.
void memory_window_close(app::MemoryWindow& window)
{
    window.open = false;
    window.question.reset();
    window.form.reset();
}

// Enter on a fact: the fact whole with its earlier revisions in a sheet; the window closes.
void memory_fact_view_open(app::AppState& state, size_t row_index)
{
    app::MemoryWindow& window = *state.memory_window;
    agent::SessionMemory* memory = app::session_memory(state);
    // The returns here and below leave the window open: it closes only once there is a fact to
    // show.
    if (!memory || row_index >= window.rows.size())
        return;
    const app::MemoryWindowRow& row = window.rows[row_index];
    // The text comes fresh from the store, while the meta line and the time are taken from the row
    // as listed.
    const std::optional<agent::MemoryFact> fact = memory_stored_fact(state, row);
    if (!fact)
        return;
    const bool russian = memory_russian_now();
    const std::string title = "memory \xC2\xB7 " + row.key;
    std::string body = fact->text;
    body += "\n\n";
    body += row.meta;
    body += "\n";
    body += russian ? "\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBD " : "written ";
    body += agent::utc_minute_stamp(row.at);
    body += russian ? "; Ctrl+E \xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xB8\xD1\x82\xD1\x8C, Ctrl+M "
                      "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBD\xD0\xB5\xD1\x81\xD1\x82\xD0\xB8 \xD0\xB2 /memory"
                    : "; Ctrl+E edits, Ctrl+M moves scope in /memory";
    const std::vector<agent::MemoryFact> revisions = agent::memory_fact_history(*memory, fact->scope, fact->key);
    // These pointers lead into `revisions`, which must stay alive and unchanged until the loop
    // below is done.
    const std::vector<const agent::MemoryFact*> earlier = fact_revisions_earlier(revisions);
    if (!earlier.empty()) {
        body += russian ? "\n\n\xD0\x9F\xD1\x80\xD0\xB5\xD0\xB4\xD1\x8B\xD0\xB4\xD1\x83\xD1\x89\xD0\xB8\xD0\xB5 "
                          "\xD1\x80\xD0\xB5\xD0\xB4\xD0\xB0\xD0\xBA\xD1\x86\xD0\xB8\xD0\xB8:\n"
                        : "\n\nEarlier revisions:\n";
        for (const agent::MemoryFact* revision : earlier) {
            body += "- rev " + std::to_string(revision->revision) + " \xC2\xB7 " + agent::utc_minute_stamp(revision->at) +
                    " \xC2\xB7 source ";
            body += text::display_safe_text(revision->source).view();
            body += ": ";
            body += text::display_safe_text(revision->text).view();
            body += "\n";
        }
    }
    memory_window_close(window);
    sheet_open(state.sheet_view, uint8_t(app::SheetKind::Memory), title, body);
}

// Ctrl+M: the fact saved into the other scope and forgotten in its own, at the revision read.
void memory_fact_move_scope(app::AppState& state, size_t row_index)
{
    app::MemoryWindow& window = *state.memory_window;
    if (!app::session_memory(state) || row_index >= window.rows.size())
        return;
    const app::MemoryWindowRow& row = window.rows[row_index];
    const std::optional<agent::MemoryFact> fact = memory_stored_fact(state, row);
    if (!fact)
        return;
    // Names the fact by the scope it will have after the move, so a project fact "editor" becomes
    // {true, "editor"}; its old scope would no longer find it.
    window.reselect = std::pair{!row.global, fact->key};
    agent::MemorySaveRequest request;
    request.key = fact->key;
    request.text = fact->text;
    request.source = fact->source;
    // Key, old scope and revision identify the fact being replaced. The target below is the
    // opposite scope, which is what makes this save a move.
    request.prior = agent::MemoryPriorIdentity{fact->key, fact->scope, fact->revision};
    request.target = memory_scope_of(!row.global);
    (void)memory_job_start(state, agent::MemorySaveJob{std::move(request)});
}

// Ctrl+P: the fact pinned or unpinned.
void memory_fact_pin_toggle(app::AppState& state, size_t row_index)
{
    app::MemoryWindow& window = *state.memory_window;
    if (!app::session_memory(state) || row_index >= window.rows.size())
        return;
    const app::MemoryWindowRow& row = window.rows[row_index];
    // The scope stays the same here, unlike in a move. The new pin state is the opposite of what
    // the row shows, not of a fresh read from the store.
    window.reselect = std::pair{row.global, row.key};
    (void)memory_job_start(state, agent::MemoryPinJob{row.key, uint8_t(memory_scope_of(row.global)), !row.pinned});
}

// The delete question's answer.
KeyOutcome memory_question_key(app::AppState& state, console::KeyEvent key)
{
    app::MemoryWindow& window = *state.memory_window;
    // The question's confirm key is Delete, so Ctrl+X is turned into it; that way the key that
    // asked can also confirm. The event is taken by value to allow this.
    if (memory_ctrl_letter(key, U'x'))
        key = console::KeyEvent{console::KeyCode::plain(KeyTag::Delete), console::MOD_NONE};
    const ConfirmMatch match = key_event_matches(window.question->confirm, key);
    // A key that is neither yes nor no leaves the question open.
    if (match == ConfirmMatch::Ignore)
        return outcome(OUTCOME_REDRAW);
    // Copied before the reset, which destroys the question holding it.
    const size_t row_index = window.question->row;
    window.question.reset();
    // The rows may have been rebuilt while the question stood, so the index is checked again.
    if (match == ConfirmMatch::No || row_index >= window.rows.size())
        return outcome(OUTCOME_REDRAW);
    const app::MemoryWindowRow& row = window.rows[row_index];
    // Shown before the job starts, so that a refusal flashed by memory_job_start comes after it.
    // The job carries the row's revision, tying the delete to the version that was listed.
    memory_flash_now(state, (memory_russian_now() ? "\xD0\xB7\xD0\xB0\xD0\xB1\xD1\x8B\xD0\xB2\xD0\xB0\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F "
                                    : "forgetting ") +
                         row.key);
    (void)memory_job_start(state, agent::MemoryForgetJob{row.key, uint8_t(memory_scope_of(row.global)), true, row.rev});
    return outcome(OUTCOME_REDRAW);
}

// ---- the fact form ----

size_t memory_char_before(std::string_view text, size_t at) { return at == 0 ? 0 : text::utf8_floor_boundary(text, at - 1); }

// The byte offset just after the character at `at`, never past the end. The minimum of 1 keeps the
// cursor moving even if the decoder reports a length of 0.
size_t memory_char_after(std::string_view text, size_t at)
{
    if (at >= text.size())
        return text.size();
    const text::Utf8Step step = text::utf8_decode_at(text, at);
    return at + std::max<size_t>(step.length, 1);
}

// Edits one field. The cursor is a byte offset that must stay on a character boundary, so moves
// and deletions go through memory_char_before and memory_char_after. Unmatched keys change
// nothing, nor does Backspace at the start or Delete at the end.
void memory_field_key(app::FormTextField& field, const console::KeyEvent& key)
{
    std::string& text = field.text;
    if (memory_typed(key)) {
        (void)app::form_text_field_insert(field, key.code.ch());
        return;
    }
    if (memory_ctrl_letter(key, U'a')) {
        field.cursor = 0;
    } else if (memory_ctrl_letter(key, U'e')) {
        field.cursor = text.size();
    } else if (memory_ctrl_letter(key, U'u')) {
        // Only the part before the cursor goes: with the cursor after "abc" in "abcde", "de" is
        // left and the cursor is 0.
        text.erase(0, field.cursor);
        field.cursor = 0;
    } else if (key.is_plain(KeyTag::Backspace) && field.cursor > 0) {
        // The start is worked out before the erase, as it also becomes the new cursor.
        const size_t from = memory_char_before(text, field.cursor);
        text.erase(from, field.cursor - from);
        field.cursor = from;
    } else if (key.is_plain(KeyTag::Delete) && field.cursor < text.size()) {
        text.erase(field.cursor, memory_char_after(text, field.cursor) - field.cursor);
    } else if (key.is_plain(KeyTag::Left)) {
        field.cursor = memory_char_before(text, field.cursor);
    } else if (key.is_plain(KeyTag::Right)) {
        field.cursor = memory_char_after(text, field.cursor);
    } else if (key.is_plain(KeyTag::Home)) {
        field.cursor = 0;
    } else if (key.is_plain(KeyTag::End)) {
        field.cursor = text.size();
    }
}

// Needs window.form to be set. Enter, Esc and the focus keys are handled before the field sees the
// key, so they work the same in whichever field has the focus.
KeyOutcome memory_form_key(app::AppState& state, const console::KeyEvent& key)
{
    app::MemoryWindow& window = *state.memory_window;
    app::FactForm& form = *window.form;
    using app::FactFormFocus;
    if (key.is_plain(KeyTag::Enter)) {
        // While a save is running, another Enter starts no second job.
        if (form.saving || !app::session_memory(state))
            return outcome(OUTCOME_REDRAW);
        form.saving = true;
        form.status = "saving\xE2\x80\xA6";
        (void)memory_job_start(state, agent::MemorySaveJob{app::memory_form_request_build(form)});
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(KeyTag::Esc)) {
        // Only the form is dropped; a save already started is not cancelled here.
        window.form.reset();
        return outcome(OUTCOME_REDRAW);
    }
    const uint8_t focus = uint8_t(form.focus);
    if (key.is_plain(KeyTag::Tab) || key.is_plain(KeyTag::Down)) {
        // Four stops in a ring. Going back adds 3 instead of subtracting 1, so stop 0 goes to 3
        // without a negative value.
        form.focus = FactFormFocus((focus + 1) % 4);
        return outcome(OUTCOME_REDRAW);
    }
    if (key.is_plain(KeyTag::Up) || (key.code.tag() == KeyTag::Tab && key.mods == console::MOD_SHIFT)) {
        form.focus = FactFormFocus((focus + 3) % 4);
        return outcome(OUTCOME_REDRAW);
    }
    // Placed after the focus keys: during a save the focus can still move, but the contents cannot
    // change.
    if (form.saving)
        return outcome(OUTCOME_REDRAW);
    // The scope is a two-way switch, not text: Left, Right and Space each flip it, and other keys
    // are swallowed.
    if (form.focus == FactFormFocus::Scope) {
        const KeyTag tag = key.code.tag();
        if (tag == KeyTag::Left || tag == KeyTag::Right || (tag == KeyTag::Char && key.code.ch() == U' '))
            form.global = !form.global;
        return outcome(OUTCOME_REDRAW);
    }
    memory_field_key(form.focus == FactFormFocus::Key ? form.key : form.focus == FactFormFocus::Text ? form.text : form.source,
              key);
    return outcome(OUTCOME_REDRAW);
}

// ---- the list ----

// Tab forward (All → Pinned → Stale → Project → Global → All) or Shift+Tab backward.
void memory_view_step(app::MemoryWindow& window, bool forward)
{
    const uint8_t view = uint8_t(window.view);
    // Five views in a ring; adding 4 modulo 5 is one step back, so view 0 goes to 4. A new view
    // must change both this count and that offset.
    window.view = app::MemoryView(forward ? (view + 1) % 5 : (view + 4) % 5);
    app::memory_window_summary(window);
}

// The movement keys, whatever the modifiers; false for any other key.
bool memory_list_move(app::MemoryWindow& window, const console::KeyEvent& key)
{
    const size_t count = window.visible.size();
    // An empty list gets 0 as its last position, since count - 1 would wrap.
    const size_t last = count == 0 ? 0 : count - 1;
    // At least 1, so paging moves even when no page height is known.
    const size_t page = std::max<size_t>(window.page, 1);
    size_t& cursor = window.selected;
    // Compares before subtracting to avoid unsigned wrap: from 2, a page of 5 goes to 0, while
    // from 7 it goes to 2.
    const auto up = [&](size_t by) { cursor = cursor > by ? cursor - by : 0; };
    const auto down = [&](size_t by) { cursor = std::min(cursor + by, last); };
    switch (key.code.tag()) {
    case KeyTag::Up: up(1); return true;
    case KeyTag::Down: down(1); return true;
    case KeyTag::Home: cursor = 0; return true;
    case KeyTag::End: cursor = last; return true;
    case KeyTag::PageUp: up(page); return true;
    case KeyTag::PageDown: down(page); return true;
    case KeyTag::ScrollUp: up(3); return true;
    case KeyTag::ScrollDown: down(3); return true;
    default: return false;
    }
}

KeyOutcome memory_list_key(app::AppState& state, const console::KeyEvent& key)
{
    app::MemoryWindow& window = *state.memory_window;
    // False when the filter or view leaves nothing to select. The 0 that `row` then gets is only a
    // filler, and each branch that uses `row` tests on_fact first.
    const bool on_fact = window.selected < window.visible.size();
    const size_t row = on_fact ? window.visible[window.selected] : 0;
    // Comes first, so plain letters feed the filter; commands therefore need Ctrl or a named key.
    if (memory_typed(key)) {
        memory_filter_push(window, key.code.ch());
    } else if (key.is_plain(KeyTag::Backspace)) {
        if (!window.filter.empty()) {
            // Erases from the start of the last character to the end, so a multi-byte character
            // goes whole.
            window.filter.erase(memory_char_before(window.filter, window.filter.size()));
            app::memory_window_summary(window);
        }
    } else if (memory_ctrl_letter(key, U'u')) {
        window.filter.clear();
        app::memory_window_summary(window);
    } else if (key.is_plain(KeyTag::Tab)) {
        memory_view_step(window, true);
    } else if (key.code.tag() == KeyTag::Tab && key.mods == console::MOD_SHIFT) {
        memory_view_step(window, false);
    } else if (key.is_plain(KeyTag::Esc)) {
        // Esc closes the window only when the filter is empty; otherwise it clears the filter
        // first.
        if (window.filter.empty()) {
            memory_window_close(window);
            return outcome(OUTCOME_REDRAW);
        }
        window.filter.clear();
        app::memory_window_summary(window);
    } else if (key.is_plain(KeyTag::Enter) && on_fact) {
        memory_fact_view_open(state, row);
        return outcome(OUTCOME_REDRAW);
    } else if (memory_ctrl_letter(key, U'n') || key.is_plain(KeyTag::Insert)) {
        window.form = app::fact_form_new(false);
    } else if (memory_ctrl_letter(key, U'e') && on_fact) {
        window.form = app::fact_form_edit(state, row);
    } else if (memory_ctrl_letter(key, U'm') && on_fact) {
        memory_fact_move_scope(state, row);
    } else if (memory_ctrl_letter(key, U'p') && on_fact) {
        memory_fact_pin_toggle(state, row);
    } else if ((key.is_plain(KeyTag::Delete) || memory_ctrl_letter(key, U'x')) && on_fact) {
        // Nothing is deleted yet: this records the row and the key that confirms, and
        // memory_question_key acts on the answer.
        app::ConfirmRecord confirm;
        confirm.label = "delete";
        confirm.key = console::KeyEvent{console::KeyCode::plain(KeyTag::Delete), console::MOD_NONE};
        window.question = app::MemoryDeleteQuestion{row, std::move(confirm)};
    } else if (key.mods == console::MOD_NONE && key.code == console::KeyCode::function(1)) {
        keys_sheet_open(state);
        // The keys sheet is no live context view: a context refresh must not write over it.
        state.context_sheet_live = false;
    } else {
        (void)memory_list_move(window, key);
    }
    // Reached by the branches that did not return, since a move, a filter edit or a view change
    // can leave the selection outside the visible page.
    app::memory_window_keep_in_view(window);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

// Needs state.memory_window to be set. Returns true only if the worker was started; without a
// session memory it returns false and flashes nothing.
bool memory_job_start(app::AppState& state, agent::MemoryJob job)
{
    // A shared pointer, so the worker can hold the store alive for as long as it needs it.
    std::shared_ptr<agent::SessionMemory> memory = app::session_memory_shared(state);
    if (!memory)
        return false;
    app::MemoryWindow& window = *state.memory_window;
    // The slot is made at the first job and reused afterwards; the window keeps its own share for
    // later jobs.
    if (!window.jobs)
        window.jobs = std::make_shared<agent::MemoryJobSlot>();
    // The job is moved into the call, so it must not be used again after a refusal.
    if (agent::memory_worker_spawn(std::move(memory), window.jobs, std::move(job)))
        return true;
    // On a refusal the rows are asked for again, and a message that comes back is flashed as the
    // reason.
    if (std::optional<std::string> refused = app::memory_window_rows(state))
        memory_flash_now(state, std::move(*refused));
    return false;
}

void memory_filter_push(app::MemoryWindow& window, char32_t code_point)
{
    // The limit counts characters, not bytes, so a filter in a non-Latin script may be as long as
    // a Latin one. At the limit, further typing is dropped.
    if (text::utf8_char_count(window.filter) >= app::MEMORY_FILTER_MAX_CHARS)
        return;
    std::string typed_char;
    text::utf8_push(typed_char, code_point);
    // Kept in lower case, so "E" and "e" give the same filter.
    window.filter += text::unicode_lowercase(typed_char);
    app::memory_window_summary(window);
}

// Walks from the last entry to the first, skips deleted entries and repeated revisions, then drops
// the newest one left, which is the current text. Entries 1, 2, 2, 3 give 3, 2, 1 and so return 2,
// 1. The pointers lead into the argument, so the caller must keep that vector alive.
std::vector<const agent::MemoryFact*> fact_revisions_earlier(const std::vector<agent::MemoryFact>& revisions)
{
    std::vector<const agent::MemoryFact*> newest_first;
    for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
        // A pin or a class change writes the same revision again: its last line stands for it.
        const bool seen = std::any_of(newest_first.begin(), newest_first.end(),
                                      [&](const agent::MemoryFact* taken) { return taken->revision == it->revision; });
        if (!it->deleted && !seen)
            newest_first.push_back(&*it);
    }
    // Erasing the first element of an empty vector is undefined, and the list is empty when there
    // is no live revision.
    if (!newest_first.empty())
        newest_first.erase(newest_first.begin());
    return newest_first;
}

// The caller must make sure state.memory_window is set. At most one handler sees a key, so a key
// that closes the form or question does not also act on the list behind it.
KeyOutcome memory_window_key(app::AppState& state, const console::KeyEvent& key)
{
    app::MemoryWindow& window = *state.memory_window;
    if (window.form)
        return memory_form_key(state, key);
    if (window.question)
        return memory_question_key(state, key);
    return memory_list_key(state, key);
}

} // namespace quarnel::keys
