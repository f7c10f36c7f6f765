// agent/request_buffer.h: the request body buffer taken back from the side slot where the turn
// driver parked the last body, so that its memory serves the next request, and the cache-break
// bytes read in the buffer kept before it changes; the turn's thread.
#pragma once

namespace quarnel::agent {

struct AgentTurnScratch;
struct RequestAssemblyState;

// When the side slot holds a parked body that nothing else holds any more, that body's memory
// becomes the (emptied, reset) body buffer, cut to 64 KiB when it grew past 1 MiB. Otherwise (a
// side question still reading it, or one waiting in the slot) the buffer the driver has stays.
void request_buffer_reclaim(AgentTurnScratch& scratch);

// Before the body writer's buffer changes (a new body, another buffer, the conversation parked):
// the cache-break bytes read in it become the tracking's own; a buffer past 1 MiB is taken whole
// and the writer given a new 64 KiB one, as its next body would.
void body_writer_keep_prefix(RequestAssemblyState& assembly);

} // namespace quarnel::agent
