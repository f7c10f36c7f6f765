// session/task/council_service.h: the council the person convenes with `/council`, over the
// session's task record: the seats the UI chose, the two rounds and the synthesis, the rounds'
// status lines as progress. One sitting at a time (the caller's lock); any thread.
#pragma once

#include "session/task/task_context.h"
#include "session/worker/advice_notes.h"

#include <memory>

namespace quarnel::session {

std::unique_ptr<CouncilService> task_council_service_new(std::shared_ptr<TaskToolContext> context);

// A shared council for the session worker over the service above; none without a task record.
std::shared_ptr<SharedCouncil> task_council_shared(std::shared_ptr<TaskToolContext> context);

} // namespace quarnel::session
