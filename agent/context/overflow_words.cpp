/*
 * Judges a provider's failure text by plain substring search on a lower-cased copy, and reads a
 * number from the start of a text. The two word tables serve only the first job, through one
 * shared search helper; the number reader stands apart. Nothing is kept between calls.
 */
#include "agent/context/overflow_words.h"

#include "ai/http/message.h"
#include "text/packed_texts.h"

#include <span>
#include <string>

namespace quarnel::agent {

namespace {

// Entries must be lower case, since they are searched for in lower-cased text. A stem such as
// `throttl` catches both `throttled` and `throttling`.
constexpr auto RATE_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"rate limit", "rate_limit", "ratelimit", "too many requests", "throttl",
                                            "per min", "per minute", "per day", "quota", "answered 429"});
});
constexpr auto OVERFLOW_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"context length", "context_length", "context window", "context_window", "context size", "prompt is too long",
         "prompt too long", "input is too long", "input too long", "prompt length", "input length", "token count",
         "token limit", "too many tokens", "maximum number of tokens", "reduce the length", "answered 413"});
});

bool holds_any(std::string_view text, const auto& words)
{
    for (std::string_view word : words)
        if (text.find(word) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

bool provider_error_rate_or_overflow(std::string_view text)
{
    // The words are ASCII, so lower-casing the ASCII letters finds them as Unicode lower case would.
    const std::string lower = ai::http::ascii_lower(text);
    // `token limit reached: 10000 per minute` matches both tables; testing this one first makes it
    // a rate limit.
    if (holds_any(lower, RATE_WORDS))
        return false;
    if (holds_any(lower, OVERFLOW_WORDS))
        return true;
    std::string_view rest = lower;
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n' || rest.back() == '\r'
                             || rest.back() == '\f' || rest.back() == '\v'))
        rest.remove_suffix(1);
    return rest.ends_with("answered 400:");
}

std::optional<uint64_t> parse_grouped_number(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'
                                || text[at] == '\f' || text[at] == '\v'))
        ++at;
    uint64_t value = 0;
    bool digit = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            const uint64_t d = static_cast<uint64_t>(c - '0');
            // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a
            // further 5 gives exactly UINT64_MAX, while a 6 returns none.
            if (value > (UINT64_MAX - d) / 10)
                return std::nullopt;
            value = value * 10 + d;
            // Separators count only after a first digit and group sizes are not checked: `128,000
            // tokens` gives 128000, `1,2` gives 12, and `,5` gives none.
            digit = true;
        } else if (!(digit && (c == ',' || c == '_'))) {
            break;
        }
    }
    if (!digit)
        return std::nullopt;
    return value;
}

} // namespace quarnel::agent
