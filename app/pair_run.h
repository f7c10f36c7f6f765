// app/pair_run.h: the pair partners' run on the terminal UI: publishing a change (the label, the
// change count and the journal's copy), starting a partner's turn, and what a partner's finished
// turn does (the turn rules, the line that tells the person, the other partner's turn).
// UI thread only.
#pragma once

#include "app/app_state.h"
#include "agent/journal/records/pair_record.h"
#include "agent/pair/pair_state.h"
#include "app/frame_state.h"
#include "app/stream_state.h"

#include <optional>
#include <span>
#include <string>

namespace quarnel::app {

// After every change of the run: the label rebuilt, the change counted, the journal's copy
// (the snapshot's JSON, or "no pair") queued for the session worker.
void pair_publish(PairRecord& pair);

// The turn of the partner whose turn comes, when the run is active and both references read: its
// prompt (the given one, else the latest text that reached the partner, else a fixed nudge), its
// instruction block, the models. Announces the turn in the transcript.
std::optional<TurnJob> pair_turn_start(AppState& state, std::optional<std::string> prompt);

// A message the person typed while the pair runs or waits: it reaches both partners, and the pair
// (a paused one too) goes on with it. `@a`, `@1`, `@b` or `@2` in front names the partner who
// answers; after the name a run of blanks, tabs, commas and colons is skipped, and a name with
// nothing after it leaves the whole text as the message. The partner's turn, or nothing when the
// partners' references do not read (the message then goes on as a plain one).
std::optional<TurnJob> pair_person_message(AppState& state, std::string_view message);

// A turn ended while a partner's turn ran: records it by the turn rules, tells the person what
// happened and answers the other partner's turn when the pair goes on. Nothing when no partner's
// turn ran; a turn the person stopped pauses an active pair instead and is not recorded.
std::optional<TurnJob> pair_turn_end(AppState& state, bool failed);

// Stops a running (active or paused) pair, telling the person with the run's summary; false when
// none runs.
bool pair_stop(AppState& state);

// What the turn's edits were, for the other partner: per file "--- PATH (+A/-R)" and its diff, the
// files apart by a line break; past 8192 bytes cut at a character, with a line that says how
// much was dropped, so that the whole stays within 8192 bytes.
std::string pair_edits_digest(std::span<const TurnEdit> edits);

// "950 tok", "12.5k tok", "1.2M tok".
std::string pair_token_count(uint64_t count);
// "  [A · gpt-5] 3 turns · 2 edits · checks 1✓/0✗ · 0 asks · 12.5k tok · $0.12".
std::string pair_stats_line(agent::PairSide side, std::string_view model, const agent::PairStats& stats);
// "pair summary · {turns} turns · {asks} asks · {tokens}[ · cost]", then both partners' lines.
std::string pair_summary_text(const agent::PairState& state);

} // namespace quarnel::app
