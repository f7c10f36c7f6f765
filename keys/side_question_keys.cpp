// keys/side_question_keys.cpp: the side question window's keys.

#include "keys/side_question_keys.h"

#include "app/notices.h"

#include <algorithm>
#include <memory>

#include "ai/side_slot.h"
#include "keys/key_outcomes.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/side_question_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;

// Each choice owns one bit of the 8-bit selected mask and one digit key, 1 to 8, so raising this
// means changing both.
constexpr size_t BTW_CHOICES_MAX = 8;
constexpr uint64_t BTW_WHEEL_ROWS = 3;

// A thread with nothing in it counts as whole, so the first question can be asked and Esc closes
// an empty window at once.
bool btw_last_whole(const app::SideQuestionState& btw)
{
    return btw.thread.empty() || !btw.thread.back().coming();
}

size_t btw_offered(const app::SideQuestionState& btw) { return std::min(btw.choices.size(), BTW_CHOICES_MAX); }

void btw_set_hint(app::SideQuestionState& btw, std::string_view hint)
{
    btw.hint = std::string(state::translate_ui_text(hint));
}

// Scrolling up ends following even when the view is already at the top; btw_scroll_down turns it
// on again at the end.
void btw_scroll_up(app::SideQuestionState& btw, uint64_t rows)
{
    btw.follow = false;
    btw.first_row = btw.first_row > rows ? btw.first_row - rows : 0;
}

void btw_scroll_down(app::SideQuestionState& btw, uint64_t rows)
{
    // The highest first row that still fills the window: 50 rows in a body of 20 give 30. From row
    // 28, three rows down stop at 30, which switches following on again. Text shorter than the
    // body gives 0.
    const uint64_t last = btw.total_rows > btw.body_rows ? btw.total_rows - btw.body_rows : 0;
    btw.first_row = std::min(btw.first_row + rows, last);
    btw.follow = btw.first_row >= last;
}

// Scroll keys: true when the key was one.
bool btw_view_key(app::SideQuestionState& btw, const console::KeyEvent& key, bool plain)
{
    const uint64_t page = std::max<uint64_t>(btw.body_rows, 1);
    switch (key.code.tag()) {
    // With Ctrl or Alt these keys are refused and go on to the later handlers; the wheel cases
    // below scroll with any modifier.
    case KeyTag::Up: if (!plain) return false; btw_scroll_up(btw, 1); return true;
    case KeyTag::Down: if (!plain) return false; btw_scroll_down(btw, 1); return true;
    case KeyTag::PageUp: if (!plain) return false; btw_scroll_up(btw, page); return true;
    case KeyTag::PageDown: if (!plain) return false; btw_scroll_down(btw, page); return true;
    case KeyTag::ScrollUp: btw_scroll_up(btw, BTW_WHEEL_ROWS); return true;
    case KeyTag::ScrollDown: btw_scroll_down(btw, BTW_WHEEL_ROWS); return true;
    case KeyTag::Wheel:
        if (key.code.up())
            btw_scroll_up(btw, BTW_WHEEL_ROWS);
        else
            btw_scroll_down(btw, BTW_WHEEL_ROWS);
        return true;
    default: return false;
    }
}

void btw_input_set(app::AppState& state, const SideQuestionServices& services, std::string_view text)
{
    if (services.input_set_text) {
        services.input_set_text(state, text);
        return;
    }
    state.input.text = std::string(text);
    state.input.cursor = state.input.text.size();
}

void btw_input_insert(app::AppState& state, const SideQuestionServices& services, std::string_view text)
{
    if (services.input_insert_text) {
        services.input_insert_text(state, text);
        return;
    }
    input_insert_at_cursor(state, text);
}

