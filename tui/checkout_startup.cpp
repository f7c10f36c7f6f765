// tui/checkout_startup.cpp: the checkout occupancy check at start.
#include "tui/checkout_startup.h"

#include "app/app_hooks.h"
#include "app/notices.h"
#include "session/run/checkout/side_services.h"

namespace quarnel::tui {

StartupResult worktree_startup(UiContext& ui, const std::filesystem::path& dir)
{
    app::AppState& state = *ui.app.state;
    StartupResult result;
    Result<std::optional<session::CheckoutGitDirs>> dirs = session::checkout_git_dirs(dir);
    Result<state::OccupancySlot> slot = std::unexpected(Error(ErrorKind::Io, ""));
    if (dirs && !*dirs)
        return result;
    if (dirs)
        slot = state::session_occupancy_take((*dirs)->git_dir, false, 0);
    if (!dirs || !slot) {
        const std::string why = dirs ? slot.error().message() : dirs.error().message();
        app::app_push_notice_translated(
            state, app::notice_text("Cannot verify checkout occupancy: {}. No task has started.", {why}));
        app::hook_missing(state, "asking about the working copy");
        return result;
    }
    if (slot->others != 0) {
        app::app_push_notice_translated(
            state, app::notice_text("{} other live quarnel session(s) use this working copy. Create an isolated "
                                    "worktree from its HEAD? Uncommitted changes stay here.",
                                    {std::to_string(slot->others)}));
        app::hook_missing(state, "asking about the working copy");
    }
    result.occupancy = std::move(*slot);
    return result;
}

} // namespace quarnel::tui
