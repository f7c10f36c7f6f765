// agent/effort_ladder.h: the effort levels a model supports, the level chosen among them and where
// the ladder came from. Apart from agent_state.h so that the app's model records, which keep a
// ladder, do not take in the agent's whole state.
#pragma once

#include <cstdint>

#include "ai/effort.h"

namespace quarnel::agent {

// Where an effort ladder came from.
enum class EffortSource : uint8_t {
    Declared = 0,      // the connection declared a native set
    Observed = 1,      // observed, or the built-in default
    Masked = 2,        // narrowed by a mask of refused levels
    Documented = 3,    // a documented ladder row
    OpenAiDefault = 4, // a model whose effort cannot be chosen
};

struct EffortLadder {
    ai::EffortSet set = 0; // bit 7 set when the levels are known
    ai::EffortLevel chosen = ai::EffortLevel::High;
    EffortSource source = EffortSource::Observed;
};

} // namespace quarnel::agent
