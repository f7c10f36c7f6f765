// agent/exchange_failure.h: what the agent loop makes of a failed exchange before it reports it (a
// context window the provider states is learned, attachments the provider refused are replaced by
// their descriptions, a model the key does not see is answered with the models it does), and the
// recording of an answer into the history. Used on the thread that owns the agent state.
#pragma once

#include "ai/content_block.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct AgentState;

inline constexpr std::string_view TEXT_ATTACHMENTS_REFUSED =
    "the provider rejected the request with the attachments — from here a description goes out: {}";
inline constexpr std::string_view TEXT_ATTACHMENTS_NO_SIGHT =
    "the model has no sight, or the attachment was rejected: the attachments were replaced with a description; "
    "change the model or remove the attachment";
inline constexpr std::string_view TEXT_MODEL_PICKS_ANOTHER = "/model picks another";

inline constexpr std::string_view TEXT_PROVIDER_UNREACHABLE = "the provider is unreachable: ";

// The one line a failed exchange shows: a coded failure as "provider error CODE: MESSAGE"; a
// transport failure after "the provider is unreachable: " unless it is a provider's answer, a
// context overflow, a gone working directory, a too old claude, an agy delegate failure or a model that went silent twice
// (it says so itself). English only.
std::string turn_error_text(const TurnError& failure);

// Whether a failure text speaks of attachments: image, document, pdf, vision, media and the like.
bool mentions_media(std::string_view text);

// The context window an overflow text states ("maximum context length is 128000 tokens", "207,000
// tokens > 200,000 maximum"); none when the text is no overflow, states none, or states 999 or less.
std::optional<uint64_t> stated_context_window(std::string_view text);

// Records the window of the account's model in the catalog (models.toml) of the configuration
// directory; the outcome is dropped: a window not learned is only learned later. Blocking; run
// on a detached thread of its own.
void learn_context_window(const std::filesystem::path& config_dir, std::string_view account, std::string_view model,
                          uint64_t window);

// What the attachment step decided and did.
struct AttachmentsRefused {
    std::vector<std::string> names; // of the blocks whose bytes were dropped
    bool dropped = false;
};
// When the failure reads as a refusal of the attachments (a first exchange, or a last user message
// still holding attachment bytes), drops the bytes of the last user message's attachments, or of
// every attachment of the history when the whole history is in reach, and rewrites the failure's
// text. `custom_endpoint_special` narrows the media check to the last user message.
AttachmentsRefused attachments_refused_step(std::vector<ai::ChatMessage>& history, TurnError& failure,
                                            uint32_t exchange, bool custom_endpoint_special);

// Whether a failure says the provider does not know the model.
bool model_not_found_failure(const TurnError& failure);
// "the key of ACCOUNT does not see MODEL; it sees: a, b, ... and N more — /model picks another";
// none without other models.
std::optional<std::string> model_missing_help(std::string_view account, std::string_view model,
                                              std::span<const std::string> models);

// The recovery of one failed exchange (`exchange` is 1 for the first of the turn): the stated
// window learned on a thread of its own, refused attachments described, the account's models
// listed for a missing model. Answers the failure to report; notices go to the run's list.
TurnError turn_failure_recover(AgentState& agent, TurnError failure, uint32_t exchange);

// Records an answer: a cancelled stream without a stop reason keeps only its texts and signed
// thinking; an answer left empty is not recorded. Answers whether the recorded answer holds a call.
bool agent_append_answer(AgentState& agent, ai::ChatMessage answer, uint8_t stop_reason);

} // namespace quarnel::agent
