// ai/http/rate_limit_headers.cpp: the three header families of rate limits, and retry delays.
#include "ai/http/rate_limit_headers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "ai/amounts.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::http {

namespace {

// Turns answer headers into one RateLimitSnapshot, and reads waiting times out of duration texts
// and error bodies. rate_limit_snapshot_read tries three header readers in a fixed order; the
// first two return nothing when their headers yield no value, which hands control to the next,
// while the last returns a snapshot in any case, possibly an empty one. A number that does not
// parse counts as absent and does not fail the read. No state is kept between calls.
constexpr uint64_t U32_MAX = std::numeric_limits<uint32_t>::max();

std::optional<uint64_t> header_u64(const HeaderList& headers, std::string_view name)
{
    const auto value = header_find(headers, name);
    return value ? text::parse_u64(text::trim_unicode_white_space(*value), text::LeadingPlus::allowed) : std::nullopt;
}

// A finite decimal number: digits, one point, an optional sign and exponent.
std::optional<double> parse_finite(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    // The character check keeps out words and forms that strtod would accept by itself: "inf",
    // "nan" and hexadecimal such as "0x10".
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return std::nullopt;
    // strtod needs a terminating zero, which a view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The end check refuses texts that are a number only at the start, such as "1.5-2"; the finite
    // check refuses an overflow such as "1e999".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The share still left, in thousandths: 100 left of 400 gives 250. The triple must have passed
// `usable`, since both values are dereferenced and the limit is the divisor.
uint64_t thousandths_left(const RateLimitTriple& t)
{
    // A remaining count above the limit is treated as the full limit, so the result stays within 0
    // to 1000. The 128-bit type keeps the multiplication by 1000 from overflowing.
    const unsigned __int128 left = std::min(*t.remaining, *t.limit);
    return static_cast<uint64_t>(left * 1000 / *t.limit);
}

bool usable(const RateLimitTriple& t) { return t.remaining && t.limit && *t.limit > 0; }

std::optional<RateLimitSnapshot> counts_with_reset_times(const HeaderList& headers)
{
    const RateLimitTriple r = rate_limit_triple_read(headers, "anthropic-ratelimit-requests-remaining",
                                                     "anthropic-ratelimit-requests-limit", "anthropic-ratelimit-requests-reset");
    RateLimitTriple t = rate_limit_triple_read(headers, "anthropic-ratelimit-tokens-remaining",
                                               "anthropic-ratelimit-tokens-limit", "anthropic-ratelimit-tokens-reset");
    // A reset time alone does not hold the combined triple: without a remaining count or a limit,
    // t is replaced as a whole by the input or the output triple.
    if (!t.remaining && !t.limit) {
        const RateLimitTriple i = rate_limit_triple_read(headers, "anthropic-ratelimit-input-tokens-remaining",
                                                         "anthropic-ratelimit-input-tokens-limit",
                                                         "anthropic-ratelimit-input-tokens-reset");
        const RateLimitTriple o = rate_limit_triple_read(headers, "anthropic-ratelimit-output-tokens-remaining",
                                                         "anthropic-ratelimit-output-tokens-limit",
                                                         "anthropic-ratelimit-output-tokens-reset");
        // Of two usable triples the one nearer to its limit is reported: input 500 of 1000 (500)
        // against output 100 of 400 (250) picks output. A tie picks input.
        if (usable(i) && usable(o))
            t = thousandths_left(o) < thousandths_left(i) ? o : i;
        else if (usable(i))
            t = i;
        else if (usable(o))
            t = o;
        else
            t = (i.remaining || i.limit) ? i : o;
    }
    // One parsed value, even just a reset time, is enough to claim this family, and the later ones
    // are then not looked at.
    if (!r.any() && !t.any())
        return std::nullopt;
    RateLimitSnapshot s;
    s.requests_remaining = r.remaining;
    s.requests_limit = r.limit;
    s.tokens_remaining = t.remaining;
    s.tokens_limit = t.limit;
    // The tokens reset is preferred; the requests reset only fills in when there is none.
    if (const auto at = t.reset_at ? t.reset_at : r.reset_at)
        s.reset = {RateLimitReset::Kind::At, *at};
    return s;
}

std::optional<RateLimitSnapshot> used_percentages(const HeaderList& headers)
{
    std::optional<double> chosen;
    std::string group;
    for (const char* name : {"primary", "secondary"}) {
        const auto p = header_find(headers, "x-codex-" + std::string(name) + "-used-percent");
        const auto value = p ? parse_finite(*p) : std::nullopt;
        // The window with the higher use is kept, and primary on a tie. Its name is remembered
        // because the window length and reset below must come from the same window as the
        // percentage.
        if (value && (!chosen || *value > *chosen)) {
            chosen = value;
            group = name;
        }
    }
    if (!chosen)
        return std::nullopt;
    const std::string prefix = "x-codex-" + group + "-";
    RateLimitSnapshot s;
    // Without the clamp a use above 100 would give a negative remainder, which must not reach the
    // unsigned cast below.
    const double p = std::clamp(*chosen, 0.0, 100.0);
    // The remainder is kept in thousandths against a limit of 1000, so a tenth of a percent
    // survives: 37.5 used gives 625.
    s.tokens_remaining = static_cast<uint64_t>(std::llround((100.0 - p) * 10.0));
    s.tokens_limit = 1000;
    s.percent_based = 1;
    if (const auto minutes = header_u64(headers, prefix + "window-minutes")) {
        // Saturating before the multiplication keeps a huge value from wrapping to a small,
        // believable one; the next line then stores 0 for whatever exceeds 32 bits. 300 minutes
        // give 18000.
        const uint64_t seconds = *minutes > UINT64_MAX / 60 ? UINT64_MAX : *minutes * 60;
        s.window_seconds = seconds <= U32_MAX ? static_cast<uint32_t>(seconds) : 0;
    }
    const auto at = header_u64(headers, prefix + "reset-at");
    // A time that does not fit the signed field is passed over, and the relative header is tried
    // instead.
    if (at && *at <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        s.reset = {RateLimitReset::Kind::At, static_cast<int64_t>(*at)};
    else if (const auto after = header_u64(headers, prefix + "reset-after-seconds"))
        s.reset = {RateLimitReset::Kind::InSeconds, static_cast<int64_t>(std::min(*after, U32_MAX))};
    return s;
}

RateLimitSnapshot counts_with_durations(const HeaderList& headers)
{
    RateLimitSnapshot s;
    s.requests_remaining = header_u64(headers, "x-ratelimit-remaining-requests");
    s.requests_limit = header_u64(headers, "x-ratelimit-limit-requests");
    s.tokens_remaining = header_u64(headers, "x-ratelimit-remaining-tokens");
    s.tokens_limit = header_u64(headers, "x-ratelimit-limit-tokens");
    auto reset = header_find(headers, "x-ratelimit-reset-tokens");
    if (!reset)
        reset = header_find(headers, "x-ratelimit-reset-requests");
    // The tokens header is chosen by being present: if its text does not parse, the requests
    // header is not tried and the reset stays unset.
    if (reset)
        if (const auto seconds = rate_limit_duration_parse(*reset))
            s.reset = {RateLimitReset::Kind::InSeconds, *seconds};
    return s;
}

} // namespace

RateLimitTriple rate_limit_triple_read(const HeaderList& headers, std::string_view remaining_name,
                                       std::string_view limit_name, std::string_view reset_name)
{
    RateLimitTriple t;
    t.remaining = header_u64(headers, remaining_name);
    t.limit = header_u64(headers, limit_name);
    if (const auto reset = header_find(headers, reset_name))
        t.reset_at = datetime_parse_rfc3339(*reset);
    return t;
}

std::optional<uint32_t> rate_limit_duration_parse(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    if (text.empty())
        return std::nullopt;
    uint64_t total = 0;
    size_t i = 0;
    // Each turn consumes one number and its unit; the text's length bounds the turns.
    while (i < text.size()) {
        const size_t number_start = i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
            ++i;
        const std::string_view number = text.substr(number_start, i - number_start);
        const size_t unit_start = i;
        while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
            ++i;
        const std::string_view unit = text.substr(unit_start, i - unit_start);
        // Both parts are required, so "30", "s", "1 s" and "-5s" are refused, as is "1.2.3s". This
        // check also ensures that each completed turn has moved `i` forward.
        if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1 || unit.empty())
            return std::nullopt;
        // Units match in lower case only. "us" and "ns" are accepted with weight 0, so "500us"
        // gives 0 and not a refusal.
        double seconds_per_unit;
        if (unit == "d")
            seconds_per_unit = 86400;
        else if (unit == "h")
            seconds_per_unit = 3600;
        else if (unit == "m")
            seconds_per_unit = 60;
        else if (unit == "s")
            seconds_per_unit = 1;
        else if (unit == "ms")
            seconds_per_unit = 0.001;
        else if (unit == "us" || unit == "ns")
            seconds_per_unit = 0;
        else
            return std::nullopt;
        const double value = std::strtod(std::string(number).c_str(), nullptr) * seconds_per_unit;
        // Each part is truncated before it is added, so "1.9s1.9s" gives 2. The range test must
        // come before the cast, because converting a double that does not fit the integer type is
        // undefined.
        const uint64_t whole = value >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(std::max(0.0, value));
        // Saturating keeps an oversized sum above the 32-bit check below; a wrapped sum could slip
        // under it.
        total = total > UINT64_MAX - whole ? UINT64_MAX : total + whole;
    }
    if (total > U32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(total);
}

// Works by plain text search and does not parse JSON: only the first occurrence of the key counts,
// and if no quoted value follows it, later ones are not tried.
std::optional<uint32_t> error_body_delay_find(std::string_view body, std::string_view key)
{
    const size_t at = body.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    size_t i = at + key.size();
    const auto skip_space = [&] {
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == '\f'))
            ++i;
    };
    skip_space();
    if (i >= body.size() || body[i] != ':')
        return std::nullopt;
    ++i;
    skip_space();
    if (i >= body.size() || body[i] != '"')
        return std::nullopt;
    ++i;
    // The value ends at the next quote; a backslash before it has no effect.
    const size_t end = body.find('"', i);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view value = body.substr(i, end - i);
    if (!text::utf8_is_valid(value))
        return std::nullopt;
    const auto seconds = duration_text_seconds(value);
    if (!seconds)
        return std::nullopt;
    // A long delay is capped here, whereas rate_limit_duration_parse refuses one.
    return static_cast<uint32_t>(std::min(*seconds, U32_MAX));
}

RateLimitSnapshot rate_limit_snapshot_read(const HeaderList& headers)
{
    if (auto counts = counts_with_reset_times(headers))
        return *counts;
    if (auto percent = used_percentages(headers))
        return *percent;
    return counts_with_durations(headers);
}

} // namespace quarnel::ai::http
