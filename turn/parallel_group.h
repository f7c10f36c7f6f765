// turn/parallel_group.h: runs a group of calls the execution plan found safe to run together, one
// thread each, and finishes them in call order. Called on the agent's thread; returns when every
// call of the group is finished and every thread has ended.
#pragma once

#include "turn/batch_slot.h"
#include "turn/worker_closures.h"

#include <string_view>

namespace quarnel::turn {

// Runs slots[start, start + size): an interrupted turn answers each call as not run; otherwise
// every call runs on its own thread through the dispatcher, the threads are joined in call order
// (a thread that cannot start runs its call on this thread in its place), and each call is
// finished in order. A call whose thread throws gets the panicked text as an error result.
void tool_group_run_parallel(BatchEnv& env, std::span<BatchSlot> slots, size_t start, size_t size);

} // namespace quarnel::turn