// Asks `question` as the next exchange on the side question worker.
void btw_ask(app::AppState& state, const SideQuestionServices& services, std::string_view question)
{
    app::SideQuestionState& btw = *state.side_question;
    // Built before the new exchange joins the thread, so the request carries only earlier ones. A
    // blank question gives no request and leaves the window's state as it was.
    std::optional<BtwRequest> request = btw_request_build(btw, question, services.subagents_at_work);
    if (!request)
        return;
    app::BtwExchange exchange;
    exchange.question = request->question;
    btw.thread.push_back(std::move(exchange));
    btw.choices.clear();
    btw.ratings.clear();
    btw.selected = 0;
    btw.follow = true;
    // Without a worker the question stays in the thread as failed, with a note, and gets no number
    // or cancel flag.
    if (!services.worker_spawn) {
        btw.thread.back().state = app::BTW_FAILED;
        btw.thread.back().note = std::string(state::translate_ui_text(BTW_NOT_AVAILABLE));
        return;
    }
    // Each question gets its own flag, so setting the flag of an earlier one can't stop this one.
    btw.cancel = std::make_shared<std::atomic<bool>>(false);
    // The question's number: its answers carry it, and those of an earlier one are late.
    btw.request = ++btw.requests_made;
    btw.waiting = true;
    btw.stopped = false;
    btw.thread.back().request = btw.request;
    request->number = btw.request;
    // Comes last: the spawn function in side_question_services reads btw.cancel, and the request
    // must have its number by then.
    services.worker_spawn(state, std::move(*request));
}

void btw_enter(app::AppState& state, const SideQuestionServices& services)
{
    app::SideQuestionState& btw = *state.side_question;
    if (!btw_last_whole(btw)) {
        btw_set_hint(btw, BTW_HINT_STILL_COMING);
    } else if (!text::trim_unicode_white_space(btw.input).empty()) {
        const std::string question = std::move(btw.input);
        btw.input.clear();
        btw.cursor = 0;
        btw_ask(state, services, question);
    } else if (!btw.thread.empty()) {
        btw_set_hint(btw, BTW_HINT_FOLLOW_UP);
    } else {
        btw_close(btw);
    }
}

void btw_tab(app::AppState& state, const SideQuestionServices& services)
{
    app::SideQuestionState& btw = *state.side_question;
    // Both tests count: an answer of white space alone passes btw_newest_whole but is left out by
    // btw_thread_framed, which then returns nothing.
    const std::optional<std::string> framed = btw_newest_whole(btw.thread) ? btw_thread_framed(btw.thread) : std::nullopt;
    if (!framed) {
        btw_set_hint(btw, BTW_HINT_NOTHING_TO_KEEP);
        return;
    }
    // Text already in the prompt is kept, and the block goes in at its cursor.
    if (!state.input.text.empty())
        btw_input_insert(state, services, *framed);
    else
        btw_input_set(state, services, *framed);
    btw_forget(btw);
    if (services.command_menu_update)
        services.command_menu_update(state);
}

// The first Esc cuts an answer that is still coming and leaves the window open; with nothing
// coming, Esc closes it.
void btw_esc(app::SideQuestionState& btw)
{
    if (btw_last_whole(btw))
        btw_close(btw);
    else
        btw_cut_answer(btw);
}

void btw_forget_in_place(app::SideQuestionState& btw)
{
    // The flag is shared with the request that was queued, so it is set before this side lets go
    // of it; a reset alone would tell the worker nothing.
    if (btw.cancel)
        btw.cancel->store(true);
    btw.cancel.reset();
    btw.thread.clear();
    btw_choices_clear(btw);
    btw.choices.clear();
    btw.ratings.clear();
    btw.input.clear();
    btw.cursor = 0;
    btw.first_row = 0;
    btw.total_rows = 0;
    btw.follow = true;
}

