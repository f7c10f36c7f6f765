// tui/question_asker.h: the terminal UI's asker for the model's `question` tool: the call's
// questions go to the UI thread as one window with a reply cell, and the asking thread waits in 50 ms slices
// until the person answers, the turn is stopped or the UI lets the question go. The asking thread
// blocks here; the UI thread never waits on it.
#pragma once

#include <chrono>
#include <functional>

#include "session/app_event_sender.h"
#include "turn/question_tool.h"

namespace quarnel::tui {

inline constexpr std::chrono::milliseconds QUESTION_WAIT_SLICE{50};

class TuiQuestionAsker final : public turn::QuestionAsker {
public:
    // `stopped` tells whether the running turn was asked to stop.
    TuiQuestionAsker(session::AppEventSender sender, std::function<bool()> stopped)
        : m_sender(std::move(sender)), m_stopped(std::move(stopped))
    {}
    turn::QuestionReply ask(const agent::QuestionRequest& request) override;

private:
    session::AppEventSender m_sender;
    std::function<bool()> m_stopped;
};

} // namespace quarnel::tui
