// agent/planning/planning_answers.h: how the planning worker reads its answers: the completion
// of a predicted next message (on the prefill way and on the plain way, with the join check
// between the typed text and the answer), why a completion came out empty, the terminal title
// and the provider part of a model reference. Pure, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ai/effort.h"

namespace quarnel::agent {

// Bytes of a completion that are kept; the cut falls on a character boundary.
inline constexpr size_t PREDICTION_MAX_BYTES = 240;
// Output tokens of a prediction without thinking, named in the empty-answer notice.
inline constexpr uint32_t PREDICTION_PLAIN_TOKENS = 64;
// Characters of a terminal title.
inline constexpr size_t TITLE_MAX_CHARS = 60;

// The completion of an answer on the prefill way: the prefill dropped from its start when it
// repeats it, its first line, trimmed at the end (and at the start when `typed` ends in white
// space); empty when nothing is left or it is not terminal-safe.
std::string prediction_prefill_completion(std::string_view answer, std::string_view prefill, std::string_view typed);
// The completion of an answer on the plain way: its first line without what repeats the typed
// text (the whole of it, or the partial last word), checked to join the typed text (no capital
// after a lowercase letter, no change between Cyrillic and other letters); empty when rejected.
std::string prediction_plain_completion(std::string_view answer, std::string_view typed);
// Why the answer gave an empty completion, for the notice of a prediction asked for by hand.
std::string prediction_empty_reason(std::string_view answer, std::string_view typed, ai::EffortLevel effort);

// The terminal title of an answer: its title line without quotation marks, guillemets and full
// stops at either end, at most 60 characters; empty when not terminal-safe.
std::string planning_title_clean(std::string_view answer);

// The provider part of "MODEL@ACCOUNT": after the first "@" up to the next "/"; empty without "@".
std::string model_ref_account_provider(std::string_view model_ref);

} // namespace quarnel::agent
