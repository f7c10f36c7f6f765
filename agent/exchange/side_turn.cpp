#include "agent/exchange/side_turn.h"

#include "ai/side/side_question.h"
#include "ai/stream/wire_dialect.h"
#include "state/lang/lang.h"

#include <string>

namespace quarnel::agent {

bool dialect_takes_side_question(uint8_t dialect)
{
    switch (dialect) {
    case static_cast<uint8_t>(ai::WireDialect::AnthropicMessages):
    case static_cast<uint8_t>(ai::WireDialect::ChatCompletions):
    case static_cast<uint8_t>(ai::WireDialect::GeminiGenerateContent):
    case static_cast<uint8_t>(ai::WireDialect::OpenAiResponses):
        return true;
    default:
        return false;
    }
}

void side_slot_answer_no_wire(ai::SideSlot& slot)
{
    ai::side_slot_answer(slot, std::string(state::translate_message(state::lang_translates_now(), ai::TEXT_SIDE_NO_WIRE)));
}

bool side_question_run(ai::SideSlot* slot, uint8_t dialect)
{
    if (!slot || dialect_takes_side_question(dialect))
        return false;
    side_slot_answer_no_wire(*slot);
    return true;
}

} // namespace quarnel::agent
