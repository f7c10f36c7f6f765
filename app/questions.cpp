// app/questions.cpp: questions from other threads on the UI side: a permission question waits in
// its card (or behind the one shown), a model question opens its window (or waits behind the
// open bottom view), and the person who looked away is called back.
#include "app/questions.h"
#include "app/app_effect.h"

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "app/goal_cycle.h"
#include "app/inquiry_open.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "app/worker_results.h"
#include "session/app_event.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/lines.h"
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

void attention_rule(AppState& state, Instant now)
{
    if (!state.pending_permission && state.bottom_view == BOTTOM_VIEW_NONE && !state.inquiry)
        return;
    state.attention_text = state.pending_permission ? "awaiting your decision" : "awaiting your answer";
    const bool away =
        !state.last_input_at || std::chrono::duration_cast<std::chrono::seconds>(now - *state.last_input_at) >= 10s;
    if (away && state.settings.bell == state::SettingToggle::On)
        state.bell_due = true;
}

// A role review on screen never covers a question: it gives way and comes back once the
// question is answered and nothing else waits.
void role_review_give_way(AppState& state)
{
    if (sheet_shows(state.sheet_view, SheetKind::ReviewRole) && state.role_state.draft_job) {
        state.role_state.draft_job->held = true;
        sheet_close_if(state.sheet_view, SheetKind::ReviewRole);
    }
}

// The card of the question that becomes the shown one, laid out for the screen as it is now.
void permission_card_open(AppState& state, PendingPermission& question)
{
    role_review_give_way(state);
    // The progress row names the call that waits for the person.
    if (state.stream->turn_started_at) {
        const std::string shown = permission_tool_shown(question.question.name);
        state.stream->activity_label = tool_activity_label(shown, permission_summary_rest(question.question));
        state.stream->activity_since = state.stream->turn_started_at;
    }
    const uint64_t width = state.content_width > 2 ? state.content_width - 2u : 1u;
    question.card = permission_card_build(question.question, width, state.term_rows, state.theme);
}

} // namespace

std::optional<NoteCard> question_note_card(const std::vector<agent::QuestionSpec>& questions)
{
    if (questions.empty())
        return std::nullopt;
    std::string card;
    std::vector<std::string> labels;
    for (size_t at = 0; at < questions.size(); ++at) {
        const agent::QuestionSpec& question = questions[at];
        if (at > 0)
            card += "\n\n---\n\n";
        const std::string_view header = text::trim_unicode_white_space(question.header);
        if (!header.empty())
            card += "### " + std::string(header) + "\n\n";
        const std::string_view text = text::trim_unicode_white_space(question.question);
        if (!text.empty())
            card += "> **" + std::string(text) + "**";
        size_t number = 0;
        for (const agent::QuestionOption& option : question.options) {
            const std::string_view label = text::trim_unicode_white_space(option.label);
            if (label.empty())
                continue;
            if (at == 0)
                labels.emplace_back(label);
            card += number == 0 ? "\n\n" : "\n";
            card += std::to_string(++number) + ". **" + std::string(label) + "**";
            const std::string_view description = text::trim_unicode_white_space(option.description);
            if (!description.empty())
                card += " \xE2\x80\x94 " + std::string(description);
        }
    }
    if (text::trim_unicode_white_space(card).empty())
        return std::nullopt;
    const agent::QuestionSpec& first = questions.front();
    NoteCard note;
    const std::string_view header = text::trim_unicode_white_space(first.header);
    note.title = squash_white_space(header.empty() ? text::first_text_line(first.question) : header, 72);
    note.brief = squash_white_space(text::first_text_line(first.question), 140);
    if (note.brief.empty() || text::ascii_equal_nocase(note.brief, note.title)) {
        std::string joined;
        for (const std::string& label : labels)
            joined += (joined.empty() ? "" : " \xC2\xB7 ") + label;
        note.brief = squash_white_space(joined, 140);
    }
    note.options = std::move(labels);
    note.text = std::move(card);
    return note;
}

std::optional<NoteCard> question_note_card(const turn::Question& question)
{
    // The record holds one question; its id stands in no header.
    agent::QuestionSpec spec;
    spec.question = question.text;
    for (const turn::QuestionOption& option : question.options)
        spec.options.push_back({option.label, option.description});
    return question_note_card(std::vector<agent::QuestionSpec>{std::move(spec)});
}

namespace {

// The questions of the event, as the window and the notes card show them.
std::vector<agent::QuestionSpec> question_specs(const session::AppEventModelQuestion& question)
{
    if (question.answers)
        return question.request.questions;
    agent::QuestionSpec spec;
    spec.question = question.question.text;
    for (const turn::QuestionOption& option : question.question.options)
        spec.options.push_back({option.label, option.description});
    return {std::move(spec)};
}

// The question window for the event, in the slot with the keys; a question it cannot show goes
// back to its asker at once, so nothing waits for a window that never opened.
void question_window_open(AppState& state, session::AppEventModelQuestion&& question)
{
    InquiryRequest request;
    request.id = question.answers ? question.request.id : question.question.id;
    request.questions = question_specs(question);
    std::expected<Inquiry, std::string> window = inquiry_state_new(std::move(request));
    if (!window) {
        app_push_error_notice(state, "question: " + window.error());
        if (question.answers)
            question.answers->answer({turn::QuestionReply::Kind::Nobody, {}, window.error()});
        if (question.reply)
            question.reply->answer(std::nullopt);
        return;
    }
    window->tool_reply = std::move(question.answers);
    window->choice_reply = std::move(question.reply);
    inquiry_install(state, std::move(*window));
}

} // namespace

void model_question_show(AppState& state, session::AppEventModelQuestion question, uint8_t origin)
{
    // One question window at a time: the next waits for the one open, or for the open view.
    if (state.inquiry || state.bottom_view != BOTTOM_VIEW_NONE) {
        state.question_queue.push_back(QueuedQuestion{std::move(question), origin});
        return;
    }
    state.question_origin = origin;
    role_review_give_way(state);
    // The next-step window gives way to the question and comes back once it is answered.
    if (state.open_question && state.sheet_view.open && state.sheet_view.kind == uint8_t(SheetKind::NextStep)) {
        state.open_question->show_later = true;
        state.sheet_view.open = false;
        state.sheet_view.kind = SHEET_VIEW_KIND_NONE;
    }
    state.sheet.open = false;
    state.sheet_view.open = false;
    state.sheet_view.kind = SHEET_VIEW_KIND_NONE;
    if (state.drovik_fullscreen)
        if (auto card = question_note_card(question_specs(question)))
            state.notes_outbox.push_back(NotesOutboxItem{false, std::move(*card)});
    question_window_open(state, std::move(question));
}

void model_questions_show_next(AppState& state)
{
    // A question whose asker gave up while it waited (its turn stopped) is not shown.
    while (!state.question_queue.empty()) {
        const session::AppEventModelQuestion& head = state.question_queue.front().question;
        if (!(head.answers && head.answers->released()) && !(head.reply && head.reply->released()))
            break;
        state.question_queue.pop_front();
    }
    if (state.inquiry || state.pending_permission || state.bottom_view != BOTTOM_VIEW_NONE ||
        state.question_queue.empty())
        return;
    QueuedQuestion next = std::move(state.question_queue.front());
    state.question_queue.pop_front();
    model_question_show(state, std::move(next.question), next.origin);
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
    model_questions_show_next(state);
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
