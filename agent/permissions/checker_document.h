// agent/permissions/checker_document.h: the one plain-text state document the checker reads for
// a batch: where the agent works and under which mode, the person's own messages, and the
// proposed calls under positional ids; pure functions, any thread.
#pragma once

#include "agent/permissions/checker_batch.h"
#include "ai/content_block.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr size_t CHECKER_EMBED_WHOLE_MAX = 4096;
inline constexpr size_t CHECKER_EMBED_HEAD = 3584;
inline constexpr size_t CHECKER_EMBED_TAIL = 256;
inline constexpr size_t CHECKER_HUMAN_BUDGET = 16384;
inline constexpr size_t CHECKER_TOOL_NAME_MAX = 64;

// The id under which the checker sees the call at `index` of a batch: "c1", "c2", ... The model's
// own ids never reach the checker, so an id cannot carry text into the document and two calls
// with one id stay apart.
std::string checker_position_id(size_t index);

// A tool name as the checker sees it: ASCII letters, digits and "_-.:" kept, any other byte
// written "?", cut to 64 bytes; a name the model made up cannot forge a tag.
std::string checker_tool_name_text(std::string_view name);

// Outside text for the document: whole up to 4096 bytes, else a 3584-byte head and a tail of at
// least 256 bytes around "[… N bytes omitted …]"; every "</" written "<\/".
std::string checker_embed_text(std::string_view text);

// The text of each history message that is the person's own, oldest first: the user messages'
// trimmed text blocks that the program did not write, and "[attachment NAME]" for the images and
// documents of a message without tool results, joined by "\n"; messages with nothing are skipped.
std::vector<std::string> checker_person_message_text(std::span<const ai::ChatMessage> history);

// The document: `<context>` (working directory, the hosts line when not empty, mode, agent model
// and the subagent sentence), `<human>` (the person's texts of the context's turn, numbered, the
// newest kept first within 16384 bytes) and `<calls>` (each call under its positional id, its
// arguments, the shell command an ssh call stands for, and the path it resolves to when that
// differs from the one named), then "Decide.".
std::string checker_state_document(std::span<const CheckerCall> calls, const CheckerJudgeContext& context,
                                   std::string_view hosts_line);

} // namespace quarnel::agent
