// transcript/prompt_echo.h: the line builders of the transcript that belong to no one tool
//: the person's message in its band, the folded line with a hanging prefix, the
// signature line, the quotation block of another model's answer and its signed form, and the
// council label. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/journal/signature.h"
#include "app/fwd.h"

namespace quarnel::transcript {

inline constexpr std::string_view FOLD_SIGNATURE = "\xe2\x94\x97 "; // "┗ "
inline constexpr std::string_view FOLD_SIDE_OUTCOME = "\xe2\x95\xb0\xe2\x94\x80 "; // "╰─ "

struct FoldStyle {
    uint8_t style = 13;
    std::string_view prefix = FOLD_SIGNATURE;
};

// Shows a message of the person: a `Prompt` item, the turn's recent commands emptied, the
// message marked and counted, and one "▌ " line per wrapped piece in the band.
void prompt_echo(app::AppState& state, std::string_view text);

// One "▌ " line in the band per file sent with the person's message, its chip's echo label.
void attachments_echo(app::AppState& state, const std::vector<std::string>& paths);

// One text as a folded line: the prefix in its style, the text dim and italic, later pieces
// indented by the prefix's width.
void fold_line_push(app::AppState& state, const FoldStyle& fold, std::string_view text);

// The "┗ " line: the full turn signature when the record carries token counts, else the models,
// the time from a second on, the cache and cost parts; an empty fold line with no record.
void signature_line_render(app::AppState& state, const std::optional<agent::TurnSignature>& signature);

// A markdown text inside the quotation bar, rendered with a fresh markdown renderer at the
// transcript's width less the bar.
void quoted_block_render(app::AppState& state, std::string_view text);

// A whole answer of another model: a blank line, the "◇ " header with the label, the quoted
// text and the signature line.
void signed_answer_render(app::AppState& state, std::string_view label, std::string_view text,
                          const std::optional<agent::TurnSignature>& signature);

// " · «", at most the first 40 characters of the text, "…" when longer, "»".
void quoted_question_suffix(std::string_view text, std::string& out);
// "council ", the count, " models" and the question suffix.
void council_label(uint64_t seats, std::string_view question, std::string& out);

} // namespace quarnel::transcript
