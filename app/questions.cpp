// app/questions.cpp: questions from other threads on the UI side: a permission question waits in
// its card (or behind the one shown), a model question opens its window (or waits behind the
// open bottom view), and the person who looked away is called back.
#include "app/questions.h"

#include <chrono>

#include "app/goal_cycle.h"
#include "app/worker_results.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

using namespace std::chrono_literals;

// White space runs become one blank, the ends are trimmed, at most `limit` characters are kept.
std::string squash_white_space(std::string_view text, size_t limit)
{
    std::string out;
    bool blank = false;
    size_t chars = 0;
    for (size_t pos = 0; pos < text.size() && chars < limit;) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        const char first = text[pos];
        if (first == ' ' || first == '\t' || first == '\n' || first == '\r') {
            blank = !out.empty();
        } else {
            if (blank) {
                out += ' ';
                ++chars;
                blank = false;
                if (chars >= limit)
                    break;
            }
            out.append(text.substr(pos, length));
            ++chars;
        }
        pos += length;
    }
    return out;
}

// The first line that holds more than white space.
std::string_view first_meaningful_line(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text::trim_unicode_white_space(text.substr(0, end));
        if (!line.empty())
            return line;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return {};
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

void attention_rule(AppState& state, Instant now)
{
    if (!state.pending_permission && state.bottom_view == BOTTOM_VIEW_NONE)
        return;
    state.attention_text = state.pending_permission ? "awaiting your decision" : "awaiting your answer";
    const bool away =
        !state.last_input_at || std::chrono::duration_cast<std::chrono::seconds>(now - *state.last_input_at) >= 10s;
    if (away && state.settings.bell == state::SettingToggle::On)
        state.bell_due = true;
}

// Closes the open bottom view; a question it showed is given up, which wakes its asker.
void bottom_view_drop(AppState& state)
{
    state.shown_question.reset();
    state.bottom_view = BOTTOM_VIEW_NONE;
    state.bottom_view_scroll = 0;
}

// A model question's window gives way to the card: its question waits at the head of the queue,
// still unanswered, and comes back once no card shows.
void question_window_make_way(AppState& state)
{
    if (state.bottom_view != BOTTOM_VIEW_QUESTION || !state.shown_question)
        return;
    state.question_queue.push_front(QueuedQuestion{std::move(*state.shown_question), state.question_origin});
    bottom_view_drop(state);
}

// The card of the question that becomes the shown one, laid out for the screen as it is now.
void permission_card_open(AppState& state, PendingPermission& question)
{
    question_window_make_way(state);
    // The progress row names the call that waits for the person.
    if (state.stream.turn_started_at) {
        const std::string shown = permission_tool_shown(question.question.name);
        state.stream.activity_label = tool_activity_label(shown, permission_summary_rest(question.question));
        state.stream.activity_since = state.stream.turn_started_at;
    }
    const uint64_t width = state.content_width > 2 ? state.content_width - 2u : 1u;
    question.card = permission_card_build(question.question, width, state.term_rows, state.theme);
}

// Once no card shows, a model question that gave way to one opens again.
void parked_question_show(AppState& state)
{
    if (state.pending_permission || state.bottom_view != BOTTOM_VIEW_NONE || state.question_queue.empty())
        return;
    QueuedQuestion next = std::move(state.question_queue.front());
    state.question_queue.pop_front();
    model_question_show(state, std::move(next.question), next.origin);
}

} // namespace

