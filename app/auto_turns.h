// app/auto_turns.h: the idle session's automatic turns: the gate every automatic source asks
// before it starts anything, the snapshot the gate judges, the quiet period that keeps one
// trigger from firing twice, the note `autonomy = "observe"` leaves instead of a turn, the
// decision over the sources after the goal (letters, ended jobs and subagents, the todo list),
// and the resets at the person's message, a conversation's opening and a turn's end. UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app_state.h"
#include "app/auto_turn_state.h"

namespace quarnel::app {

// The gate's verdicts: 0 to 5 a held turn outcome, then these.
inline constexpr uint8_t AUTO_VERDICT_OFF = 6;
inline constexpr uint8_t AUTO_VERDICT_OBSERVE = 7;
inline constexpr uint8_t AUTO_VERDICT_BUSY = 8;
inline constexpr uint8_t AUTO_VERDICT_QUESTION = 9;
inline constexpr uint8_t AUTO_VERDICT_CALL_OPEN = 10;
inline constexpr uint8_t AUTO_VERDICT_GOAL_DRIVES = 11;
inline constexpr uint8_t AUTO_VERDICT_GOAL_PAUSED = 12;
inline constexpr uint8_t AUTO_VERDICT_JUST_OPENED = 13;
inline constexpr uint8_t AUTO_VERDICT_JUST_INTERRUPTED = 15;
inline constexpr uint8_t AUTO_VERDICT_ANSWER_CUT = 16;
inline constexpr uint8_t AUTO_VERDICT_IN_A_ROW = 17;
inline constexpr uint8_t AUTO_VERDICT_TYPING = 18;
inline constexpr uint8_t AUTO_VERDICT_GO = 19;

// A trigger may not start or be noted again this long after its last start or note.
inline constexpr std::chrono::seconds AUTO_QUIET_PERIOD{15};

// What the gate looks at, taken afresh each time it is asked.
struct AutoSnapshot {
    uint64_t newest_letter_ms = 0;
    state::Autonomy autonomy = state::Autonomy::Auto;
    bool busy = false;
    bool question = false;
    bool call_open = false;
    bool typing = false;
    bool goal_driving = false;
    bool goal_paused = false;
};

AutoSnapshot auto_snapshot(const AppState& state, Instant now);

// The first rule that matches: off, busy, a question, an open call, the goal, the conversation
// just opened, a held outcome, an interruption just now, a cut answer, eight in a row, typing,
// then autonomy; `kind` is an `AutoTurnKind` number.
uint8_t auto_gate(const AutoTurnState& turns, uint8_t kind, const AutoSnapshot& snapshot, Instant now);

// When the gate's answer for `kind` may change by itself: now, the end of an interruption's
// pause or of the typing window; none when only an event can change it.
std::optional<std::chrono::nanoseconds> auto_gate_wait(const AppState& state, uint8_t kind, bool wake_on_observe,
                                                       Instant now);

// FNV-1a 64 over the tag, a zero byte and the trigger's identity.
uint64_t auto_fingerprint(std::string_view tag, std::string_view identity);

// The time left of the fingerprint's quiet period; none when it may fire.
std::optional<std::chrono::nanoseconds> auto_recent_fire(const AutoTurnState& turns, uint64_t fingerprint, Instant now);

// A start of `kind`: the last kind, one more in a row and in the session, the trigger kept.
void auto_record_start(AutoTurnState& turns, AutoTurnKind kind, uint64_t fingerprint, Instant now);

// "↻ would run: … · … (autonomy = observe)" and the record of it; `kind` 2 to 6.
void auto_note_would_run(AppState& state, uint8_t kind, std::string_view text, std::string_view detail);

// The notice of eight automatic turns in a row, once until the person speaks.
void auto_row_notice(AppState& state);

// The continuation of a cut turn once its wait is over and no turn runs: the wait is taken,
// and the turn starts when the gate lets it; else it is dropped.
std::optional<TurnJob> auto_continuation_due(AppState& state, Instant now);

// The check of background jobs running five minutes or more, once one is due: the model is
// asked whether all is well (a note under observe); each job is checked every five minutes.
std::optional<TurnJob> auto_job_check_due(AppState& state, Instant now);

// The posts the swarm's members left for its idle lead, when the gate lets letters through
// (the newest post's time standing for a letter's): the lead's turn that reads them.
std::optional<TurnJob> auto_swarm_turn(AppState& state, Instant now);

// The peers' letters waiting for an idle session, when the gate lets letters through and fewer
// letter turns than `peer_turns` ran without the person: the turn whose request carries them.
std::optional<TurnJob> auto_letters_turn(AppState& state, Instant now);

// Why letters that came while the session was idle wait for the person instead of starting a
// turn now, and whether `/peers let` may read them at once; none when a turn for them starts.
struct LetterWait {
    std::string reason;
    bool let_hint = false;
};
std::optional<LetterWait> auto_letters_wait(const AppState& state, Instant now);

// The turn the sources after the goal start, asked in order (the peers' letters, the swarm's
// posts, ended jobs, ended subagents, the todo list); none when none has one. The goal and the
// schedules are asked by the main loop around it.
std::optional<TurnJob> auto_turn_decide(AppState& state, Instant now);

// The person's own prompt was submitted: the run, the hold and the opening mark start afresh.
void auto_person_spoke(AppState& state);

// A conversation was opened at `wall_ms` (Unix milliseconds).
void auto_conversation_opened(AppState& state, uint64_t wall_ms);

// A turn ended with this outcome at `now`.
void auto_turn_outcome(AppState& state, AutoTurnOutcome outcome, Instant now);

// After a turn that ended well and left nothing to start by itself: when steps of the todo list
// are still open (in progress, or waiting for nothing undone), no job of the turn runs and no
// work cycle is on, the stop banner counts them and Enter on the empty prompt carries on.
// True when it did so.
bool open_steps_banner_set(AppState& state);

// A person who typed within this long before a turn's end is there to see it: no bell.
inline constexpr std::chrono::seconds TURN_END_TYPING_WINDOW{10};
// A turn at least this long rings whenever the bell is on, as a desktop notification.
inline constexpr std::chrono::seconds TURN_END_LONG_TURN{120};

// After a turn that was not stopped and left nothing to start by itself: the person is told that
// it finished, with the bell (when the `bell` setting is on) unless they typed lately; a long
// turn's end rings anyway and is a desktop notification.
void turn_end_attention(AppState& state, Instant now);

} // namespace quarnel::app
