// transcript/letter_lines.h: small line builders the transcript renderers share: a letter's header
// and folded body, the "◇ " line, the first-lines preview of a text, fitted and wrapped pushes, the
// proof-check notice, and the reader of one string field of a call's arguments. UI thread only
// (json_string_field is pure).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/turn_records.h"
#include "app/app_state.h"
#include "transcript/stream_lines.h"

namespace quarnel::agent {
struct LeanVerdictPayload; // agent/turn_event.h
}

namespace quarnel::transcript {

// The glyphs of a letter's fold: first line, continuation, bare bar for an empty line.
struct LetterPrefixes {
    std::string_view first;
    std::string_view next;
    std::string_view bar;
};
inline constexpr LetterPrefixes LETTER_SENT{"\xE2\x86\x92 ", "\xE2\x94\x86 ", "\xE2\x94\x86"};     // → ┆ ┆
inline constexpr LetterPrefixes LETTER_RECEIVED{"\xE2\x86\x90 ", "\xE2\x94\x83 ", "\xE2\x94\x83"}; // ← ┃ ┃

// Label (person's style) when given, then the arrow in bold and the text, in the letters' style,
// all within the transcript width.
std::string letter_header_line(const app::AppState& state, std::string_view label, std::string_view arrow,
                               std::string_view text);

// "to " and the names made terminal-safe (Russian "кому ").
std::string letter_to_label(bool russian, std::string_view names);

std::string text_join_line(std::string_view a, std::string_view b);

// Pushes the body under the continuation bar, wrapped at the width less 2 (at least 8), at most 12
// rows and a "… N more lines · Ctrl+O" row for the rest.
void letter_body_fold(app::AppState& state, bool russian, std::string_view body, const LetterPrefixes& prefixes);

// "◇ " in bold and the text, in the side-note style, within the width.
std::string diamond_line(const app::AppState& state, std::string_view text);

// Pushes the first three lines of the text, indented, and "    … lines: N · Ctrl+O" for the rest.
void first_lines_preview(app::AppState& state, std::string_view text);

// Pushes the text cut to the width as one line without style.
void transcript_push_fitted(app::AppState& state, std::string_view text);

// Pushes the text made terminal-safe in rows of at most the width less 2 (at least 8) cells, each
// "  " + row in the style; cuts fall between characters. An empty text pushes nothing.
void transcript_push_wrapped(app::AppState& state, std::string_view text, uint8_t style);

// Pushes the proof check's summary (and, when it found problems, up to six lines of its detail) as a
// dim notice.
void lean_verdict_notice(app::AppState& state, const agent::LeanVerdictPayload& verdict);
// The same from the summary text alone, with whether its record is clean.
void lean_verdict_notice(app::AppState& state, std::string_view summary, bool clean);
// The notice of a proof check from the summary the check was shown by: clean when its first line
// bears the pass mark; a blank summary shows nothing. The live stream and a replayed history both
// draw it so.
void lean_verdict_show(app::AppState& state, std::string_view summary);
// The text that notice shows (the verdict's line; the detail lines too when it is not clean),
// before translation.
std::string lean_verdict_notice_text(std::string_view summary, bool clean);

// The decoded value of the first top-level field `key` of a JSON object text when it is a string;
// nothing when that field holds anything else, is missing, or the text is no object.
std::optional<std::string> json_string_field(std::string_view json_text, std::string_view key);

} // namespace quarnel::transcript
