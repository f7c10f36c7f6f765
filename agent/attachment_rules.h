// agent/attachment_rules.h: which attachments a model and dialect take and how many the
// conversation carries; the standing goal a history names; and small exchange helpers. Used on the
// agent's thread; the texts are pure.
#pragma once

#include "agent/conversation_history.h"
#include "ai/content_block.h"
#include "ai/stream/wire_dialect.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct AgentState;
struct AttachmentScan; // agent/history_scans.h

inline constexpr size_t ATTACHMENT_COUNT_LIMIT = 20;
inline constexpr std::string_view TEXT_ATTACHMENT_RELEASED =
    "attachment {} is no longer being sent on: {} — from here the model sees a description";
inline constexpr std::string_view TEXT_ATTACHMENTS_TOO_MANY = "the conversation holds more than {} attachments";
inline constexpr std::string_view TEXT_ATTACHMENTS_TOO_HEAVY = "the attachments in the conversation weigh more than {}";

// None when the model and dialect take an attachment of `kind`, else the refusal ("{model} takes no
// images", "{model} does not take GIF"). A connection that leads its own turn takes nothing
// (CursorAgent); a value outside the named dialects takes everything.
std::optional<std::string> attachment_refusal(std::string_view provider, std::string_view model, bool takes_attachments,
                                              bool takes_images, ai::WireDialect dialect, ai::AttachmentKind kind);
// The same for an attachment on its way to `model`: a text-only model takes no images whatever its
// dialect takes, so a picture for it goes as its description.
std::optional<std::string> attachment_refusal_for_model(std::string_view provider, std::string_view model,
                                                        ai::WireDialect dialect, ai::AttachmentKind kind);

// Keeps the newest attachments within 20 and `byte_limit`; the older ones lose their bytes and each
// gets a notice. Answers whether any was released.
bool attachment_budget_apply(ConversationHistory& history, uint64_t byte_limit,
                             std::vector<std::string>& notices);
// The same reading only the messages added or touched since `scan` was kept, which it keeps anew.
bool attachment_budget_apply(ConversationHistory& history, uint64_t byte_limit, std::vector<std::string>& notices,
                             AttachmentScan& scan);
// The same over the agent's history with its byte limit, the notices going to its pending ones;
// a release marks the history folded and rewritten (the next request's cache starts cold).
bool attachment_budget_apply(AgentState& agent);

// The standing goal a text names: <goal>…</goal>, an ultra note's "Goal:", or the harness's goal line.
std::optional<std::string> message_goal_text(std::string_view text);
// The newest goal text of the history's user messages; empty when none.
std::string history_goal_text_find(const std::vector<ai::ChatMessage>& history);

// The text cut at the last character boundary at or before `at`, with "…"; unchanged when `at` is
// at or past its end.
std::string text_cut_ellipsis(std::string_view text, size_t at);

} // namespace quarnel::agent
