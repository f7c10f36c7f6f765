// turn/checkpoint.h: the checkpoint after a tool batch: the todo list's reminder every time, and
// at most once per interval a line for the person and a note asking the model for a short recap
// and a check whether it is stuck. The agent's thread.
#pragma once

#include "agent/agent_state.h"
#include "platform/error.h"
#include "platform/installed.h"
#include "turn/batch_slot.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::turn {

inline constexpr std::chrono::seconds CHECKPOINT_INTERVAL{1800};

inline constexpr std::string_view TEXT_CHECKPOINT_PERSON =
    "> [!RECAP] ✓ Found: {}m elapsed (step {}, {} calls, {} edits). → Next: checking whether work is moving toward "
    "the goal or stuck.";

// The clock of the checkpoints of one person's message: started when the loop took the message
// up, restarted by every checkpoint.
struct CheckpointClock {
    std::chrono::steady_clock::duration interval = CHECKPOINT_INTERVAL;
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point last{};
};

// The todo list's reminder, installed by the planning aids; until then "todo reminder: not
// available yet" and the checkpoint goes on without one.
using TodoReminder = std::function<Result<std::optional<std::string>>(agent::TodoList& list)>;
extern platform::Installed<TodoReminder> TODO_REMINDER;

// The note the model reads at a checkpoint (always English).
std::string checkpoint_note(uint64_t minutes, uint32_t step, uint64_t calls, uint64_t edits,
                            std::string_view repeat_line);

// After a tool batch: the todo reminder, then, unless `step` reached `step_limit` or the interval
// has not passed since the last checkpoint, the person's line (through `person_line`, in the
// person's language) and the note (into the history). Empties the repeated-lookup log when it
// makes a checkpoint.
void agent_checkpoint(agent::AgentState& agent, agent::TodoList* todo, BatchCounters& counters, CheckpointClock& clock,
                      uint32_t step, uint32_t step_limit, std::chrono::steady_clock::time_point now,
                      const std::function<void(std::string_view)>& person_line);

} // namespace quarnel::turn
