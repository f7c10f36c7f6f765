// app/memory_views.h: the UI's views of the session's memory, kept in step with it: the memory
// window's rows and the side panel's Memory figures, read again after each change the memory
// reports. UI thread only.
#pragma once

namespace quarnel::agent {
struct SessionMemory;
}

namespace quarnel::app {

struct AppState;
struct MemoryWindow;

// The selection kept on a row and inside the rows the window last showed.
void memory_window_keep_in_view(MemoryWindow& window);

// The memory the window and the model's tools share; none until the session has one.
agent::SessionMemory* session_memory(AppState& state);

// The window's rows from both scopes' files (read again when they changed).
void memory_window_rows_reload(AppState& state);

// The side panel's copy from the stores as they were last read; no file is read.
void memory_panel_refresh(AppState& state);

// After the memory reported a change: the panel's copy, and the rows while the window is open.
void memory_views_refresh(AppState& state);

} // namespace quarnel::app
