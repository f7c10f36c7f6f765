// app/memory_views.h: the UI's views of the session's memory, kept in step with it: the memory
// window's rows, view, filter and header, the answers of its background jobs, and the side
// panel's Memory figures, read again after each change the memory reports. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/memory/fact_ops.h"
#include "app/memory_window_state.h"

namespace quarnel::agent {
struct SessionMemory;
struct MemoryFileCache;
} // namespace quarnel::agent

namespace quarnel::app {

struct AppState;

// The selection kept on a visible row and inside the rows the window last showed.
void memory_window_keep_in_view(MemoryWindow& window);

// The memory the window and the model's tools share; none until the session has one.
agent::SessionMemory* session_memory(AppState& state);
// The same, shared with the background jobs that outlive a key press.
std::shared_ptr<agent::SessionMemory> session_memory_shared(AppState& state);

// A store write's answer as the person reads it: its two plain forms in the UI's language, else
// the store's own text.
std::string memory_write_answer(const agent::MemoryWriteResult& result);

// One row of the window from a live fact; a project fact's source is checked against `root`.
MemoryWindowRow memory_window_row_build(const agent::MemoryFact& fact, const std::filesystem::path& root,
                                        uint64_t now, agent::MemoryFileCache& cache);

// The rows the view and the filter let through, the header, and the selection kept on screen;
// a pending deletion question is dropped (its row may have moved).
void memory_window_summary(MemoryWindow& window);

// After the memory reported a change: the last background job's answer taken (a save's result
// goes to the open form), the panel's copy refreshed, and the rows rebuilt while the window is
// open. Answers the text to flash, if any.
std::optional<std::string> memory_window_rows(AppState& state);

// The side panel's copy from the stores as they were last read; no file is read.
void memory_panel_refresh(AppState& state);

} // namespace quarnel::app
