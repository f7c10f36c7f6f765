// session/worker/advice_notes.cpp: the advice note, the request mark, the notes' hand-over around
// a turn, the advisor and council jobs and the council thread.
#include "session/worker/advice_notes.h"

#include "agent/advice/advice_transcript.h"
#include "agent/advice/opinion_frames.h"
#include "platform/thread_start.h"
#include "session/app_event_parts.h"
#include "session/worker/event_sinks.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

// Carries advice from other models into the working model's turns. A job records its request
// number in the book, refuses a request already taken off, and otherwise starts the advisor
// through its callback or the council on a detached thread; refusals and the council's result go
// to the UI as one kind of answer event. Advice accepted for the model waits in the book's pending
// notes, which move to the agent at a turn's start and return at its end if unsent. The book has
// no lock, so the council thread works only from its own arguments and the shared council and
// advice states.
AppEventAdvisorAnswer advisor_answer(bool failed, std::string text, std::string_view label, std::string question,
                                     uint32_t request)
{
    AppEventAdvisorAnswer answer;
    answer.failed = failed;
    answer.text = std::move(text);
    // The origin's label travels where the asking model's name goes.
    answer.request.model = std::string(label);
    answer.request.question = std::move(question);
    answer.request.request = request;
    return answer;
}

} // namespace

void advice_request_seen(AdviceBook& book, uint32_t request)
{
    // Numbers may arrive out of order: after 7, a late 5 leaves 7 in place, so the mark taken from
    // it never moves back.
    if (request > book.latest_request)
        book.latest_request = request;
}

void advice_new_conversation(AdviceBook& book)
{
    book.pending.clear();
    // With 7 as the latest request, the mark becomes 7: a late answer to 7 is turned away, while
    // one to 8 is queued.
    book.mark = book.latest_request;
}

std::string advice_note_text(std::string_view label, std::string_view question, std::string_view answer)
{
    return agent::advice_frame(label, question, answer);
}

std::string advisor_prompt(std::string_view conversation, std::string_view question)
{
    std::string prompt;
    // An empty conversation drops the heading and the separator too, leaving only the question.
    if (!conversation.empty()) {
        prompt += "The tail of the working model's conversation with the human (tool results and thinking are "
                  "left out \xE2\x80\x94 read what you need yourself):\n\n";
        prompt += conversation;
        prompt += "\n\n---\n\n";
    }
    prompt += "The human's question to you:\n";
    prompt += text::trim_unicode_white_space(question);
    return prompt;
}

std::optional<std::string> advice_to_model(AdviceBook& book, uint32_t request, std::string_view label,
                                           std::string_view question, std::string_view answer)
{
    // The mark itself counts as old. In a new book it is 0, so request 0 is turned away and the
    // first number that can be queued is 1.
    if (request <= book.mark)
        return std::string(TEXT_ADVICE_PREVIOUS);
    book.pending.push_back(advice_note_text(label, question, answer));
    return std::nullopt;
}

void advice_turn_start(AdviceBook& book, agent::AgentState& agent)
{
    // Notes are appended behind whatever the agent already holds, and blank ones are dropped here
    // for good by the clear below.
    for (std::string& note : book.pending)
        if (!text::trim_unicode_white_space(note).empty())
            agent.pending_inserts.push_back(std::move(note));
    book.pending.clear();
}

void advice_turn_end(AdviceBook& book, agent::AgentState& agent)
{
    if (agent.pending_inserts.empty())
        return;
    // Unsent notes are older than those queued during the turn, so they go first: A and B left
    // with the agent and C pending become A, B, C. The agent's list is emptied, or the next turn's
    // start would add to it and send them twice.
    std::vector<std::string> back = std::move(agent.pending_inserts);
    agent.pending_inserts.clear();
    back.insert(back.end(), std::make_move_iterator(book.pending.begin()), std::make_move_iterator(book.pending.end()));
    book.pending = std::move(back);
}

