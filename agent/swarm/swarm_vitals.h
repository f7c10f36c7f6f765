// agent/swarm/swarm_vitals.h: what the swarm shows of each member (its vitals record, per name
// and incarnation) and the small texts around it: the local clock time of a paused member's
// return, the one-line summary of a long text, the time-stamped log lines, and the updates the
// tool actions make while the hub lock is released. Pure except `swarm_update_vitals`, which
// takes the hub lock; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/swarm/swarm_hub.h"

namespace quarnel::agent {

// The local time of day of an instant as HH:MM; empty for 0.
std::string clock_hhmm(uint64_t at_ms);
// The same with a fixed offset east of UTC in seconds (the zone's offset at that instant).
std::string clock_hhmm_at(uint64_t at_ms, int64_t offset_s);

// The first line of a text, trimmed, cut to 200 characters.
std::string first_line_clip(std::string_view text);

// Appends "HH:MM:SS text" (the text's first line, cut to 240 bytes with "…") to the log, which
// keeps its last 400 lines.
void vitals_log_push(MemberVitals& vitals, uint64_t at_ms, std::string_view text);
void vitals_log_push_at(MemberVitals& vitals, uint64_t at_ms, int64_t offset_s, std::string_view text);

// The record of a member's name and incarnation, made when missing. Lock held.
MemberVitals& member_vitals_entry(std::vector<MemberVitals>& vitals, std::string_view name, uint32_t incarnation);

// Stores the outcome and its code, ends the check activity and logs the outcome's line.
void vitals_check_verdict(MemberVitals& vitals, MemberCheckOutcome outcome, int32_t exit_code, uint64_t now_ms);

// The updates of `swarm_remove`'s slow steps.
using VitalsUpdate = std::function<void(MemberVitals&, uint64_t now_ms)>;
VitalsUpdate vitals_no_changes();
VitalsUpdate vitals_check_started();
VitalsUpdate vitals_check_result(const CommandRun& run, const std::filesystem::path& worktree);
VitalsUpdate vitals_merging();
VitalsUpdate vitals_merge_notice(MergeOutcome outcome, std::string failure);

// Takes the hub lock; applies the update to the newest member of the name when the run is still
// `run_name`; counts a change and notifies either way.
void swarm_update_vitals(SwarmHub& hub, std::string_view run_name, std::string_view member, const VitalsUpdate& update);

} // namespace quarnel::agent
