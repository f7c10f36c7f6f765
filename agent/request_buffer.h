// agent/request_buffer.h: the request body buffer taken back from the side slot where the turn
// driver parked the last body, so that its memory serves the next request; the turn's thread.
#pragma once

namespace quarnel::agent {

struct AgentTurnScratch;

// When the side slot holds a parked body that nothing else holds any more, that body's memory
// becomes the (emptied, reset) body buffer, cut to 64 KiB when it grew past 1 MiB. Otherwise (a
// side question still reading it, or one waiting in the slot) the buffer the driver has stays.
void request_buffer_reclaim(AgentTurnScratch& scratch);

} // namespace quarnel::agent