bool advisor_job(AdviceContext& context, const agent::AgentState& agent, uint32_t request, std::string question,
                 std::string label, uint8_t flags)
{
    // Recorded before any early return, so that a refused request also falls under the mark of the
    // next new conversation.
    advice_request_seen(context.book, request);
    if (advice_taken_off(context.advice, request))
        return app_event_post(context.app,
                              advisor_answer(true, std::string(ADVICE_TAKEN_OFF), label, std::move(question), request));
    const std::string conversation = agent::advice_transcript(agent.history, agent::ADVISOR_TRANSCRIPT_BUDGET);
    // The question and label are copied, not moved, because the failure answer below still needs
    // them after the start has been handed over.
    AdvisorStart start{request, question, advisor_prompt(conversation, question), label, context.app.clone(),
                       context.advice, flags};
    std::expected<void, std::string> started =
        context.advisor ? context.advisor(std::move(start))
                        : std::unexpected(Error::not_available("the advisor").message());
    if (started)
        return false;
    // The runner answers for itself once started, so an answer is posted here only when the start
    // failed.
    return app_event_post(context.app, advisor_answer(true, std::move(started.error()), label, std::move(question),
                                                      request));
}

void council_sitting(AppEventSender app, std::shared_ptr<SharedCouncil> council, std::shared_ptr<AdviceState> advice,
                     CouncilArgs args, uint32_t request)
{
    std::expected<std::string, std::string> result;
    {
        // Held for the whole sitting, so a second council waits here for its turn; the final
        // answer is posted after the lock is released.
        const std::lock_guard hold(council->lock);
        // Reads the shared number at each poll, so a request taken off during the sitting is
        // noticed at the next one.
        const auto cancelled = [&advice, request] { return advice_taken_off(advice, request); };
        const auto sink = event_sink(app.clone(), [request](std::string text) {
            return AppEventJobUsage{request, JOB_USAGE_COUNCIL_TEXT, "", {}, std::move(text)};
        });
        // The post's result is dropped: a UI that has gone does not end the sitting through this
        // path.
        const auto progress = [&sink](std::string text) { (void)sink(std::move(text)); };
        result = council->service ? council->service->run(args, cancelled, progress)
                                  : std::unexpected(Error::not_available("the council").message());
    }
    const bool failed = !result;
    std::string text = failed ? std::move(result.error()) : std::move(*result);
    (void)app_event_post(app, advisor_answer(failed, std::move(text), COUNCIL_LABEL, std::move(args.question), request));
}

bool council_job(AdviceContext& context, const agent::AgentState& agent, uint32_t request, std::string question,
                 std::vector<std::string> members)
{
    advice_request_seen(context.book, request);
    if (advice_taken_off(context.advice, request))
        return app_event_post(context.app, advisor_answer(true, std::string(ADVICE_TAKEN_OFF), COUNCIL_LABEL,
                                                          std::move(question), request));
    // Covers a missing shared holder; a holder without a service is found later, under its lock,
    // on the council thread.
    if (!context.council)
        return app_event_post(context.app, advisor_answer(true, Error::not_available("the council").message(),
                                                          COUNCIL_LABEL, std::move(question), request));
    CouncilArgs args;
    // Without an account text the field stays unset rather than holding an empty name.
    if (!agent.account_text.empty())
        args.account = agent.account_text;
    args.question = std::move(question);
    args.members = std::move(members);
    args.model = agent.model;
    args.settings = context.council_settings;
    // The thread gets its own sender, arguments and shared pointers, so it does not depend on the
    // context or the agent outliving this call.
    Result<void> started = platform::thread_start_detached(
        "council", platform::BACKGROUND_THREAD_STACK,
        [app = context.app.clone(), council = context.council, advice = context.advice, args = std::move(args),
         request]() mutable { council_sitting(std::move(app), std::move(council), std::move(advice), std::move(args), request); });
    if (started)
        return false;
    // Made in the UI language here: the error inside it keeps the table from finding it later.
    return app_event_post(context.app, AppEventNotice{state::translate_filled(TEXT_COUNCIL_DID_NOT_SIT,
                                                                              {started.error().message()})});
}

} // namespace quarnel::session
