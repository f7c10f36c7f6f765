// keys/memory_window_keys.h: the memory window's keys: the filter typed into the list, the
// views Tab steps through, a fact read whole in a sheet, the fact form, the move to the other
// scope, the pin, and the deletion after its question. Every write runs as a background job of
// the memory; its answer comes back with the memory's change event. UI thread.
#pragma once

#include <cstddef>
#include <vector>

#include "agent/memory/fact.h"
#include "agent/memory/fact_upkeep.h"
#include "app/app_state.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// Starts a write or a reload of the session's memory on a thread of its own; false when there
// is no memory (or no thread could start: the refusal is flashed).
bool memory_job_start(app::AppState& state, agent::MemoryJob job);

// A typed character's lower case added to the filter (at most 64 characters), the list refiltered.
void memory_filter_push(app::MemoryWindow& window, char32_t code_point);

// The fact's states other than the newest, newest first, one per revision (deletions left out).
std::vector<const agent::MemoryFact*> fact_revisions_earlier(const std::vector<agent::MemoryFact>& revisions);

KeyOutcome memory_window_key(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
