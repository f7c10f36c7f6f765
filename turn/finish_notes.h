// turn/finish_notes.h: the notes a finished call may carry (loops, stalls, repeated output,
// earlier reads), added around the finished-call event; the agent's thread.
#pragma once

#include "turn/batch_slot.h"

#include <string>

namespace quarnel::turn {

class FinishNotes {
public:
    FinishNotes(BatchEnv& env, const ToolCall& call, const tools::ToolOutcome& outcome, bool is_error)
        : m_env(env), m_call(call), m_outcome(outcome), m_is_error(is_error)
    {
    }
    // Before the finished-call event: shapes the body (repeated reads) and keeps the signatures.
    void before_event(std::string& text);
    // After the event: the loop and stall notes.
    void after_event(std::string& text);

private:
    BatchEnv& m_env;
    const ToolCall& m_call;
    const tools::ToolOutcome& m_outcome;
    bool m_is_error;
};

} // namespace quarnel::turn