// Editing keys of the window's input; true when the key was one.
bool btw_edit_key(app::SideQuestionState& btw, const console::KeyEvent& key, bool plain)
{
    std::string& text = btw.input;
    size_t& cursor = btw.cursor;
    // The edits below count on a cursor inside the text and at the start of a UTF-8 character;
    // otherwise an insert could split a character or be out of range.
    cursor = text::utf8_floor_boundary(text, std::min(cursor, text.size()));
    // Steps go by whole characters: from byte 3, before a two-byte letter, next gives 5, and prev
    // from 5 gives 3.
    auto next = [&](size_t at) { return at < text.size() ? at + text::utf8_decode_at(text, at).length : at; };
    auto prev = [&](size_t at) { return at > 0 ? text::utf8_floor_boundary(text, at - 1) : 0; };
    const bool ctrl_or_alt = key.mods & (console::MOD_CTRL | console::MOD_ALT);
    switch (key.code.tag()) {
    case KeyTag::Char: {
        if (ctrl_or_alt)
            return false;
        std::string typed;
        text::utf8_push(typed, key.code.ch());
        text.insert(cursor, typed);
        cursor += typed.size();
        return true;
    }
    case KeyTag::Backspace:
        if (!plain)
            return false;
        if (cursor > 0) {
            const size_t start = prev(cursor);
            text.erase(start, cursor - start);
            cursor = start;
        }
        return true;
    case KeyTag::Delete:
        if (!plain)
            return false;
        if (cursor < text.size())
            text.erase(cursor, next(cursor) - cursor);
        return true;
    case KeyTag::Left: if (!plain) return false; cursor = prev(cursor); return true;
    case KeyTag::Right: if (!plain) return false; cursor = next(cursor); return true;
    case KeyTag::Home: if (!plain) return false; cursor = 0; return true;
    case KeyTag::End: if (!plain) return false; cursor = text.size(); return true;
    default: return false;
    }
}

app::KeyOutcome btw_ctrl_key(app::AppState& state, const console::KeyEvent& key, const SideQuestionServices& services)
{
    app::SideQuestionState& btw = *state.side_question;
    const app::KeyOutcome redraw = outcome(OUTCOME_REDRAW);
    if (key.code.tag() == KeyTag::Left) {
        btw.cursor = btw_word_back(btw.input, btw.cursor);
        return redraw;
    }
    if (key.code.tag() == KeyTag::Right) {
        btw.cursor = btw_word_forward(btw.input, btw.cursor);
        return redraw;
    }
    if (key.code.tag() != KeyTag::Char)
        return redraw;
    char32_t c = key.code.ch();
    if (c >= 'A' && c <= 'Z')
        c = c - 'A' + 'a';
    switch (c) {
    case 'a': btw.cursor = 0; break;
    case 'e': btw.cursor = btw.input.size(); break;
    case 'u': btw.input.clear(); btw.cursor = 0; break;
    case 'w': btw_delete_word_back(btw.input, btw.cursor); break;
    case 'c': btw_close(btw); break;
    // The one key that an open window leaves to others; the rest are taken, even those that do
    // nothing.
    case 'd': return outcome(OUTCOME_NOT_HANDLED);
    case 'k':
        if (btw_newest_whole(btw.thread)) {
            // The note is written first because btw_forget empties the thread it is made from.
            std::string note = btw_note_text(btw.thread);
            btw_forget(btw);
            if (services.push_notice_translated)
                services.push_notice_translated(state, note);
        } else {
            btw_set_hint(btw, BTW_HINT_NOTHING_TO_KEEP);
        }
        break;
    case 'l':
        btw_forget_in_place(btw);
        btw_set_hint(btw, BTW_HINT_CLEARED);
        break;
    case 'y':
        // The window stays open and the thread is untouched. The answer goes first in texts and
        // the message about it second, both as copies, so the outcome holds nothing that points
        // into the thread.
        if (const app::BtwExchange* whole = btw_newest_whole(btw.thread)) {
            btw_set_hint(btw, BTW_HINT_COPIED);
            app::KeyOutcome copy = outcome(OUTCOME_COPY);
            copy.texts = {whole->answer, std::string(state::translate_ui_text("copied btw answer"))};
            return copy;
        }
        btw_set_hint(btw, BTW_HINT_NOTHING_TO_COPY);
        break;
    default: break;
    }
    return redraw;
}

void btw_alt_key(app::SideQuestionState& btw, const console::KeyEvent& key)
{
    const KeyTag tag = key.code.tag();
    const char32_t c = tag == KeyTag::Char ? key.code.ch() : 0;
    if (tag == KeyTag::Left || c == 'b' || c == 'B')
        btw.cursor = btw_word_back(btw.input, btw.cursor);
    else if (tag == KeyTag::Right || c == 'f' || c == 'F')
        btw.cursor = btw_word_forward(btw.input, btw.cursor);
    else if (tag == KeyTag::Backspace)
        btw_delete_word_back(btw.input, btw.cursor);
}

} // namespace

