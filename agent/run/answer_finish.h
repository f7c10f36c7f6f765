// agent/run/answer_finish.h: what keeps the conversation consistent around the model's answers:
// every finished answer's blocks are stamped with the turn's provider, its tool calls get ids and
// well-formed arguments, the web addresses its citations name become known addresses; and the
// messages the person wrote while the turn ran go into the history before the next exchange. The
// agent loop's thread (the mid-turn queues and the address set are locked on their own).
#pragma once

#include "accounts/web/url.h"
#include "ai/content_block.h"
#include "json/reader.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct AgentState;
class TurnListener;

// Attachments the person sends with one mid-turn message: at most this many pictures and
// documents, and at most this many bytes of them together.
inline constexpr size_t MID_TURN_ATTACHMENTS_MAX = 20;
inline constexpr uint64_t MID_TURN_ATTACHMENT_BYTES_MAX = 12'582'912;
// Citation objects nested deeper than this are not visited.
inline constexpr uint32_t CITATION_DEPTH_MAX = 16;

// Runs on the blocks of every streamed answer before they become the assistant message: thinking
// and provider blocks carry the turn's provider, an unnamed call gets "call_{history length}_{k}",
// and arguments that are not one JSON object become "{}" (the text as received goes to the
// repaired-calls list, which holds this answer's repairs only).
void answer_blocks_finish(AgentState& agent, std::vector<ai::ContentBlock>& blocks, bool cut_at_output_limit);

// Walks a provider's JSON payload for citation objects and records the addresses they name. A JSON
// error stops the walk and is returned; `depth` starts at 0.
json::JsonResult<void> cited_urls_collect(accounts::SeenUrls& known, std::string_view json, bool inside_citation,
                                          uint32_t depth);

// Puts the person's mid-turn messages (with their attachments) into the history, after telling
// the listener of each; true when anything was added.
bool mid_turn_messages_deliver(AgentState& agent, TurnListener& listener);

} // namespace quarnel::agent
