// ai/prompt_split.h: the stable head of a system prompt, the continuation token of a request
// body, and the models with the long prompt cache; pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai {

// Slices of the prompt: with no split the head is the whole prompt and there is no tail.
struct PromptSplit {
    std::string_view head;
    std::optional<std::string_view> tail;
    bool operator==(const PromptSplit&) const = default;
};

// For providers "codex" and "openai" only: the prompt cut before its first volatile
// section (a heading naming an absolute path, "# Skills", the <env> block), so that the
// head stays the same from request to request. The tail starts after the blank line.
PromptSplit system_prompt_split(std::string_view prompt, std::string_view provider);

// The finished JSON object body with the member "continuationToken" added last (invalid
// UTF-8 in the token replaced). White space after the closing brace is dropped, and an
// empty object gets no separating comma, so a valid object stays valid. A body that does
// not end in "}" keeps all its bytes and gets the member and a "}" appended.
std::string request_body_with_continuation_token(std::string_view body, std::string_view token);

// The OpenAI models (name after the last "/", exactly) that take a 24-hour prompt cache.
bool openai_model_has_extended_cache(std::string_view model);

} // namespace quarnel::ai
