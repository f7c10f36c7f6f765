// agent/side/role_draft.h: the pieces around the side request that drafts a role preset: the
// request message, the role-draft messages for the side request's failures, and the check of the
// returned draft; pure functions, any thread.
#pragma once

#include "ai/content_block.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The system prompt of the role-draft request.
inline constexpr std::string_view ROLE_DRAFT_INSTRUCTION =
    "Draft standing duties for one assistant in the user's language. Return only the complete role, as plain text: "
    "a short role name on the first line, then concrete duties below. Describe responsibility, sources, stop "
    "conditions and deliverable where relevant. For a multiline seed copy its first line exactly as the name. Use the "
    "supplied seed; when revising, incorporate the clarification into the previous draft and retain unaffected "
    "duties. Do not do the work, call tools, ask for credentials, invent facts or grant authorization. No "
    "introduction, code fences or commentary.";

inline constexpr std::string_view TEXT_ROLE_DRAFT_CONTROL = "The role draft contains control characters.";
inline constexpr std::string_view TEXT_ROLE_DRAFT_EMPTY = "The model returned an empty role draft.";

// One user message holding the JSON object {"seed", "previous_draft", "clarification"} (the last
// two only when given). Invalid UTF-8 in the texts is written as U+FFFD.
std::vector<ai::ChatMessage> role_draft_request_write(std::string_view seed,
                                                      const std::optional<std::string>& previous_draft,
                                                      const std::optional<std::string>& clarification);

// The role-draft message for a side-request failure the person can act on, in the person's
// language; any other text unchanged.
std::string role_draft_stream_check(std::string_view failure);

// The draft unchanged, or an error text: control characters (a line feed is the only one
// allowed), or nothing but white space.
std::expected<std::string, std::string> role_draft_text_check(std::string_view text);

} // namespace quarnel::agent
