// session/task/advisor.h: an advisor whose model refuses the session's key: once over to the
// spare model, else marked unavailable for the session with a note for the model and the
// person's sign-in command. Any thread; the state is read and stored under its lock.
#pragma once

#include "agent/run/task_call.h"
#include "session/task/task_context.h"

#include <functional>
#include <string>
#include <string_view>

namespace quarnel::session {

// True for a refused key (access refused) or a needed sign-in.
bool failure_needs_sign_in(std::string_view error);
// The sign-in command to show for a model and an error text.
std::string sign_in_hint(std::string_view model, std::string_view error);
// Puts a note under the answer's outcome line, else in front of it.
std::string answer_insert_note(std::string_view answer, std::string_view note);

// Runs the same call again (on the spare); the host's single run.
using AdvisorRetry = std::function<agent::TaskToolResult()>;

// The final answer of a call, given the state taken before it and its answer.
agent::TaskToolResult advisor_failure_handle(TaskToolContext& context, const AdvisorState& snapshot,
                                             std::string_view arguments, agent::TaskToolResult answer,
                                             const AdvisorRetry& retry);

} // namespace quarnel::session
