// tui/question_asker.cpp: all the questions of a call go to the UI thread in one window, and the
// asking thread waits for the window's answer.
#include "tui/question_asker.h"

#include "session/app_event_parts.h"

namespace quarnel::tui {

namespace {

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
    auto cell = std::make_shared<session::ToolQuestionReplyCell>();
    session::AppEventModelQuestion event;
    event.request = request;
    // The event carries the UI's end: a window dropped unanswered releases the cell.
    event.answers = session::reply_ui_end(cell);
    if (!m_sender.post(std::move(event)))
        return {turn::QuestionReply::Kind::Nobody, {}, "there is no screen"};
    std::optional<turn::QuestionReply> answer;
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
    // The window answers every question or none; the questions it left out go unanswered.
    answer->answers.resize(request.questions.size());
    return std::move(*answer);
}

} // namespace quarnel::tui
