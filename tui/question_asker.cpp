// tui/question_asker.cpp: one card per question, the answers gathered in order.
#include "tui/question_asker.h"

namespace quarnel::tui {

namespace {

turn::Question card_of(const agent::QuestionRequest& request, const agent::QuestionSpec& spec)
{
    turn::Question card;
    card.id = request.id;
    card.text = spec.header.empty() ? spec.question : "[" + spec.header + "] " + spec.question;
    for (const agent::QuestionOption& option : spec.options)
        card.options.push_back({option.label, option.description});
    return card;
}

turn::QuestionReply stopped_reply()
{
    return {turn::QuestionReply::Kind::Interrupted, {}, {}};
}

} // namespace

turn::QuestionReply TuiQuestionAsker::ask(const agent::QuestionRequest& request)
{
    const auto stopped = [&] { return m_stopped && m_stopped(); };
    if (stopped())
        return stopped_reply();
    turn::QuestionReply reply{turn::QuestionReply::Kind::Answered, {}, {}};
    for (const agent::QuestionSpec& spec : request.questions) {
        auto cell = std::make_shared<session::QuestionReplyCell>();
        // The event carries the UI's end: a card dropped unanswered releases the cell.
        if (!m_sender.post(session::AppEventModelQuestion{card_of(request, spec), 0, session::reply_ui_end(cell)}))
            return {turn::QuestionReply::Kind::Nobody, {}, "there is no screen"};
        std::optional<std::optional<size_t>> answer;
        while (!answer) {
            answer = cell->wait_until(std::chrono::steady_clock::now() + QUESTION_WAIT_SLICE);
            if (answer)
                break;
            if (stopped()) {
                cell->release();
                return stopped_reply();
            }
            if (cell->released())
                return {turn::QuestionReply::Kind::Nobody, {}, "the screen closed the question"};
        }
        // A stop wins over an answer given in the same slice.
        if (stopped())
            return stopped_reply();
        if (!*answer || **answer >= 8) {
            // The card was closed without a choice: the questions left go unanswered.
            reply.kind = turn::QuestionReply::Kind::Closed;
            reply.answers.push_back(std::nullopt);
            while (reply.answers.size() < request.questions.size())
                reply.answers.push_back(std::nullopt);
            return reply;
        }
        reply.answers.push_back(turn::QuestionAnswer{uint8_t(1u << **answer), {}});
    }
    return reply;
}

} // namespace quarnel::tui
