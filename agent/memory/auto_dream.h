// agent/memory/auto_dream.h: the memory side of the unattended dream pass: whether a pass is
// due, the expiry of old snapshot facts, the prompt its subagent gets (stored data fenced as
// untrusted), the tally of the change journal it leaves, and whether it left the store clean.
// The dream thread; reads and writes the project memory through its one write path.
#pragma once

#include "agent/memory/dream_files.h"
#include "agent/memory/fact_write.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::agent {

inline constexpr uint64_t DREAM_RETRY_SECONDS = 3600;
inline constexpr uint64_t SNAPSHOT_TTL_SECONDS = 1209600;

// At most one attempt an hour; then a day since the last good pass with the memory or the
// sessions changed, or six hours with two or more new sessions.
bool dream_pass_due(const DreamState& state, uint64_t now, uint64_t memory_sig, uint64_t session_sig,
                    uint64_t sessions);

// Archives and deletes (journalled) the unpinned snapshot facts written at or before the
// cutoff; the number deleted.
size_t dream_snapshot_expiry(SessionMemory& memory, const std::filesystem::path& journal, uint64_t cutoff);

// The cap of a pass's batch: 30 with no unmined session, else 15.
size_t dream_batch_cap(uint64_t unmined);

// The subagent's prompt: store figures, the sessions digest, the findings of the batch and the
// batch's facts, all stored text escaped inside one <untrusted_data> block.
std::string auto_dream_prompt(SessionMemory& memory, uint64_t now, uint64_t unmined, uint64_t dead, uint64_t corrupted);

struct DreamTally {
    uint32_t added = 0;
    uint32_t updated = 0;
    uint32_t verified = 0;
    uint32_t deleted = 0;
    std::vector<std::string> added_keys; // up to 8, journal order
};
// The change journal's lines counted; an unreadable journal counts nothing.
DreamTally dream_journal_tally(const std::filesystem::path& journal);

// Whether what still needs a look fits one batch.
bool dream_store_clean(SessionMemory& memory, size_t cap);

} // namespace quarnel::agent
