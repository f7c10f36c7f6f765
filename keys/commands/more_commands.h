// keys/commands/more_commands.h: the second set of built-in commands (`/wt`, `/git`, `/rsi`,
// `/send`, `/jobs`, `/ship`, `/pair`, `/lean`, `/next`, `/peers`, `/index`, `/notes`, `/image`,
// `/recap`, `/inject`, `/memory`, `/linear`, `/follow-ups`, `/books`): the small ones carried out
// here, the others handed to their own handlers. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// `InjectContext`: texts the path when one was named; numbers[0] the token budget.
inline constexpr uint8_t OUTCOME_INJECT_CONTEXT = 10;
// The budget of `/inject` when `inject_tokens` is unset.
inline constexpr uint64_t INJECT_TOKENS_DEFAULT = 120000;

// The command word (exact) and the text after it, as the dispatcher split them; any word this
// set does not know is `/books`.
KeyOutcome slash_more_commands(app::AppState& state, std::string_view word, std::string_view words);

// What `/follow-ups WORDS` asks for: a count to generate (none: the configured count), or the
// line that answers instead.
struct FollowUpsAsk {
    std::optional<uint64_t> count;
    std::optional<std::string_view> answer;
    bool operator==(const FollowUpsAsk&) const = default;
};
FollowUpsAsk follow_ups_words(std::string_view words);

} // namespace quarnel::keys
