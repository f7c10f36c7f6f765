// agent/swarm/seed/seed_notes.h: the two notes of a worktree's seeding: the line in the member's
// vitals log (in the person's language) and the summary appended to the `swarm_add` answer (for
// the model, English). Pure; the vitals record is the caller's, under the hub lock.
#pragma once

#include <cstdint>
#include <string>

#include "agent/swarm/seed/seed_outcome.h"
#include "agent/swarm/swarm_hub.h"

namespace quarnel::agent {

void vitals_note_seed(MemberVitals& vitals, uint64_t units_seeded, double seconds, uint64_t now_ms);

std::string seed_summary_text(const SeedOutcome& outcome);

// 999 kB (rounded up), 12 MB (rounded down), 1.5 GB.
std::string seed_size_text(uint64_t bytes);

// The outcome's time taken in seconds.
double seed_seconds(const SeedOutcome& outcome);

} // namespace quarnel::agent
