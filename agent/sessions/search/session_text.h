// agent/sessions/search/session_text.h: the tests session search applies to text it takes from a
// journal: harness blocks stripped from the front, harness-made text told from the person's
// words, and secret material found so that the whole piece is left out; pure, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The text after the harness blocks (<note>, <memory>, <todo>...) at its front; a view into it.
std::string_view strip_harness_blocks(std::string_view text);
// A harness-made input: a wrapped input or a text that opens like one.
bool is_harness_text(std::string_view text);
// The person's own words in a user text block, or an empty text.
std::string episode_prompt_text(std::string_view text);
// The text holds one of the literal secrets, a private key, a token-shaped secret, a known key
// marker or a secret-bearing key name with a value.
bool session_text_has_secret(const std::vector<std::string>& secrets, std::string_view text);

} // namespace quarnel::agent