app::KeyOutcome side_question_keys(app::AppState& state, const console::KeyEvent& key,
                                   const SideQuestionServices& services)
{
    app::SideQuestionState& btw = *state.side_question;
    if (!btw.open)
        return outcome(OUTCOME_NOT_HANDLED);
    btw.hint.clear();
    const app::KeyOutcome redraw = outcome(OUTCOME_REDRAW);
    const uint8_t mods = key.mods;
    const bool plain = (mods & ~console::MOD_SHIFT) == 0;
    const KeyTag tag = key.code.tag();

    // Scrolling comes ahead of editing, so Up and Down move the view even while text is being
    // typed.
    if (btw_view_key(btw, key, plain))
        return redraw;

    // Choices answer to keys only after a whole answer and with an empty input. Once something is
    // typed, digits, Enter, Tab and Esc have their usual meaning.
    if (mods == 0 && btw_last_whole(btw) && btw_offered(btw) > 0 && btw.input.empty()) {
        if (tag == KeyTag::Char && key.code.ch() >= '1' && key.code.ch() <= '8') {
            const size_t n = key.code.ch() - '0';
            // Key 3 flips bit 2, value 4, and a second press clears it. A digit past the last
            // choice, such as 5 with 3 offered, falls through and is typed as text.
            if (n <= btw_offered(btw)) {
                btw.selected ^= uint8_t(1u << (n - 1));
                return redraw;
            }
        } else if (btw.selected != 0 && tag == KeyTag::Enter) {
            const std::optional<std::string> asked = btw_choices_text(btw, "\n");
            btw_choices_clear(btw);
            if (asked)
                btw_ask(state, services, *asked);
            return redraw;
        } else if (btw.selected != 0 && tag == KeyTag::Tab) {
            // Tab puts the picked choices into the input for editing, where Enter would ask them
            // at once.
            const std::optional<std::string> joined = btw_choices_text(btw, "; ");
            btw.input = joined.value_or("");
            btw.cursor = btw.input.size();
            btw_choices_clear(btw);
            return redraw;
        } else if (btw.selected != 0 && tag == KeyTag::Esc) {
            // The first Esc only drops the picks; the window stays open for the next one.
            btw_choices_clear(btw);
            return redraw;
        }
    }

    if (mods == 0 && tag == KeyTag::Enter) {
        btw_enter(state, services);
        return redraw;
    }
    if (mods == 0 && tag == KeyTag::Tab) {
        btw_tab(state, services);
        return redraw;
    }
    if (mods == 0 && tag == KeyTag::Esc) {
        btw_esc(btw);
        return redraw;
    }
    if (btw_edit_key(btw, key, plain)) {
        // Typing ends the picking; picks left set would count again as soon as the input was
        // emptied.
        if (!btw.input.empty())
            btw_choices_clear(btw);
        return redraw;
    }
    if (mods & console::MOD_CTRL)
        return btw_ctrl_key(state, key, services);
    if (mods & console::MOD_ALT)
        btw_alt_key(btw, key);
    return redraw;
}

const SideQuestionServices& side_question_services()
{
    static const SideQuestionServices services{
        [](app::AppState& state, BtwRequest request) {
            app::SideQuestionState& btw = *state.side_question;
            // The entry takes the cancel flag of this question along, so btw_ask has to make the
            // flag before it calls this.
            btw.outgoing.push_back({std::move(request.question), request.number, btw.cancel, std::move(request.thread)});
        },
        {}, {},
        // Ctrl+K keeps the side conversation as a note of the transcript, for the person alone.
        [](app::AppState& state, std::string_view note) { app::app_push_notice_translated(state, note); },
        {}, false};
    return services;
}

