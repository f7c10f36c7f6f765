// agent/planning/note_card.h: the note card of the maker's terminal's notes sidebar: a title, a
// one-sentence brief and a Markdown body distilled from a text describing a piece of work, by one
// side-channel question to the session's model. The request blocks the calling thread (the
// planning worker's); the prompt and the reading of the answer are pure, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "agent/planning/side_channel.h"

namespace quarnel::agent {

inline constexpr std::string_view TEXT_NOTE_CARD_EMPTY = "note digest answer was empty";

struct NoteCardDigest {
    std::string title;
    std::string brief; // may be empty
    std::string body;  // Markdown
    bool operator==(const NoteCardDigest&) const = default;
};

extern const std::string_view NOTE_CARD_SYSTEM_PROMPT;

// The user prompt: the aim and the last task of the context in their blocks when not empty, then
// always the work text (trimmed, 8192 bytes) in "<work>", with no line feed after its closing tag.
std::string note_card_prompt_write(const SuggestContext& context, std::string_view work);
// Reads TITLE, BRIEF and the body; fails with TEXT_NOTE_CARD_EMPTY when the answer is blank,
// yields neither title nor body, or its title is not terminal-safe.
std::expected<NoteCardDigest, std::string> note_card_answer_parse(std::string_view answer);
// Asks the model of `context` for the card of `work` (4096 tokens without thinking, 2048 with,
// 20 seconds); the request's failures pass unchanged.
std::expected<NoteCardDigest, std::string> note_card_request(SessionProvider& provider, const SuggestContext& context,
                                                             std::string_view work);

} // namespace quarnel::agent
