// tui/app_event_task.h: the terminal UI's app event for a task's event, and its post on the UI
// channel; any thread.
#pragma once

#include "core/tasks/task_event.h"

#include <optional>
#include <string>

namespace quarnel::tui {

// One event of a running task, for the UI's task view.
struct AppEventTask {
    std::string task_id;
    core::TaskEvent event;
};

// Posts the event on the UI channel. When the UI has gone the event comes back and the caller
// drops it. FIXME: until the UI's event channel exists every post comes back.
std::optional<AppEventTask> task_event_post_to_ui(AppEventTask event);

} // namespace quarnel::tui
