// tui/session_jobs.h: the session worker's conversation jobs as the UI thread starts them (new
// session, resume, marks, rewind, prompt history), and the drawing of a conversation the worker
// hands back after a resume or rewind. Each post returns at once; the answer comes back as one app
// event. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/worker/session_job.h"
#include "session/worker/session_list.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// Queues a job for the session worker (started on first use); false, with a notice, when it has
// ended. Never waits.
bool tui_worker_post_job(UiContext& ui, session::SessionJob job);

// `/new` and `/clear`: the conversation started afresh in a new journal.
bool tui_session_new(UiContext& ui);
// `/resume`: the list of the directory's other sessions (none), or the one the name picks.
bool tui_session_resume(UiContext& ui, std::optional<std::string> name);
// `/rename TEXT` (Name), and the sessions list's mark toggle and delete (a session id).
bool tui_session_marks(UiContext& ui, session::MarksOp op, std::string text);
// `/rewind`: the list (`n` none), or back to before the person's message `n` (1-based).
bool tui_session_rewind(UiContext& ui, std::optional<uint64_t> n);
// An extension's command `/NAME ARGS`, as the text "NAME ARGS"; its answer comes as a notice.
bool tui_extension_command(UiContext& ui, std::string text);
// The session's role set (a text) or cleared (none); the role in effect comes back.
bool tui_session_role(UiContext& ui, std::optional<std::string> role);
// A question for the advisor named by `label`, or for the council's members; the answer comes
// back as an advisor answer with the request's number.
bool tui_advisor_ask(UiContext& ui, uint32_t request, std::string question, std::string label, uint8_t flags);
bool tui_council_ask(UiContext& ui, uint32_t request, std::string question, std::vector<std::string> members);
// `/inject [PATH]`: the repository's map, signatures, README and memory pinned into the context
// (for PATH alone when named) within `budget` tokens; the answer comes as a notice.
bool tui_inject_context(UiContext& ui, std::optional<std::string> path, uint64_t budget);

// Draws a replaced conversation into the transcript: the person's messages in their band, the
// answers as answers.
void tui_history_render(app::AppState& state, const session::SessionHistory& history);

} // namespace quarnel::tui
