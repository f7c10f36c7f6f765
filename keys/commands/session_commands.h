// keys/commands/session_commands.h: the commands that act on the conversation as a whole:
// `/new` (`/clear`), `/resume`, `/rename`, `/rewind`, `/restart`, `/update` and `/stop`, and the reset of the per-conversation state before either.
// UI thread only.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// `/new` and `/clear` with their words: a new conversation in place (behind a "start afresh"
// card when work would be left behind), the usage for words it does not know.
KeyOutcome slash_new(app::AppState& state, std::string_view words);

// `/resume`: the list of this directory's sessions without words, else the session they name
// (the conversation is reset first).
KeyOutcome slash_resume(app::AppState& state, std::string_view words);

// `/rename TEXT`: the session's name for the `/resume` list, as typed (the worker trims it).
KeyOutcome slash_rename(app::AppState& state, std::string_view words);

// `/rewind [N]`: the list of the person's messages, or back to before message N (1-based); while
// a turn runs the command waits on the input line.
KeyOutcome slash_rewind(app::AppState& state, std::string_view words);

// `/restart`: the session starts anew on the installed build when nothing holds it back; a
// "restart" card first while background jobs run; a wait named on the footer.
KeyOutcome slash_restart(app::AppState& state);

// `/stop`: the ultra cycle, the key-repeat hint and the running turn or `!` command stop;
// "nothing is running to stop" when nothing did.
KeyOutcome slash_stop(app::AppState& state);

// `/update`: asks the release site for a newer build now (the release check's errand runs it);
// the notice names the running version when it is known.
KeyOutcome slash_update(app::AppState& state);

// What a new or resumed conversation leaves behind: the queues of typed and steering words,
// the pending next-step card, the goal on screen; the conversation counter goes up.
void conversation_reset(app::AppState& state);

} // namespace quarnel::keys