app::KeyOutcome btw_command(app::AppState& state, std::string_view rest)
{
    state.sheet.open = false;
    state.sheet_view.open = false;
    app::SideQuestionState& btw = *state.side_question;
    const std::string_view question = text::trim_unicode_white_space(rest);
    // With a question, the old conversation is stopped and wiped, kept exchanges and queued
    // requests included; without one, the window opens on what it held. requests_made is not
    // reset, so a late answer can't share its number with the new question.
    if (!question.empty()) {
        if (btw.cancel)
            btw.cancel->store(true);
        btw.cancel.reset();
        btw.waiting = false;
        btw.thread.clear();
        btw.kept.clear();
        btw.outgoing.clear();
        btw.first_row = 0;
        btw.input.clear();
        btw.cursor = 0;
        btw.hint.clear();
        btw_choices_clear(btw);
        btw.choices.clear();
        btw.ratings.clear();
        btw.rating_width = 0;
    }
    btw.open = true;
    btw.follow = true;
    if (!question.empty())
        btw_ask(state, side_question_services(), question);
    return outcome(OUTCOME_REDRAW);
}

// Stops what is coming and stores the whole, non-blank exchanges in kept. With one whole, one
// failed and one coming, the coming one leaves the thread, kept gets one and the thread still
// holds two.
void btw_close_keep_thread(app::SideQuestionState& btw)
{
    if (btw.cancel)
        btw.cancel->store(true);
    btw.cancel.reset();
    // A cancelled answer never completes: left in the thread it would read as still coming, and
    // what is still on its way for it would land on the exchange before it.
    if (std::erase_if(btw.thread, [](const app::BtwExchange& exchange) { return exchange.coming(); }) > 0)
        btw.waiting = false;
    std::vector<app::BtwExchange> whole;
    for (const app::BtwExchange& exchange : btw.thread)
        if (exchange.state == app::BTW_WHOLE && !text::trim_unicode_white_space(exchange.answer).empty())
            whole.push_back(exchange);
    // When nothing is whole, kept and the typed input stay as they were and the thread is emptied.
    if (!whole.empty()) {
        btw.kept = std::move(whole);
        btw.input.clear();
        btw.cursor = 0;
        btw_choices_clear(btw);
        btw.choices.clear();
        btw.ratings.clear();
    } else {
        btw.thread.clear();
    }
    btw.hint.clear();
}

void btw_close(app::SideQuestionState& btw)
{
    btw_close_keep_thread(btw);
    btw.open = false;
}

void btw_forget(app::SideQuestionState& btw)
{
    // The order matters: btw_close refills kept from whole exchanges, so the thread has to be
    // empty before it runs.
    btw.kept.clear();
    btw_forget_in_place(btw);
    btw_close(btw);
}

void input_insert_at_cursor(app::AppState& state, std::string_view text)
{
    const size_t at = text::utf8_floor_boundary(state.input.text, std::min(state.input.cursor, state.input.text.size()));
    state.input.text.insert(at, text);
    state.input.cursor = at + text.size();
}

void btw_cut_answer(app::SideQuestionState& btw)
{
    if (btw.cancel)
        btw.cancel->store(true);
    btw.cancel.reset();
    // What still arrives for the question out is not shown: it was stopped.
    if (btw.waiting) {
        // The number is stored beside the mark, so that the stop can be told apart from one meant
        // for a later question.
        btw.stopped = true;
        btw.stopped_request = btw.request;
    }
    if (btw.thread.empty())
        return;
    app::BtwExchange& last = btw.thread.back();
    const std::string_view stopped = state::translate_ui_text("stopped");
    // An answer cut at "It is" gets a dot and the translated word after it; one without text yet
    // becomes that word alone.
    if (last.answer.empty()) {
        last.answer = std::string(stopped);
    } else {
        last.answer += " \u00B7 ";
        last.answer += stopped;
    }
    last.activity.clear();
    // Being whole and not empty, the cut answer is kept, framed and sent along with later
    // questions like a finished one.
    last.state = app::BTW_WHOLE;
}

void btw_choices_clear(app::SideQuestionState& btw) { btw.selected = 0; }

// Joins the picked choices in list order, not in the order of the key presses: mask 5 has bits 0
// and 2 set, so the first and third are joined.
std::optional<std::string> btw_choices_text(const app::SideQuestionState& btw, std::string_view separator)
{
    std::string joined;
    bool any = false;
    for (size_t i = 0; i < btw_offered(btw); ++i) {
        if (!((btw.selected >> i) & 1))
            continue;
        if (any)
            joined += separator;
        joined += btw.choices[i];
        any = true;
    }
    if (!any)
        return std::nullopt;
    return joined;
}

