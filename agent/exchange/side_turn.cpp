/*
 * Sorts the wire dialects into those that can carry a side question and the rest, and for the rest
 * fills a waiting slot with a translated refusal.
 */
#include "agent/exchange/side_turn.h"

#include "ai/side/side_question.h"
#include "ai/stream/wire_dialect.h"
#include "state/lang/lang.h"

#include <string>

namespace quarnel::agent {

bool dialect_takes_side_question(ai::WireDialect dialect)
{
    switch (dialect) {
    case ai::WireDialect::AnthropicMessages:
    case ai::WireDialect::ChatCompletions:
    case ai::WireDialect::GeminiGenerateContent:
    case ai::WireDialect::OpenAiResponses:
        return true;
    default:
        return false;
    }
}

void side_slot_answer_no_wire(ai::SideSlot& slot)
{
    ai::side_slot_answer(slot, std::string(state::translate_message(state::lang_translates_now(), ai::TEXT_SIDE_NO_WIRE)));
}

bool side_question_run(ai::SideSlot* slot, ai::WireDialect dialect)
{
    // Without a slot nothing waits, so the result is false even for a dialect that takes no side
    // question.
    if (!slot || dialect_takes_side_question(dialect))
        return false;
    side_slot_answer_no_wire(*slot);
    return true;
}

} // namespace quarnel::agent
