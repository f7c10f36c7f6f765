/*
 * Decides after each turn whether the UI continues by itself, and when. turn_retry_plan sorts the
 * failure text into a class, takes the wait from the limit's reset time or from a growing network
 * delay, and stores the due time with its banner. The attempt count in the record drives the
 * network delay, so it has to survive from one failed turn to the next; a turn without a failure
 * clears it.
 */
#include "app/limits/retry_plan.h"

#include "accounts/usage/limit_failure.h"
#include "accounts/usage/limit_texts.h"
#include "app/limits/duration_text.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::app {

namespace {

// The phrases are searched for in lowercased text, so a new one has to be lower case to match at
// all. The array's size has to follow the list: too small doesn't compile, too large leaves empty
// entries.
constexpr auto PERSON_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 24>{
        "issue with the selected model",
        "not have access to it",
        "does not exist",
        "model_not_found",
        "model not found",
        "no such model",
        "the account needs a sign-in",
        "not logged in",
        "invalid api key",
        "answered 400",
        "answered 401",
        "answered 403",
        "answered 404",
        "http 400",
        "http 401",
        "http 403",
        "http 404",
        "api error: 400",
        "api error: 401",
        "api error: 403",
        "api error: 404",
        "the working directory is gone",
        "working directory was deleted",
        // The connection refuses every send from then on: only the person's reconnect mends it,
        // whatever the unreachable-provider lead in front of it says.
        "account identity changed",
    };
});
constexpr auto LIMIT_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 3>{"answered 429", "rate limit", "usage limit"};
});

// 34,560,000 seconds, the longest wait before the 5 extra seconds.
constexpr uint64_t MAX_WAIT_SECONDS = 400ull * 86'400;

constexpr std::string_view LIMIT_BANNER = "↻ limit resets in {} — continuing then (Esc cancels)";
constexpr std::string_view NETWORK_BANNER = "↻ waiting for the network… — continuing when it is back (Esc cancels)";

bool contains_any(std::string_view text, const auto& words)
{
    // Empty entries are skipped because an empty string is found in every text and would make each
    // failure match.
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return !w.empty() && text.find(w) != std::string_view::npos; });
}

uint32_t saturating_increment(uint32_t n)
{
    return n == UINT32_MAX ? n : n + 1;
}

void clear(RetryRecord& record)
{
    record.retry_wait.reset();
    record.retry_attempts = 0;
}

} // namespace

// The order matters: person phrases win even when a limit was met, so "answered 401" together with
// "rate limit" isn't retried. A failure that nothing recognises also falls to Person, and so gets
// no automatic retry.
RetryClass retry_class_of(std::string_view failure, bool limit_met)
{
    const std::string lower = text::ascii_lower(failure);
    if (contains_any(lower, PERSON_WORDS))
        return RetryClass::Person;
    if (limit_met || contains_any(lower, LIMIT_WORDS))
        return RetryClass::Limit;
    // These two are matched only at the start of the text and in its original case, unlike the
    // phrases above.
    if (failure.starts_with("the provider is unreachable") || failure.starts_with("network: "))
        return RetryClass::Network;
    return RetryClass::Person;
}

uint64_t limit_wait_seconds(std::string_view failure, uint64_t now_unix)
{
    // A reset 120 seconds ahead gives a wait of 125.
    const std::optional<uint64_t> reset = accounts::limit_reset_from_text(failure, now_unix);
    if (!reset)
        return 60;
    if (*reset < now_unix)
        return 5;
    // A reset years away is a damaged text; the wait still has to fit the monotonic clock.
    return std::min(*reset - now_unix, MAX_WAIT_SECONDS) + 5;
}

uint64_t network_wait_seconds(uint32_t attempts_before)
{
    // Waits run 15, 30, 60, 120, 240, then 300. The shift stops at 5, where 15 << 5 is 480 and
    // already over the cap; an unbounded count would in time shift by more than the type's width.
    return std::min<uint64_t>(15ull << std::min<uint32_t>(attempts_before, 5), 300);
}

void turn_retry_plan(RetryRecord& record, const RetryInputs& in)
{
    if (!in.failure) {
        clear(record);
        return;
    }
    const RetryClass retry_class = retry_class_of(*in.failure, in.limit_met);
    // A stopped turn or the setting turned off clears the count as well as the wait, so a later
    // network failure starts again at 15 seconds.
    if (retry_class == RetryClass::Person || in.turn_running == 2 ||
        in.auto_continue == state::SettingToggle::Off) {
        clear(record);
        return;
    }
    // The gate is asked only once a retry is otherwise due, and an empty function counts as not
    // spent. A spent gate drops the wait but keeps the attempt count.
    if (in.gate_spent && in.gate_spent()) {
        record.retry_wait.reset();
        return;
    }
    uint64_t wait = 0;
    std::string banner;
    if (retry_class == RetryClass::Limit) {
        wait = limit_wait_seconds(*in.failure, in.now_unix);
        // The limit's wait doesn't use the count, yet still raises it: a network failure right
        // after one limit waits 30 seconds, not 15.
        record.retry_attempts = saturating_increment(record.retry_attempts);
        banner = state::translate_filled(LIMIT_BANNER, {accounts::limit_duration_text(wait)});
    } else {
        // Read before the increment, so that the first failure waits 15 seconds.
        wait = network_wait_seconds(record.retry_attempts);
        record.retry_attempts = saturating_increment(record.retry_attempts);
        banner = std::string(state::translate_ui_text(NETWORK_BANNER));
    }
    // The due time is on the monotonic clock, so setting the system clock meanwhile doesn't move
    // it.
    record.retry_wait = RetryWait{std::move(banner), in.now + std::chrono::seconds(wait), retry_class};
}

} // namespace quarnel::app
