// keys/boost_cycle.h: the `/boost` cycle between turns: a drafting turn's brief or refinement goes
// into the input box for the person's Enter, a finished work turn calls for the next refinement
// (three at most), and the next-turn step starts that refinement's drafting turn. UI thread only.
#pragma once

#include "app/fwd.h"
#include "app/turn_job.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::keys {

// The brief as the drafting turn's answer gives it: trimmed, out of a fenced block (the fence's
// language line dropped); none when empty or when its first or last line is `BOOST: done`.
std::optional<std::string> boost_brief_of(std::string_view answer);

// The boost's step at a turn's end; `answer`: the turn's final answer.
void boost_turn_end(app::AppState& state, bool succeeded, std::string_view answer);

// The refinement's drafting turn when one is due and no turn runs; none otherwise (a running goal
// ends the cycle instead).
std::optional<app::TurnJob> boost_refinement_start(app::AppState& state, app::Instant now);

} // namespace quarnel::keys
