// keys/commands/stash_command.h: the stash of one put-aside prompt (`/stash` and Alt+S): the typed
// prompt put aside, brought back, or swapped with it when both are full. UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// Puts the typed prompt (its text, cursor and attachments) aside when the stash is empty, brings
// the stash back into an empty input, swaps the two when both are full; with neither, the notice
// "nothing to put aside". The change of the input line is one undo step.
KeyOutcome stash_put_aside(app::AppState& state);

// The files of a stash that came back with a continued session, read once: each one that is gone
// is left out with the notice "stash: PATH is gone — the text is back without it".
void stash_resolve_pending_files(app::AppState& state);

// `/stash [WORDS]`: words typed into an empty input line become its text first (one undoable
// edit); words beside a typed prompt are dropped. Then the stash acts as Alt+S does.
KeyOutcome slash_stash(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