std::optional<NoteCard> question_note_card(const turn::Question& question)
{
    // The record holds one question; its id stands in no header.
    std::string card;
    const std::string_view text = text::trim_unicode_white_space(question.text);
    if (!text.empty())
        card += "> **" + std::string(text) + "**";
    std::vector<std::string> labels;
    size_t number = 0;
    for (const turn::QuestionOption& option : question.options) {
        const std::string_view label = text::trim_unicode_white_space(option.label);
        if (label.empty())
            continue;
        labels.emplace_back(label);
        card += number == 0 ? "\n\n" : "\n";
        card += std::to_string(++number) + ". **" + std::string(label) + "**";
        const std::string_view description = text::trim_unicode_white_space(option.description);
        if (!description.empty())
            card += " \xE2\x80\x94 " + std::string(description);
    }
    if (text::trim_unicode_white_space(card).empty())
        return std::nullopt;
    NoteCard note;
    note.title = squash_white_space(first_meaningful_line(question.text), 72);
    note.brief = squash_white_space(first_meaningful_line(question.text), 140);
    if (note.brief.empty() || equal_ignoring_ascii_case(note.brief, note.title)) {
        std::string joined;
        for (const std::string& label : labels)
            joined += (joined.empty() ? "" : " \xC2\xB7 ") + label;
        note.brief = squash_white_space(joined, 140);
    }
    note.options = std::move(labels);
    note.text = std::move(card);
    return note;
}

void model_question_show(AppState& state, session::AppEventModelQuestion question, uint8_t origin)
{
    if (state.bottom_view != BOTTOM_VIEW_NONE) {
        state.question_queue.push_back(QueuedQuestion{std::move(question), origin});
        return;
    }
    state.question_origin = origin;
    // The role review gives way too and comes back once the screen is free.
    if (sheet_shows(state.sheet_view, SheetKind::ReviewRole) && state.role_state.draft_job) {
        state.role_state.draft_job->held = true;
        sheet_close_if(state.sheet_view, SheetKind::ReviewRole);
    }
    // The next-step window gives way to the question and comes back once it is answered.
    if (state.open_question && state.sheet_view.open && state.sheet_view.kind == uint8_t(SheetKind::NextStep)) {
        state.open_question->show_later = true;
        state.sheet_view.open = false;
        state.sheet_view.kind = SHEET_VIEW_KIND_NONE;
    }
    state.sheet.open = false;
    if (state.drovik_fullscreen)
        if (auto card = question_note_card(question.question))
            state.notes_outbox.push_back(NotesOutboxItem{false, std::move(*card)});
    bottom_view_drop(state);
    state.shown_question = std::move(question);
    state.bottom_view = BOTTOM_VIEW_QUESTION;
    state.bottom_view_key_wait = auto_cycle_active(state);
}

void permission_card_show(AppState& state, PendingPermission question)
{
    if (state.pending_permission) {
        state.permission_queue.push_back(std::move(question));
        return;
    }
    permission_card_open(state, question);
    state.pending_permission = std::move(question);
}

void permission_answer(AppState& state, agent::PermissionAnswer answer)
{
    if (!state.pending_permission)
        return;
    if (state.pending_permission->reply)
        state.pending_permission->reply->answer(std::move(answer));
    // Dropping the UI's end after the answer leaves the answer for the asker.
    state.pending_permission.reset();
    if (!state.permission_queue.empty()) {
        state.pending_permission = std::move(state.permission_queue.front());
        state.permission_queue.pop_front();
        permission_card_open(state, *state.pending_permission);
    }
    parked_question_show(state);
}

void model_question_answer(AppState& state, std::optional<size_t> choice)
{
    if (!state.shown_question)
        return;
    if (state.shown_question->reply)
        state.shown_question->reply->answer(choice);
    bottom_view_drop(state);
    // A question queued behind it would otherwise keep its asker waiting.
    parked_question_show(state);
}

AppEffect question_event_apply(AppCtx& ctx, session::AppEvent&& event, Instant now)
{
    AppState& state = *ctx.state;
    if (auto* ask = std::get_if<session::AppEventPermissionAsk>(&event))
        permission_card_show(state, PendingPermission{std::move(ask->question), std::move(ask->reply)});
    else if (auto* question = std::get_if<session::AppEventModelQuestion>(&event))
        model_question_show(state, std::move(*question), 0);
    else
        return EffectNone{};
    attention_rule(state, now);
    return EffectNone{};
}

} // namespace quarnel::app
