/*
 * Moves the given event straight back to its caller in the optional.
 */
#include "tui/app_event_task.h"

namespace quarnel::tui {

std::optional<AppEventTask> task_event_post_to_ui(AppEventTask event)
{
    return event;
}

} // namespace quarnel::tui
