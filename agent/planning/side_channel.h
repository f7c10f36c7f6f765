// agent/planning/side_channel.h: one question to the session's model outside the conversation
// (recaps, note cards, commit messages, pull-request texts, next-message predictions, terminal
// titles): one system prompt and one user message, no history and no tools, on the connection of
// a `SessionProvider` in its own dialect, within a time-out. Blocks the calling thread (never the
// UI's); holds no lock and keeps no state between runs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai/effort.h"

namespace quarnel::agent {

class SessionProvider; // agent/session_provider.h

inline constexpr std::string_view TEXT_SIDE_CHANNEL_AGY =
    "agy-cli does not support side-channel suggestion requests";
inline constexpr std::string_view TEXT_SIDE_CHANNEL_CHOICE = "this provider answers with a choice, not with text";

// Who is asked and about what: the model name, the provider of its account (without an alias),
// where the work is headed and the task last worked on (read by the prompt builders), the effort.
struct SuggestContext {
    std::string model;
    std::string provider;
    std::string aim;
    std::string last_task;
    ai::EffortLevel effort = ai::EffortLevel::Off;
};

// The output limits of a request kind with and without thinking, and its time-out.
struct SideChannelLimits {
    uint32_t plain_max_tokens = 0;
    uint32_t thinking_max_tokens = 0;
    uint64_t timeout_s = 0;
};

// The answer's text exactly as it came (empty is an answer, not a failure), or the one-line
// failure: the agy-cli refusal (in Russian where the thread translates), the connection's own
// text, the controls' refusal, the option-picker refusal, or the transport's error. Nothing is
// retried. `prefill` is text the answer is to continue.
std::expected<std::string, std::string> side_channel_request(SessionProvider& provider, const SuggestContext& context,
                                                             std::string_view system_prompt, std::string prompt,
                                                             const SideChannelLimits& limits,
                                                             std::optional<std::string_view> prefill = std::nullopt);

} // namespace quarnel::agent
