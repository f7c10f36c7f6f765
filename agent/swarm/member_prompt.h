// agent/swarm/member_prompt.h: the prompt of a member's turn: on its first turn who it is, the
// task, its part, the other members and the board's rules; later only what is new (a lost
// answer, who joined or left, its posts); and where a member's turn journal lives. Read under
// the hub lock; pure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/swarm/swarm_hub.h"

namespace quarnel::agent {

// " (verifier, ROLE)", " (ROLE)", " (verifier)" or nothing, after a member's name.
void member_label_append(std::string& out, std::string_view role, bool verifier);

// NAME.jsonl for the first member of a name, NAME.K.jsonl (K = incarnation + 1) for later ones.
std::filesystem::path member_journal_path(const std::filesystem::path& swarm_dir, std::string_view name,
                                          uint32_t incarnation);

// The prompt of the member's next turn, before its `turns`, `reading` and `roster_seen` move on;
// `reading` is the post numbers the turn reads, ascending.
std::string member_prompt_build(const SwarmState& swarm, const SwarmMemberRecord& member,
                                const std::vector<uint64_t>& reading);

} // namespace quarnel::agent
