// tui/permission_hooks.cpp: the UI's permission asker, reaching the UI through the event channel
// that is current when a question is asked.
#include "tui/permission_hooks.h"

#include "session/host_services.h"
#include "session/ui_permission_asker.h"

namespace quarnel::tui {

namespace {

// The channel opens after the hooks are installed and closes before the session ends, so the
// sender is looked up for each question; without one nobody can answer, which is a deny.
class ChannelAsker final : public agent::PermissionAsker {
public:
    agent::PermissionAnswer ask(const agent::PermissionQuestion& question,
                                const agent::InterruptedTest& interrupted) override
    {
        const std::optional<session::AppEventSender> sender = session::host_event_sender();
        if (!sender)
            return agent::PermissionAnswer::deny();
        return session::tui_ask_permission(*sender, question, interrupted);
    }
    bool can_ask() const override { return true; }
};

} // namespace

void tui_permission_hooks_install(UiContext& ui)
{
    std::shared_ptr<agent::SharedAskerSlot>& slot = ui.app.state->permission_ui.asker_slot;
    if (!slot)
        slot = std::make_shared<agent::SharedAskerSlot>();
    agent::permit_install_asker(*slot, std::make_unique<ChannelAsker>());
}

} // namespace quarnel::tui
