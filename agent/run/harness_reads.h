// agent/run/harness_reads.h: the readers of harness texts that the agent loop, its checks and
// its run wrappers need: ultra-mode prompts and their artifact paths, the person's own words of a
// message, the `GOAL: blocked` line of an answer and the daily or quota limit words (the `ULTRA:`
// line and the open-todo note are agent/answer_tail.h's). Pure, any thread.
#pragma once

#include "ai/content_block.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view ULTRA_ANSWERED_HEAD =
    "Ultra mode: the person answered your question; continue the interview/research.";
inline constexpr std::string_view DEEP_PLACEHOLDER_PATH = ".quarnel/deep/SLUG.md";
inline constexpr std::string_view DEEP_FILE_LEAD = "The file for this problem: `";

// A harness prompt of an ultra-mode turn (/interview, /enhance, /deep, /design, /boost, or an
// answered-question note).
bool ultra_mode_notes(std::string_view text);

// The artifact path of a `/deep` problem note: under `.quarnel/deep/`, ending in ".md".
std::optional<std::string> deep_artifact_path_in_problem_note(std::string_view text);

// The research path named by an answered-question ultra note (never the placeholder path).
std::optional<std::string> deep_artifact_path_in_ultra_note(std::string_view text);

// The last non-blank Text block of a user message without tool results that is neither a
// harness-made input nor a `<todo>` block.
std::optional<std::string_view> person_words_of(const ai::ChatMessage& message);

// Whether a line of `text`, or of the newest assistant message's text, begins (after leading
// white space) with "GOAL: blocked".
bool answer_declares_goal_blocked(const std::vector<ai::ChatMessage>& history, std::optional<std::string_view> text);

// A lower-cased failure text that speaks of a daily or quota limit.
bool provider_limit_words_check(std::string_view lowered);

} // namespace quarnel::agent
