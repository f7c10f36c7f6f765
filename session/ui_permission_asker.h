// session/ui_permission_asker.h: the terminal UI's permission asker. A turn's thread posts the
// question to the UI's channel with the UI's end of a reply cell and waits, in short periods so
// that a cancelled turn stops waiting, until the person answers or the UI gives the question up.
#pragma once

#include <chrono>
#include <memory>

#include "agent/permissions/asker.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// How long one wait lasts before the asking thread looks at its cancellation test again.
inline constexpr std::chrono::milliseconds PERMISSION_WAIT_PERIOD{50};

// Asks on the calling (non-UI) thread; every way out without an answer is deny with no reason.
agent::PermissionAnswer tui_ask_permission(const AppEventSender& sender, const agent::PermissionQuestion& question,
                                           const agent::InterruptedTest& cancelled);

class TuiPermissionAsker final : public agent::PermissionAsker {
public:
    explicit TuiPermissionAsker(AppEventSender sender) : m_sender(std::move(sender)) {}
    agent::PermissionAnswer ask(const agent::PermissionQuestion& question,
                                const agent::InterruptedTest& interrupted) override
    {
        return tui_ask_permission(m_sender, question, interrupted);
    }
    bool can_ask() const override { return true; }

private:
    AppEventSender m_sender;
};

} // namespace quarnel::session
