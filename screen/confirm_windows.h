// screen/confirm_windows.h: five small boxes that replace the prompt while their state is there:
// the worktree "/new drop" confirmation, the "/new" and "/restart" summary, the refused-key
// window, the worktree process notice and the effort table; and the one-row confirmation with
// its two buttons that the first two embed. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/confirm_state.h"
#include "app/worktree_move_state.h"
#include "screen/confirm_row.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// Each draws its window when its state is there and reports whether it drew (with its
// "make the window larger" line when it does not fit).
WindowDrawn new_drop_window_draw(const app::ConfirmWindowsState& windows, const WindowRoles& roles,
                                 const WindowFrame& frame, render::FrameLines& lines);
WindowDrawn new_summary_window_draw(const app::ConfirmWindowsState& windows, const WindowRoles& roles,
                                    const WindowFrame& frame, render::FrameLines& lines);
// Not drawn while a permission question is pending: the chain goes on.
WindowDrawn refused_key_window_draw(const app::ConfirmWindowsState& windows, bool permission_pending,
                                    const WindowRoles& roles, const WindowFrame& frame, render::FrameLines& lines);
WindowDrawn worktree_notice_draw(const app::ConfirmWindowsState& windows, const WindowRoles& roles,
                                 const WindowFrame& frame, render::FrameLines& lines);
// The waiting view of a worktree being made or left for the session (`/wt`, `/new`): its title
// and progress line.
WindowDrawn worktree_move_card_draw(const app::MoveBanner& card, const WindowRoles& roles, const WindowFrame& frame,
                                    render::FrameLines& lines);
// Writes the window height (0 when it does not fit) into the effort state.
WindowDrawn effort_table_draw(app::EffortWindowState& effort, const WindowRoles& roles, const WindowFrame& frame,
                              render::FrameLines& lines);

// The five in the order the frame tries them; the first that draws ends the chain.
WindowDrawn confirm_windows_draw(app::ConfirmWindowsState& windows, bool permission_pending,
                                 const WindowRoles& roles, const WindowFrame& frame, render::FrameLines& lines);

} // namespace quarnel::screen
