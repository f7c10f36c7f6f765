// agent/swarm/swarm_tools.h: what the lead's swarm tools do (`swarm_add`, `swarm_post`,
// `swarm_check`, `swarm_remove`), the person's own posts, and the start of a run by `/swarm`.
// Each takes the hub lock itself, releases it around the slow git work, and compares the run
// again after taking it back. Answers are English (they go to the model).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/swarm/swarm_hub.h"

namespace quarnel::agent {

inline constexpr size_t SWARM_MEMBERS_MAX = 8;
inline constexpr size_t SWARM_ROLE_MAX = 120;
inline constexpr std::string_view TEXT_NO_SWARM_RUNS = "no swarm runs: `/swarm TASK` starts one";

// A tool's answer: the text, or the refusal (an error result).
using SwarmToolAnswer = std::expected<std::string, std::string>;

// The cleaned name, or why it cannot join (lock held).
std::expected<std::string, std::string> swarm_validate_member(const std::vector<SwarmMemberRecord>& members,
                                                              std::string_view name, std::string_view brief,
                                                              std::string_view role);
// Joins a member (lock held): the board's join and state records, the roster's event.
SwarmToolAnswer swarm_add_member(SwarmState& swarm, std::string_view name, std::string_view brief, std::string_view role,
                                 std::string_view model, std::optional<MemberWorktree> worktree);
SwarmToolAnswer swarm_set_check(SwarmState& swarm, std::string_view command);
// The last live member of the name leaves; the refusal when there is none (lock held).
std::optional<std::string> swarm_member_leave(SwarmState& swarm, std::string_view name, std::string_view note);
void roster_note_left(SwarmState& swarm, std::string_view name);
std::string merge_count_text(uint32_t files);

// The tools over the hub, their arguments the call's JSON text.
SwarmToolAnswer swarm_add(SwarmHub& hub, std::string_view arguments);
SwarmToolAnswer swarm_post(SwarmHub& hub, std::string_view arguments);
SwarmToolAnswer swarm_check(SwarmHub& hub, std::string_view arguments);
SwarmToolAnswer swarm_remove(SwarmHub& hub, std::string_view arguments);
// Runs the tool of that name; the scheduler is kicked after it whatever it answered.
SwarmToolAnswer swarm_tool_call(SwarmHub& hub, std::string_view name, std::string_view arguments);

// `to` cut at commas and blanks, empty pieces dropped.
std::vector<std::string> swarm_addressees_split(std::string_view to);
SwarmToolAnswer swarm_post_send(SwarmHub& hub, std::string_view author, const std::vector<std::string>& names,
                                std::string_view text);
// The person's "@name TEXT" line.
SwarmToolAnswer person_board_post(SwarmHub& hub, std::string_view name, std::string_view text);

// The run directory for a start at `at_ms` under the root: YYYYMMDD-HHMMSS in UTC, then -2, -3...
std::filesystem::path swarm_run_dir_choose(const std::filesystem::path& root, uint64_t at_ms);
// A new run (lock held, checks made by the caller): the run directory, its board with the start
// record, the state in place of the old one, the generation moved on.
void swarm_run_start(SwarmHub& hub, std::string_view task, uint64_t at_ms);

// The lead prompt of a run's first turn.
std::string swarm_lead_prompt(std::string_view task);

} // namespace quarnel::agent
