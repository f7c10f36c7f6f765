// agent/answer_checks.cpp: the output-limit continuation and the question-call check.
#include "agent/answer_checks.h"

#include <utility>

#include "agent/turn_event.h"
#include "agent/harness_notes.h"
#include "ai/provider_items.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <utility>

namespace quarnel::agent {

namespace {

// Compared with the number of continue notes already in the history, so the limit needs no counter
// of its own and starts afresh after another user message.
constexpr int CONTINUATIONS = 3;

// Matches a whole Text block exactly. A note is found when it stands as a block of its own, not
// when it is part of a longer text.
bool holds_text(const ai::ChatMessage& message, std::string_view text)
{
    return std::any_of(message.blocks.begin(), message.blocks.end(), [&](const ai::ContentBlock& block) {
        const auto* t = std::get_if<ai::TextBlock>(&block);
        return t && t->text == text;
    });
}

// An empty text counts as blank too, since all_of is true over nothing.
bool answer_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
}

// A line that opens a question call: "<question>" or "<question" with white space and "questions=".
bool question_call_line(std::string_view line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (!line.starts_with("<question"))
        return false;
    // Nine is the length of "<question". What follows decides: ">" accepts the line, a space or
    // tab leads on to the "questions=" test, and anything else refuses it, as in "<questionnaire".
    line.remove_prefix(9);
    if (line.starts_with('>'))
        return true;
    if (line.empty() || (line.front() != ' ' && line.front() != '\t'))
        return false;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line.starts_with("questions=");
}

} // namespace

void history_add_user_text(std::vector<ai::ChatMessage>& history, std::string_view text)
{
    if (history.empty() || history.back().role != ai::Role::User)
        history.push_back({ai::Role::User, {}});
    history.back().blocks.emplace_back(ai::TextBlock{std::string(text)});
}

void history_add_user_text(ConversationHistory& history, std::string_view text)
{
    // The role is read through the const overload, so that mutable access is taken just for the
    // message that receives the text.
    if (history.empty() || std::as_const(history).back().role != ai::Role::User)
        history.push_back({ai::Role::User, {}});
    history.back().blocks.emplace_back(ai::TextBlock{std::string(text)});
}

std::string message_answer_text(const ai::ChatMessage& message)
{
    std::string text;
    // Blocks are joined with no separator, in their order in the message.
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* t = std::get_if<ai::TextBlock>(&block))
            text += t->text;
        else if (const auto* item = std::get_if<ai::RawJsonBlock>(&block);
                 item && !ai::content_item_json_check(item->json) && !ai::content_item_is_thought(item->json))
            text += item->display_text;
    }
    return text;
}

std::string last_answer_text(const std::vector<ai::ChatMessage>& history)
{
    if (history.empty() || history.back().role != ai::Role::Assistant)
        return {};
    return message_answer_text(history.back());
}

CheckOutcome output_limit_check(ConversationHistory& history, std::string& continuation,
                                TurnListener& listener)
{
    // Counts the continuations in a row by walking back from the newest message. Assistant
    // messages are passed over, and the first other message without the note ends the walk. For
    // question, answer, note, answer, note, answer the count is 2, so one more continuation is
    // allowed.
    int count = 0;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->role == ai::Role::Assistant)
            continue;
        if (!holds_text(*it, harness_note::OUTPUT_LIMIT_CONTINUE))
            break;
        ++count;
    }
    // Tells whether the answer really started: thinking and blank text do not count, while any
    // other kind of block does.
    const auto began = [](const ai::ChatMessage& answer) {
        return std::any_of(answer.blocks.begin(), answer.blocks.end(), [](const ai::ContentBlock& block) {
            if (const auto* t = std::get_if<ai::TextBlock>(&block))
                return !answer_blank(t->text);
            return !std::holds_alternative<ai::ThinkingBlock>(block);
        });
    };
    // The empty test must come first, as back() needs a message. An answer that never began ends
    // the run whatever the count is, because there is no text to go on from.
    if (history.empty() || std::as_const(history).back().role != ai::Role::Assistant || !began(std::as_const(history).back())) {
        listener.on_event(TurnEvent::status(std::string(state::translate_message(state::lang_translates_now(), TEXT_LIMIT_BEFORE_ANSWER))));
        return CheckOutcome::End;
    }
    if (count >= CONTINUATIONS) {
        listener.on_event(TurnEvent::status(std::string(state::translate_message(state::lang_translates_now(), TEXT_LIMIT_AGAIN))));
        return CheckOutcome::End;
    }
    // Must run before the note is pushed, since back() would then be the note. Text is appended,
    // so the parts of several cut answers add up in order, thinking included.
    for (const ai::ContentBlock& block : std::as_const(history).back().blocks) {
        if (const auto* t = std::get_if<ai::TextBlock>(&block))
            continuation += t->text;
        else if (const auto* k = std::get_if<ai::ThinkingBlock>(&block))
            continuation += k->text;
    }
    history.push_back({ai::Role::User, {ai::TextBlock{std::string(harness_note::OUTPUT_LIMIT_CONTINUE)}}});
    // The count was taken before this note was added, hence the plus one: the first continuation
    // reports 1 of 3.
    listener.on_event(TurnEvent::status(
        state::translate_filled(TEXT_LIMIT_CONTINUES, {std::to_string(count + 1), std::to_string(CONTINUATIONS)})));
    return CheckOutcome::NextStep;
}

CheckOutcome question_call_check(ConversationHistory& history, bool asker_present, TurnListener& listener)
{
    // Two messages are the least that the size() - 2 index below can work with.
    if (!asker_present || history.size() < 2 || std::as_const(history).back().role != ai::Role::Assistant)
        return CheckOutcome::Pass;
    const ai::ChatMessage& before = std::as_const(history)[history.size() - 2];
    // If the note already stands right before this answer, the model has just been told, and a
    // second call written as text passes. This keeps the check from looping.
    if (before.role == ai::Role::User && holds_text(before, harness_note::QUESTION_CALL_AS_TEXT))
        return CheckOutcome::Pass;
    for (const ai::ContentBlock& block : std::as_const(history).back().blocks) {
        const auto* t = std::get_if<ai::TextBlock>(&block);
        if (!t)
            continue;
        std::vector<std::string_view> lines;
        std::string_view rest = t->text;
        for (;;) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        // The window is counted per Text block: with 25 lines the search starts at index 5. A text
        // ending in a line feed has an empty last line, which takes one of the 20 places.
        const size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
        for (size_t i = from; i < lines.size(); ++i)
            if (question_call_line(lines[i])) {
                // The newest message is the assistant's, so this adds a new user message. That can
                // move the messages in memory and leave `block` and `lines` dangling, which is why
                // the function returns without touching them again.
                history_add_user_text(history, harness_note::QUESTION_CALL_AS_TEXT);
                listener.on_event(
                    TurnEvent::status(std::string(state::translate_message(state::lang_translates_now(), TEXT_QUESTION_AS_TEXT))));
                return CheckOutcome::NextStep;
            }
    }
    return CheckOutcome::Pass;
}

} // namespace quarnel::agent
