// session/worker/side_model_step.h: the side question's model step: the person's question, with
// the side conversation's earlier answered exchanges, asked of the session's model over a
// connection of its own, after the conversation so far; the answer streams to the window as it
// comes. Runs on the side-question thread; nothing of it joins the conversation.
#pragma once

#include <functional>
#include <memory>

#include "agent/session_provider.h"
#include "platform/error.h"
#include "session/worker/side_question_thread.h"

namespace quarnel::session {

// Opens a connection to the session's model for one side question (the snapshot names it).
using SideProviderOpen = std::function<Result<std::unique_ptr<agent::SessionProvider>>(const SideSnapshot& snapshot)>;

// The step over connections that `open` makes.
SideStep side_model_step(SideProviderOpen open);

} // namespace quarnel::session
