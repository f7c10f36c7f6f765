#include "agent/request_buffer.h"

#include "agent/agent_session.h"
#include "agent/request_prepare.h"
#include "ai/side_slot.h"
#include "json/writer.h"

namespace quarnel::agent {

void request_buffer_reclaim(AgentTurnScratch& scratch)
{
    if (!scratch.side_slot)
        return;
    std::optional<std::string> parked = ai::side_slot_take(*scratch.side_slot);
    if (!parked)
        return;
    json::JsonWriter& writer = scratch.assembly.body_writer;
    body_writer_keep_prefix(scratch.assembly);
    writer.buffer = std::move(*parked);
    json::jsonw_reset(writer); // empties it and trims a buffer that grew past 1 MiB
}

void body_writer_keep_prefix(RequestAssemblyState& assembly)
{
    cache_break_bytes_keep(assembly.cache_break, assembly.body_writer.buffer, json::JSONW_TRIM_ABOVE,
                           json::JSONW_TRIM_TO);
}

} // namespace quarnel::agent
