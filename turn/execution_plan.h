// turn/execution_plan.h: runs the pending calls of a batch after the permission pass, in slot
// order: runs of parallel-safe lookups and of compatible ssh calls as parallel groups, every other
// call alone; once an edit or write of the message failed, later commands are skipped. The
// agent's thread.
#pragma once

#include "turn/batch_slot.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

inline constexpr std::string_view TEXT_SIBLING_FAILED =
    "skipped: sibling edit/write failed — fix the failed edit before running build/test commands";

// A group takes at most this many calls (threads); a longer run goes on in the next group.
inline constexpr size_t PARALLEL_GROUP_MAX = 16;

// Runs every pending slot; `edit_ids` are the ids of the message's edit and write calls, and
// `sibling_failed` says that one of them already failed.
void tool_batch_execute(BatchEnv& env, std::span<BatchSlot> slots, const std::vector<std::string>& edit_ids,
                        bool sibling_failed);

// Whether a remote command only reads: every command of the line runs a read-only program (with
// the sub-command rules of git, docker, systemctl, sed and find) and none writes by redirection.
bool ssh_command_read_only(std::string_view command);
// Whether a word is `-i`, begins with `-i` or is `--in-place`.
bool sed_in_place_flag_find(std::span<const std::string> words);
// Whether a word is one of find's actions that run or delete.
bool find_action_flag_find(std::span<const std::string> words);

// Tools that only look things up over the network or in files, safe to run side by side.
bool is_parallel_safe_tool(std::string_view name);

} // namespace quarnel::turn
