// cli/commands/dream_pass.h: the unattended dream pass installed into the session's dream
// starter: the project's dream folder, and one pass on the "quarnel-dream" thread (gate, claim,
// snapshot expiry, compaction, the `dream` subagent over the pass's journal, tally, report and
// state). Installed once at start-up.
#pragma once

#include "session/run/checkout/dream_start.h"

namespace quarnel::cli {

// The body the starter runs; its members use the memory of the state they are given.
session::DreamPassBody dream_pass_body();

} // namespace quarnel::cli
