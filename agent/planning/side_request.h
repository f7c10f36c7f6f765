// agent/planning/side_request.h: one text-only request outside the conversation (compaction
// summaries, follow-up suggestions, role drafts) over the session's side-request provider, with no
// tools, at most 4096 output tokens and a 4 MiB cap on the streamed text; runs on the caller's
// thread, the stop flag may be raised from any thread.
#pragma once

#include "ai/content_block.h"
#include "ai/http/deadline.h"
#include "ai/usage.h"
#include "agent/request_assembly.h"
#include "agent/request_parts.h"
#include "agent/session_provider.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The fixed failure texts; callers compare them exactly and turn them into their own messages.
inline constexpr std::string_view TEXT_SIDE_CANCELLED = "cancelled";
inline constexpr std::string_view TEXT_SIDE_NO_TEXT = "the compactor cannot generate text";
inline constexpr std::string_view TEXT_SIDE_TOOL_BLOCK = "summary returned a tool or server block";
inline constexpr std::string_view TEXT_SIDE_OVER_CAP = "summary stream exceeds the safety limit";
inline constexpr std::string_view TEXT_SIDE_UNFINISHED = "summary did not finish normally";
inline constexpr std::string_view TEXT_SIDE_MAX_TOKENS = "response reached max_tokens before returning text";
inline constexpr std::string_view TEXT_SIDE_RESPONSE_UNFINISHED = "response did not finish normally";

inline constexpr uint32_t SIDE_REQUEST_MAX_OUTPUT = 4096;

// What a side request answered: the text (Text blocks joined) and what it cost in tokens.
struct SideAnswer {
    std::string text;
    ai::Usage usage;
    uint8_t stop_reason = ai::STOP_REASON_NONE;
    bool operator==(const SideAnswer&) const = default;
};

using SideResult = std::expected<SideAnswer, std::string>;

// Sends `history` to the model of `settings` (its name without "@account", its system prompt, its
// output limit capped at 4096 and at least 1, its sampling values) on the account's provider, with
// `stop` installed as the provider's cancel flag. Fails with one of the texts above, the
// provider's own failure text, or, in Russian when the person's language is Russian, the two
// "response ..." texts.
// What a side request made in place of the session's own next request carries besides, so that
// the history's calls stay valid for the provider and its prompt cache serves the request: the
// session's offered tools, the server-side clearing figures, the server-search switch and the
// verbosity word, the persona prompt (with its split position) in place of the configured one,
// and prompt caching.
struct SideRequestExtras {
    std::vector<ai::OfferedToolRow> tools;
    std::optional<ai::ContextClearing> context_clearing;
    bool server_search_on = false;
    std::optional<std::string> verbosity;
    std::optional<std::string> system_prompt;
    std::optional<size_t> system_split;
    bool prompt_caching = false;
    // Where the history holds thinking of another provider, as an ordinary request marks it.
    ForeignThinkingScan foreign_thinking;
};
// The body of a one-off request outside the conversation in the connection's dialect, by the
// request writers every side request shares (side_request_run and side_channel_request); none for
// a dialect with no body of its own (the option picker, a connection that leads its own turns).
std::optional<std::string> side_request_body_write(const RequestParts& parts, ai::WireDialect dialect);

// `delegated`: the back end runs a whole agent of its own (agy-cli, claude-code), whose tool calls
// along the way are its own work: they are passed over, only its text is the answer.
SideResult side_request_run(SideRequestProvider& provider, const TurnModel& settings, std::string_view account,
                            std::span<const ai::ChatMessage> history, const ai::http::SharedFlag& stop,
                            const SideRequestExtras* extras = nullptr, bool delegated = false);

} // namespace quarnel::agent
