// agent/boost_prompts.h: the harness prompts of the `/boost` cycle (the next message the person
// should send, the brief for a short request) and the test for the model's "nothing left" answer;
// and the test of a person's message that asks only for git or release work. Model-facing,
// English; pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The refinement rounds of one `/boost`.
inline constexpr uint32_t BOOST_ROUNDS = 3;

// "[quarnel boost]\n" + text + tail + the `/boost` closing line.
std::string boost_prompt_wrap(std::string_view text, std::string_view tail);
// The prompt of refinement `round` (1-based) of BOOST_ROUNDS.
std::string next_message_prompt(uint32_t round);
// The prompt that asks for the brief of a short request typed after `/boost`.
std::string boost_brief_prompt();
// The answer is `BOOST: done` (any ASCII case) inside quotes, asterisks, periods and backticks.
bool boost_done_reply(std::string_view answer);
// The message asks only for git or release work (commit, push, a pull request, a merge, a
// release…) and nothing to implement: at most two lines and twelve words.
bool git_only_request(std::string_view text);

} // namespace quarnel::agent
