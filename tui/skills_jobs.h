// tui/skills_jobs.h: the skills window's worker: jobs run on "quarnel-skills" threads against the
// session's skills services, one thread per class of job (lists and searches, documents,
// changes), each with at most one job waiting; the newest list or document waiting replaces the
// one before, a third changes job is refused. Answers go to the UI's channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/skills/service.h"
#include "app/fwd.h"
#include "platform/error.h"
#include "session/fwd.h"
#include "app/skills_window_state.h"

namespace quarnel::tui {

using SkillsThreadStart = std::function<Result<void>(std::string_view name, std::move_only_function<void()> body)>;
using SkillsPost = std::function<bool(session::AppEventSkillsUpdated)>;

// One job on the calling thread: its answer.
void skills_job_run(const agent::SkillsService& service, uint64_t request, const app::SkillsJob& job,
                    const SkillsPost& post);
// A job's failure shaped as its own answer.
session::AppEventSkillsUpdated skills_job_refusal(uint64_t request, const app::SkillsJob& job, std::string text);

app::SkillsJobSpawner skills_worker_make(std::shared_ptr<agent::SkillsService> service, SkillsPost post,
                                         SkillsThreadStart start);

// Gives the window its worker over the session's skills; none without them.
void skills_window_install(app::AppState& state, std::shared_ptr<agent::SkillsService> service,
                           std::function<void()> reload_skills);

} // namespace quarnel::tui