// Searches from the newest back, passing over exchanges that are not whole or have no answer. The
// pointer leads into the vector and holds only until the thread changes.
const app::BtwExchange* btw_newest_whole(const std::vector<app::BtwExchange>& thread)
{
    for (auto it = thread.rbegin(); it != thread.rend(); ++it)
        if (it->state == app::BTW_WHOLE && !it->answer.empty())
            return &*it;
    return nullptr;
}

std::optional<std::string> btw_thread_framed(const std::vector<app::BtwExchange>& thread)
{
    bool any = false;
    // Escaped, so that neither side's words can close the block or open a second one.
    std::string framed(ai::BTW_BLOCK_HEADER);
    for (const app::BtwExchange& exchange : thread) {
        if (exchange.state != app::BTW_WHOLE || text::trim_unicode_white_space(exchange.answer).empty())
            continue;
        any = true;
        framed += "\nQ: ";
        ai::btw_escape_text(framed, exchange.question);
        framed += "\nA: ";
        ai::btw_escape_text(framed, exchange.answer);
    }
    // Without a usable exchange the caller gets nothing, not a header and close with no text
    // between them.
    if (!any)
        return std::nullopt;
    framed += '\n';
    framed += ai::BTW_BLOCK_CLOSE;
    return framed;
}

// Writes one line per question and the answer's lines under it, indented by two spaces. Blank
// lines inside an answer stay, those around it are trimmed.
std::string btw_note_text(const std::vector<app::BtwExchange>& thread)
{
    std::string note;
    for (const app::BtwExchange& exchange : thread) {
        if (exchange.state != app::BTW_WHOLE || exchange.answer.empty())
            continue;
        if (!note.empty())
            note += '\n';
        note += "btw \u203A ";
        note += exchange.question;
        std::string_view rest = text::trim_unicode_white_space(exchange.answer);
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // Lines are split at the line feed, so the carriage return of a CR LF pair would
            // otherwise stay in the note.
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            note += "\n  ";
            note += line;
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    return note;
}

// Skips spaces, then the word: in "ab cd " from 6 the cursor goes to 5, then stops at 3. Only the
// space separates words, and its byte never occurs inside a UTF-8 character, so no character is
// split there.
size_t btw_word_back(std::string_view text, size_t cursor)
{
    cursor = std::min(cursor, text.size());
    while (cursor > 0 && text[cursor - 1] == ' ')
        --cursor;
    while (cursor > 0 && text[cursor - 1] != ' ')
        --cursor;
    return cursor;
}

// Lands after the next word, not at its start: in "ab cd" from 2 the cursor goes to 5.
size_t btw_word_forward(std::string_view text, size_t cursor)
{
    cursor = std::min(cursor, text.size());
    while (cursor < text.size() && text[cursor] == ' ')
        ++cursor;
    while (cursor < text.size() && text[cursor] != ' ')
        ++cursor;
    return cursor;
}

// Removes what btw_word_back steps over, spaces after the word included: "ab cd " with the cursor
// at 6 becomes "ab " with the cursor at 3.
void btw_delete_word_back(std::string& text, size_t& cursor)
{
    cursor = std::min(cursor, text.size());
    const size_t start = btw_word_back(text, cursor);
    text.erase(start, cursor - start);
    cursor = start;
}

std::optional<BtwRequest> btw_request_build(const app::SideQuestionState& btw, std::string_view question,
                                            bool subagents_at_work)
{
    const std::string_view trimmed = text::trim_unicode_white_space(question);
    if (trimmed.empty())
        return std::nullopt;
    BtwRequest request;
    request.question = std::string(trimmed);
    request.subagents_at_work = subagents_at_work;
    // Earlier exchanges go along as question and answer pairs, oldest first; one that failed or is
    // still coming is left out.
    for (const app::BtwExchange& exchange : btw.thread)
        if (exchange.state == app::BTW_WHOLE && !exchange.answer.empty())
            request.thread.emplace_back(exchange.question, exchange.answer);
    return request;
}

} // namespace quarnel::keys
