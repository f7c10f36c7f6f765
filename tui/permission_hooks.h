// tui/permission_hooks.h: the terminal UI as the session's permission asker: a question from a
// turn's thread is posted to the UI's event channel and waits on its reply cell. UI thread only.
#pragma once

#include "tui/terminal_detect.h"

namespace quarnel::tui {

// Installs the UI's asker in the state's asker slot (which the session's permission checks ask
// through). Until the UI's event channel runs, and after it closes, every question is a deny.
void tui_permission_hooks_install(UiContext& ui);

} // namespace quarnel::tui
