// agent/planning/recap.h: the session recap: the person's own words picked from their messages,
// the redacted session text, the one-message prompt, the request over the session's side
// provider and the reading of its HEADLINE and body. The request blocks the calling thread (never
// the UI's); everything else is pure, any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/planning/prompt_blocks.h"
#include "agent/planning/side_channel.h"
#include "agent/planning/side_request.h"

namespace quarnel::agent {

// What the recap is written from. Oldest message first.
struct RecapInput {
    std::vector<std::string> user_messages;
    std::string fallback_language; // "English", "Russian": used when the person wrote no words
    std::string session_text;
    std::string focus;
    std::string aim;
    std::string last_task;
};

struct Recap {
    std::string headline; // at most 60 characters, may be empty
    std::string body;
    bool operator==(const Recap&) const = default;
};

inline constexpr std::string_view TEXT_RECAP_EMPTY = "recap answer was empty";
inline constexpr size_t RECAP_TRANSCRIPT_BUDGET = 20480;

extern const std::string_view RECAP_SYSTEM_PROMPT;

// The person's message without the program's blocks and notes, code fences and commands: its
// prose lines joined by spaces.
std::string user_message_clean(std::string_view text);
// True when the text holds at least one word of a natural language (not a flag, path or code).
bool text_has_natural_words(std::string_view text);
// All of at most 12 messages; of more, the first 2 and the last 10.
std::vector<std::string> user_messages_select(std::span<const std::string> messages);
// A headline of at most 60 characters from the first line of the text; empty when none is safe.
std::string recap_headline_clean(std::string_view text);
// The person's messages of a history, their text blocks joined by line feeds, cleaned and kept
// when they hold words of their own; oldest first.
std::vector<std::string> recap_user_messages(std::span<const ai::ChatMessage> history);
// The session as text for the recap: each message's role and its texts, tool calls and results
// in short, secrets redacted, the newest `budget` bytes kept.
std::string recap_session_text(std::span<const ai::ChatMessage> history, size_t budget);

// The one user message of the recap request.
std::string recap_prompt_write(const RecapInput& input);
// Reads HEADLINE and body; fails with TEXT_RECAP_EMPTY when neither is there.
std::expected<Recap, std::string> recap_answer_parse(std::string_view answer);

// Asks model `model` (a reference; its account part is ignored) of account `account` for the recap
// through the side channel: 512 tokens without thinking, 1536 with, 45 seconds; `stop` is the
// connection's cancel flag for the request.
std::expected<Recap, std::string> recap_request(SessionProvider& provider, std::string_view model,
                                                std::string_view account, const RecapInput& input,
                                                const ai::http::SharedFlag& stop);

} // namespace quarnel::agent
