#include "agent/request_buffer.h"

#include "agent/agent_session.h"
#include "ai/side_slot.h"
#include "json/writer.h"

namespace quarnel::agent {

void request_buffer_reclaim(AgentTurnScratch& scratch)
{
    if (!scratch.side_slot)
        return;
    std::optional<std::string> parked = ai::side_slot_take_parked(*scratch.side_slot);
    if (!parked)
        return;
    json::JsonWriter& writer = scratch.assembly.body_writer;
    writer.buffer = std::move(*parked);
    json::jsonw_reset(writer); // empties it and trims a buffer that grew past 1 MiB
}

} // namespace quarnel::agent
