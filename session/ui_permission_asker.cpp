// session/ui_permission_asker.cpp: waiting for the person's answer to a permission question.
#include "session/ui_permission_asker.h"

#include "session/app_event_parts.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

agent::PermissionAnswer tui_ask_permission(const AppEventSender& sender, const agent::PermissionQuestion& question,
                                           const agent::InterruptedTest& cancelled)
{
    if (cancelled && cancelled())
        return agent::PermissionAnswer::deny();
    auto cell = std::make_shared<PermissionReplyCell>();
    // The event carries the UI's end; when the UI drops it unanswered the cell is released.
    if (!sender.post(AppEventPermissionAsk{question, reply_ui_end(cell)}))
        return agent::PermissionAnswer::deny();
    for (;;) {
        auto answer = cell->wait_until(std::chrono::steady_clock::now() + PERMISSION_WAIT_PERIOD);
        if (answer)
            return *std::move(answer);
        if (cell->released())
            return agent::PermissionAnswer::deny();
        if (cancelled && cancelled()) {
            // An answer given from now on is dropped with the cell.
            cell->release();
            return agent::PermissionAnswer::deny();
        }
    }
}

} // namespace quarnel::session
