// app/resume_list.h: the sessions a /resume lists, handed to the completion menu: the rows it
// shows and each session's details, the selection kept on the session it was on, and an empty
// input line made "/resume " so that the list shows. UI thread only.
#pragma once

#include "app/app_ctx.h"
#include "app/command_menu_state.h"

namespace quarnel::session { // session/app_event.h
struct AppEventResumeListLoaded;
}

namespace quarnel::app {

// Replaces the menu's session rows and records; in the menu's session mode its filtered rows are
// emptied and the selection goes back to the first row (the next update filters again).
void command_menu_sessions_replace(CommandMenu& menu, std::vector<MenuRowText> rows,
                                   std::vector<SessionMenuRecord> records);

// The loaded list in place of the menu's; the menu is refreshed through the context's hook.
void resume_list_apply(AppCtx& ctx, session::AppEventResumeListLoaded&& list);

} // namespace quarnel::app
