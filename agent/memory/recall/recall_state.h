// agent/memory/recall/recall_state.h: which facts a history shows the model, and at which revision
// and turn, read back from its memory blocks and memory tool replies, so that a session's recall
// lists follow the history after old tool calls are folded or the history is replaced. The
// session's own thread; `pinned` may take the store's lock.
#pragma once

#include "agent/memory/fact.h"
#include "agent/run/run_state.h"
#include "ai/content_block.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// How the model saw a fact: named by a block (not pinned), confirmed by a tool reply, named by a
// block of a pinned fact.
enum class RecallSeen : uint8_t { Block = 0, Reply = 1, Pinned = 2 };

struct RecallRebuildRecord {
    std::string key;
    uint32_t revision = 0;
    MemoryScope scope = MemoryScope::Project;
    RecallSeen seen = RecallSeen::Block;
    uint64_t turn = 0;
    bool operator==(const RecallRebuildRecord&) const = default;
};

// Whether the store holds a live pinned fact of the key; empty when the memory is off.
using RecallPinnedCheck = std::function<bool(MemoryScope, std::string_view)>;

// The facts the history names, in history order (a later record of the same fact wins).
std::vector<RecallRebuildRecord> recall_state_records(std::span<const ai::ChatMessage> history,
                                                      const RecallPinnedCheck& pinned);

// Notes one fact seen: it leaves `carried`, and the shown entry (scope in `kind`, key in `text`)
// is added or raised to the larger revision.
void recall_state_note_fact(std::vector<RecalledItem>& shown, std::vector<RecalledItem>& carried, MemoryScope scope,
                            std::string_view key, uint32_t revision);

// Refills `shown` from the history, removing what it shows from `carried`.
void recall_state_rebuild(std::span<const ai::ChatMessage> history, std::vector<RecalledItem>& shown,
                          std::vector<RecalledItem>& carried, const RecallPinnedCheck& pinned);

// Notes the facts one message shows in `shown` as a rebuild without a pinned check would: a long
// history's kept counts carry the list its messages give, so that a resume does not search every
// tool result again.
void recall_state_note_message(const ai::ChatMessage& message, std::vector<RecalledItem>& shown);
// The same refill from such a list, noted in its order.
void recall_state_rebuild_from(std::span<const RecalledItem> noted, std::vector<RecalledItem>& shown,
                               std::vector<RecalledItem>& carried);

// Whether a tool result names a fact: a memory block in it, or a memory tool's reply.
bool recall_result_names_facts(const ai::ToolResultBlock& result);

} // namespace quarnel::agent
