// app/subagent_state.h: what the session keeps of its subagents beside their entries (those are
// `FrameState::subagents`): the task runner's shared crew record, the outcome records of the
// turn's subagents and the files they edited. UI thread, except the crew record, which locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/journal/signature.h"
namespace quarnel::session {
struct Crew; // session/task/crew.h
}

namespace quarnel::app {

// A file a subagent's `edit` or `write` call is working on, by the chain of subagent ids.
struct SubagentEdit {
    std::vector<std::string> chain;
    std::string call_id;
    std::string path;
};

struct SubagentsState {
    // The task runner's record: display numbers written here, background ids read. Absent when
    // the session runs no task runner.
    std::shared_ptr<session::Crew> crew_registry;
    std::vector<agent::TurnSignature> outcomes; // the turn's subagent outcomes, in their order
    std::vector<SubagentEdit> edits;            // calls in flight
    std::vector<std::string> edited_files;      // each once
};

} // namespace quarnel::app
