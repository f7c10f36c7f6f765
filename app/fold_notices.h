// app/fold_notices.h: the transcript's one live line of a history fold (glyph "≡") and the live
// record of the fold in progress, begun by `/compact` or by the session folding by itself.
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "session/fwd.h"

namespace quarnel::app {

// Why the history is folded; the byte the session's fold-started event carries.
enum class FoldReason : uint8_t { Asked = 0, BeforeMessage = 1, MidTurn = 2, AfterRefusal = 3, BetweenSteps = 4 };

inline constexpr std::string_view FOLD_GLYPH = "\xE2\x89\xA1"; // ≡
inline constexpr std::string_view TEXT_FOLD_SUFFIX = " into a summary";
inline constexpr std::string_view TEXT_FOLD_KEEPING = " \xC2\xB7 keeping ";
inline constexpr std::string_view TEXT_ONE_FOLD_AT_A_TIME = "one fold at a time: the last one still runs";

// A reason byte from outside: values other than 1 to 4 read as Asked.
FoldReason fold_reason_from_byte(uint8_t reason);

// The reason's line text, before " into a summary". Only the after-a-refusal text follows the UI
// language (outside an English-only scope); the others are English.
std::string_view fold_reason_text(FoldReason reason);

// The reason whose English title this is; Asked for any other text.
FoldReason fold_reason_from_title(std::string_view title);

// The index in the running jobs of the live fold line: an unfinished item whose title begins
// with the glyph; none when no fold line is live.
std::optional<size_t> fold_line_live(const AppState& state);

// Shows a fold in progress in the live record (the reason, its start, the starting token count,
// counters zeroed, the fold's meter measuring from its start) and gives the index of the fold line: the live one when there is one (its text
// stays), else a new line (a spare item reused when the pool has one) with the reason's text.
size_t fold_notice_begin(AppState& state, FoldReason reason, uint64_t tokens, Instant start);

// `/compact`'s step. With a fold line live, the flash line says one fold runs at a time, the
// instructions are dropped and the answer is false. Otherwise the context gauge's last request
// counts are taken as the fold's starting tokens (and zeroed), the fold is timed like a turn,
// the line begins (with " · keeping " and the instructions made safe for the terminal when
// there are any) and the answer is true: the compact request goes to the session.
bool compact_begin(AppState& state, std::optional<std::string_view> instructions, Instant now);

// The handler of the session's fold-started event: the fold line of the reason it gives.
void fold_started_apply(AppState& state, const session::AppEventHistoryFoldStarted& event, Instant now);

// The fold's pseudo row among the calls in flight, which the fold view is drawn in place of once
// the fold reports its progress; labelled with the live fold line's text (the view reads the keep
// note from it).
void fold_row_show(AppState& state, Instant now);

// The fold's result arrived: the live record and the calls in flight show no fold any more and,
// between turns, the turn clock the fold started stops.
void fold_notice_end(AppState& state);

} // namespace quarnel::app
