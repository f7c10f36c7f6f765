// keys/git_window_keys.h: the repository window's keys while it is open (it takes every key):
// moving the selection, a file's diff, staging, a fresh read, Esc; in the pull-request view its
// description, checks and review threads; push, merge and re-run asked first and run on Enter or
// y; a comment or reply written in the input box; a failed check's log and review threads handed
// to the model; a page in the browser; # and a number for another pull request. UI thread only.
#pragma once

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome git_window_keys(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
