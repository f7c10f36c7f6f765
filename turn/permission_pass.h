// turn/permission_pass.h: decides the pending calls of a batch with the session's permission
// step before they run: refused calls become error results in their place, allowed calls stay
// pending. With a checker model assigned, the calls the gate allowed outright run at once while a
// second thread asks the checker about the rest. The agent's thread (and that one checker thread).
#pragma once

#include "turn/batch_slot.h"

#include <string_view>

namespace quarnel::turn {

// What a call the permission step left undecided reads: it never runs.
inline constexpr std::string_view TEXT_NOT_DECIDED =
    "call not permitted — the core: the call was not decided.\nDo not get round the ban with another tool or with "
    "another form of the same command. If the task cannot be solved without this action — explain to the human what "
    "you wanted to do and why, and stop: it is theirs to decide.";

// Runs the pass over `slots` and answers how many leading slots it already had run (0 unless the
// checker worked beside the allowed calls).
size_t permission_pass(BatchEnv& env, std::span<BatchSlot> slots);

// While the person is asked for a decision the agent's activity shows a wait for the person and
// the front end's status word says "decision"; afterwards the label comes back.
std::function<void(bool)> permission_wait_notice(const BatchEnv& env);

// Reports and applies decisions to the pending slots of `slots`, in order: a decision event for
// every call not simply allowed, and for a refused call its count, a call and a result event and
// the error result in its place. A pending call without a decision is refused as not decided.
void permit_decisions_apply(BatchEnv& env, std::span<BatchSlot> slots, std::span<const agent::CallDecision> decisions,
                            uint32_t elapsed_ms);

} // namespace quarnel::turn
