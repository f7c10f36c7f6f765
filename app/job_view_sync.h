// app/job_view_sync.h: brings the UI's jobs view up to date with the session's shared job table,
// and takes a job off both. UI thread; the table's lock is held only for copying.
#pragma once

#include <cstdint>

#include "app/background_windows_state.h"

namespace quarnel::app {

inline constexpr size_t JOB_TAIL_BYTES = 4096;
inline constexpr std::chrono::seconds JOB_CHECK_EVERY{300};

// New jobs go on top, known rows take the table's state, tails are fetched for rows whose output
// moved, the checks follow the running rows and the selection is held on the list. Rows are never
// removed here. True when rows were added.
bool job_view_sync(JobView& view);

// The selection held on the list and the first visible row keeping it inside the window.
void job_view_keep(JobView& view);

} // namespace quarnel::app
