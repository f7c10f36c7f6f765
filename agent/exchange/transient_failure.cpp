/*
 * Judges a failure by its text, with refusals tested before signs of a passing fault, and adds a
 * sign-in hint to one kind of DevinConnect error. The two functions are independent and keep no
 * state.
 */
#include "agent/exchange/transient_failure.h"

#include "agent/dialect_turn.h"
#include "agent/failure_words.h"
#include "agent/run/harness_reads.h"
#include "state/lang/lang.h"
#include "text/ascii.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

namespace quarnel::agent {

namespace {

bool transient_holds_any(std::string_view text, std::span<const std::string_view> words)
{
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Compared with lowered text, so an entry holding a capital would not match.
constexpr std::array<std::string_view, 13> PASSING_WORDS = {
    "model_capacity_exhausted",
    "model_rate_limited",
    "model_unavailable",
    "prefill_queue_overloaded",
    "prefill_queue_preempted",
    "overloaded prefill queue",
    "incomplete envelope: unexpected eof",
    "502 bad gateway",
    "502: bad gateway",
    "http 502",
    "status 502",
    "connection dropped",
    "timed out",
};

} // namespace

bool stream_failure_is_transient(std::string_view text)
{
    const std::string low = text::ascii_lower(text);
    // Tested first, so that neither a capacity word nor a status such as 503 can make this refusal
    // look passing.
    if (low.find("has already been exhausted") != std::string::npos)
        return false;
    const bool limit = transient_holds_any(low, QUOTA_WORDS) || provider_limit_words_check(low);
    // Limit words outweigh the status below: a 429 that names a quota is not resumed unless a
    // capacity word stands beside it.
    if (limit && !transient_holds_any(low, CAPACITY_WORDS))
        return false;
    const std::optional<uint16_t> status = provider_answer_status(text);
    if (status == 429 || status == 500 || status == 502 || status == 503 || status == 504)
        return true;
    return transient_holds_any(low, PASSING_WORDS);
}

TurnError devin_sign_in_hint_add(ai::WireDialect dialect, std::string_view account_name, TurnError error)
{
    // Without a slash `find` gives npos and the whole name is the provider; "devin/work" gives
    // "devin".
    const std::string_view provider = account_name.substr(0, account_name.find('/'));
    if (dialect != ai::WireDialect::DevinConnect || provider != "devin" || error.code != "unauthenticated" ||
        account_name.ends_with("/env"))
        return error;
    error.text += '\n';
    error.text += state::translate_filled(TEXT_DEVIN_KEY_REFUSED, {account_name});
    return error;
}

} // namespace quarnel::agent
