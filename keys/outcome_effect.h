// keys/outcome_effect.h: the one turn of a key or click outcome into the effect the run loop
// carries out (a find in the transcript and a copy to the clipboard are done right here), and the
// result notices and pane status the effect executor uses. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/fwd.h"
#include "console/fullscreen_view.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The screen the run loop draws on: the full-screen view when it shows, else the normal frame
// writer's queue of bytes that go out with the next frame.
struct OutcomeView {
    console::FullscreenView* fullscreen = nullptr;
    std::string* output = nullptr;
};

// The effect of an outcome: the same request with its payload, a model switch with the settings'
// per-model efforts, nothing for the outcomes that ask for nothing. A find and a copy are carried
// out here and answer nothing more.
app::AppEffect outcome_into_effect(app::AppState& state, OutcomeView view, KeyOutcome out);

// An account request's result for `account`: a limit reached on the account in use is cleared,
// and when the prompt is empty "continue" is put on it with the notice saying so.
void continue_offer_notice(app::AppState& state, std::string_view account, std::string_view notice);

// Opens the transcript in a sheet, following its end; `query` not empty jumps to its last match,
// empty starts the find bar.
void transcript_find_open(app::AppState& state, std::string_view query);

} // namespace quarnel::keys
