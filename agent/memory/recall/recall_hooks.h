// agent/memory/recall/recall_hooks.h: the memory's readers behind the agent's recall hooks: the
// facts a memory block or a tool result names, and the facts a new history shows (its blocks and
// memory tool replies). Whether a fact is pinned needs a session's store and stays on its
// default. Any thread.
#pragma once

#include "agent/memory_recall.h"

#include <memory>

namespace quarnel::agent {

std::shared_ptr<MemoryRecallHooks> memory_recall_readers_new();

} // namespace quarnel::agent
