// agent/memory/recall/recall_hooks.h: the memory's readers behind the agent's recall hooks: the
// facts a memory block or a tool result names. Whether a fact is pinned and the recall for a new
// history need a session's store and stay on their defaults. Any thread.
#pragma once

#include "agent/memory_recall.h"

#include <memory>

namespace quarnel::agent {

std::shared_ptr<MemoryRecallHooks> memory_recall_readers_new();

} // namespace quarnel::agent
