// session/task/council_service.h: the advice the person asks for, over the session's task record:
// the council convened with `/council` (the seats the UI chose, the two rounds and the synthesis,
// the rounds' status lines as progress; one sitting at a time, the caller's lock) and the advisor
// asked with `/ask` (a question of the advisor host). Any thread.
#pragma once

#include "session/hosts.h"
#include "session/task/task_context.h"
#include "session/worker/advice_notes.h"

#include <memory>

namespace quarnel::session {

std::unique_ptr<CouncilService> task_council_service_new(std::shared_ptr<TaskToolContext> context);

// A shared council for the session worker over the service above; none without a task record.
std::shared_ptr<SharedCouncil> task_council_shared(std::shared_ptr<TaskToolContext> context);

// The session worker's advisor over the advisor host: each request becomes one of the host's
// questions on the request's model (its label), and its answer, or why there is none, comes back
// as the request's advisor answer. Empty without a host.
AdvisorStarter advisor_host_starter(std::shared_ptr<AdvisorHost> host);

} // namespace quarnel::session
