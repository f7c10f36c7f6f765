// agent/planning/side_request.h: one text-only request outside the conversation (compaction
// summaries, follow-up suggestions, role drafts) over the session's side-request provider, with no
// tools, at most 4096 output tokens and a 4 MiB cap on the streamed text; runs on the caller's
// thread, the stop flag may be raised from any thread.
#pragma once

#include "ai/content_block.h"
#include "ai/dialects/provider_request.h"
#include "ai/effort.h"
#include "ai/stream/deliver.h"
#include "ai/stream/wire_dialect.h"
#include "ai/http/deadline.h"
#include "ai/usage.h"
#include "agent/capability_wiring.h"
#include "agent/request_assembly.h"
#include "agent/request_parts.h"
#include "agent/session_provider.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <expected>
#include <functional>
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
inline constexpr std::string_view TEXT_SIDE_OTHER_MODEL = "capabilities belong to another model; reconnect this role";
inline constexpr std::string_view TEXT_SIDE_OTHER_PROTOCOL =
    "capabilities belong to another protocol; reconnect this role";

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
// output limit capped at 4096 and at least 1, its effort lowered to Low unless the extras keep it
// or the account is claude-code's speaking Anthropic Messages, its sampling values) on the
// account's provider, with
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
    // The session's effort goes out unchanged rather than lowered to Low.
    bool keep_effort = false;
    // Where the history holds thinking of another provider, as an ordinary request marks it.
    ForeignThinkingScan foreign_thinking;
};
// The body of a one-off request outside the conversation in the connection's dialect, by the
// request writers every side request shares (side_request_run and side_channel_request); none for
// a dialect with no body of its own (the option picker, a connection that leads its own turns).
std::optional<std::string> side_request_body_write(const RequestParts& parts, ai::WireDialect dialect);

// The controls of a side request for `model` at `effort` (none: the model's default) with `output_limit` on the connection's
// `route` (its capability record for the model, or none): without a record only the output limit
// (at least 1); a record of another model or of a protocol the dialect does not speak is refused
// with the texts above; otherwise the effort is mapped onto the model's own words, thinking mode
// and budget by the capability resolver, whose refusal is the error. Off is the model's own off
// form, else its lowest word, else (a model that cannot stop thinking) its default.
std::expected<ai::RequestControls, std::string> side_request_controls(const std::optional<ConnectionCapabilities>& route,
                                                                      ai::WireDialect dialect, std::string_view model,
                                                                      std::optional<ai::EffortLevel> effort,
                                                                      uint32_t output_limit);

// Whether the route's record says the model cannot switch its thinking off.
bool side_route_always_thinks(const std::optional<ConnectionCapabilities>& route);

// How a side request's body goes out: on the session's conversation, or straight on the
// connection as a one-off (the text answers and role duties: a claude-code child runs it on fresh
// sessions with the conversation's own set aside; agy-cli refuses it).
enum class SideSend : uint8_t { Conversation, OneOff };

// Where a side request's answer goes while it streams: the start of the answer and its text
// pieces, called on the thread that reads the answer.
using SideStream = std::function<void(const ai::TurnDelta&)>;

// `delegated`: the back end runs a whole agent of its own (agy-cli, claude-code), whose tool calls
// along the way are its own work: they are passed over, only its text is the answer. `stream`,
// when given, sees the answer as it comes.
SideResult side_request_run(SideRequestProvider& provider, const TurnModel& settings, std::string_view account,
                            std::span<const ai::ChatMessage> history, const ai::http::SharedFlag& stop,
                            const SideRequestExtras* extras = nullptr, bool delegated = false,
                            SideSend send = SideSend::Conversation, const SideStream* stream = nullptr);

} // namespace quarnel::agent
