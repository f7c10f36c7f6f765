// agent/exchange/side_turn.h: what a running turn does for a side question waiting in the
// session's side slot; used on the turn's thread (the slot itself is shared and locked).
#pragma once

#include "ai/stream/wire_dialect.h"
#include "ai/side_slot.h"

#include <cstdint>

namespace quarnel::agent {

// Whether a side question can be asked over a request of this dialect: Anthropic Messages,
// Chat Completions, Gemini generateContent and OpenAI Responses carry one; Gemini Interactions,
// the option picker, DevinConnect and a connection leading its own turn do not.
bool dialect_takes_side_question(ai::WireDialect dialect);

// Answers the slot with the (translated) text that this provider's wire takes no side question,
// waking whoever waits for it.
void side_slot_answer_no_wire(ai::SideSlot& slot);

// The turn's side-question step: over a dialect without a side path a waiting side question is
// answered at once that it cannot be asked; true then. Over the others the question keeps its
// own thread and the turn's request goes unchanged; false.
bool side_question_run(ai::SideSlot* slot, ai::WireDialect dialect);

} // namespace quarnel::agent
