// session/worker/side_jobs.h: the side jobs the worker runs beside the turns on the session's own
// connection: the role draft and the follow-up prompts of three kinds. Each hands its result back
// as one app event; a job whose flag was raised posts nothing. The worker's thread; the flags may
// be raised from the UI thread at any time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/planning/next_step.h"
#include "ai/http/deadline.h"

namespace quarnel::agent {
struct AgentState; // agent/agent_state.h
}
namespace quarnel::turn {
struct TurnConnection; // turn/run/turn_context.h
}

namespace quarnel::session {

struct SessionJob;
struct SessionWorkerState;

// `/follow-ups [3..8]`: the prompts shown now (the new ones differ) and the count asked for.
struct FollowUpsJob {
    std::vector<std::string> shown;
    std::optional<uint8_t> count;
};
// Follow-ups under a finished answer.
struct AnswerFollowUpsJob {
    ai::http::SharedFlag flag;
    uint64_t answer = 0;
};
// Other follow-ups for an answer than those shown.
struct FollowUpsAgainJob {
    std::vector<std::string> shown;
    ai::http::SharedFlag flag;
    uint64_t answer = 0;
};
// A role preset drafted from a seed, or a draft revised with a clarification.
struct RoleDraftJob {
    std::string model_label; // MODEL or MODEL@ACCOUNT when the draft was asked for
    std::string seed;
    std::optional<std::string> previous;
    std::optional<std::string> clarification;
    ai::http::SharedFlag flag;
    uint64_t draft = 0;
};

// `/next`: what the UI gathered of the session, the job's flag, its number and the session word
// (handed back with the result, which the UI takes only while both are its latest).
struct NextStepJob {
    agent::NextStepContext context;
    ai::http::SharedFlag flag;
    uint64_t number = 0;
    uint64_t session_word = 0;
};
// `/recap [FOCUS]`: the focus, the person's recent messages as the UI has them, the UI language
// name, the UI's "Aim:", "Last task:" and "Recent conversation:" lines, the recap's number.
struct RecapJob {
    std::string focus;
    std::vector<std::string> user_messages;
    std::string language = "English";
    std::string context_text;
    uint64_t recap = 0;
    uint8_t flags = 0;
};

inline constexpr std::string_view TEXT_NEXT_NOTHING_YET = "Nothing to continue yet.";
inline constexpr std::string_view TEXT_RECAP_NOTHING = "recap: start a conversation first";

inline constexpr std::string_view TEXT_ROLE_DRAFT_MODEL_CHANGED = "The role draft's model or account changed.";
inline constexpr std::string_view TEXT_ROLE_DRAFT_NO_SEED = "Describe the role first.";
inline constexpr std::string_view TEXT_ROLE_DRAFT_RENAMED = "The draft changed the supplied role name.";

// Runs one of the side jobs (RoleDraft, FollowUps, AnswerFollowUps, FollowUpsAgain, NextStep,
// Recap) to its end; true when a post failed (the UI is gone). Any other kind is a broken invariant that ends the program.
bool worker_side_jobs(SessionJob job, agent::AgentState& agent, turn::TurnConnection& connection,
                      SessionWorkerState& worker);
// The two jobs that ask about the conversation (side_jobs_planning.cpp).
bool next_step_job(NextStepJob job, agent::AgentState& agent, turn::TurnConnection& connection,
                   SessionWorkerState& worker);
bool recap_job(RecapJob job, agent::AgentState& agent, turn::TurnConnection& connection,
               SessionWorkerState& worker);

} // namespace quarnel::session
