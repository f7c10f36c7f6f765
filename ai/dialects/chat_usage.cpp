// The usage and subscription-usage readers of the Chat Completions stream (ai/dialects/chat_stream.h).
#include "ai/amounts.h"
#include "ai/dialects/chat_stream.h"
#include "platform/error.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;

std::unexpected<json::JsonError> not_an_object(const JsonReader& r)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, r.position()});
}

// Null does nothing; an object is walked by `member`; anything else is an error.
template <class F>
json::JsonResult<void> read_details(JsonReader& r, F member)
{
    const int next = r.peek();
    if (next == 'n')
        return json::json_read_null(r);
    if (next != '{')
        return not_an_object(r);
    QUARNEL_TRY(json::json_begin_object(r));
    // `member` must consume exactly the value of the key it is given; if it left the value unread,
    // the next key read would start in the middle of a member.
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r)))
        QUARNEL_TRY(member(key->bytes));
    return {};
}

// One pair of surrounding double quotes removed, then ASCII white space trimmed.
std::string_view unquote_trim(std::string_view raw)
{
    // Lets a number sent as a string, "42.5", parse like a bare 42.5. The size test keeps a lone
    // quote from counting as both the opening and the closing one.
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
        raw = raw.substr(1, raw.size() - 2);
    return text::trim_bytes_if(raw, json::json_is_whitespace);
}

// The whole text must be a number: "+12.5" gives 12.5, while "12%" gives nothing because a byte is
// left over. std::from_chars takes no leading plus, hence its removal, but does accept "inf" and
// "nan", which the isfinite test turns away.
std::optional<double> parse_finite(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int64_t> parse_reset(std::string_view text)
{
    if (const auto at = datetime_parse_rfc3339(text))
        return at;
    // The bound is tested before the cast because a larger value would turn negative as int64_t.
    const std::optional<uint64_t> value = text::parse_u64(text, text::LeadingPlus::allowed);
    if (!value || *value > static_cast<uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<int64_t>(*value);
}

// False when the walk ends here (a JSON error, a value that is no object, a foreign type).
bool walk_subscription(JsonReader& r, int depth, UsageObjectWindows& walk)
{
    // Objects are read at depths 0, 1 and 2. One at depth 3 is skipped like an unknown value and
    // the walk goes on, which bounds the recursion on deeply nested input.
    if (depth >= 3)
        return static_cast<bool>(json::json_skip_value(r));
    if (r.peek() != '{' || !json::json_begin_object(r))
        return false;
    for (;;) {
        const auto key = json::json_next_key(r);
        if (!key)
            return false;
        if (!*key)
            return true;
        const std::string_view k = (*key)->bytes;
        // At deeper levels "type" falls through to the last branch and is skipped, so a nested
        // object cannot mark the whole text as foreign.
        if (k == "type" && depth == 0) {
            const auto raw = json::json_read_raw_value(r);
            if (!raw)
                return false;
            std::string_view type = *raw;
            if (type.size() >= 2 && type.front() == '"' && type.back() == '"')
                type = type.substr(1, type.size() - 2);
            // The raw token is compared, so null or a number counts as a foreign type too. Windows
            // read before this member stay in `walk`, which is why a caller has to look at
            // not_usage first.
            if (text::utf8_is_valid(type) && type != "subscription_usage" && type != "response.subscription_usage") {
                walk.not_usage = true;
                return false;
            }
        } else if (k == "window" || k == "weekly") {
            // The raw text goes to its own reader, so a value that yields no window does not stop
            // this walk. All depths write to the same two slots: the window read last wins, and an
            // unusable one clears what was there.
            const auto raw = json::json_read_raw_value(r);
            if (!raw)
                return false;
            (k == "window" ? walk.five_hour : walk.weekly) = usage_window_read(*raw);
        } else if (k == "subs_usage" || k == "subscription" || k == "subscription_usage") {
            if (!walk_subscription(r, depth + 1, walk))
                return false;
        } else if (!json::json_skip_value(r)) {
            return false;
        }
    }
}

} // namespace

json::JsonResult<Usage> chat_usage_read(std::string_view text)
{
    JsonReader reader(text);
    return chat_usage_read(reader);
}

// A later member overwrites the same field: prompt_cache_hit_tokens 80 followed by cached_tokens
// 100 inside prompt_tokens_details leaves cache_read at 100. An error in any member ends the read,
// so no partly filled Usage is returned.
json::JsonResult<Usage> chat_usage_read(JsonReader& r)
{
    if (r.peek() != '{')
        return not_an_object(r);
    QUARNEL_TRY(json::json_begin_object(r));
    Usage usage;
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        const std::string_view k = key->bytes;
        if (k == "prompt_tokens") {
            usage.input = QUARNEL_TRY(usage_counter_read(r));
        } else if (k == "completion_tokens") {
            usage.output = QUARNEL_TRY(usage_counter_read(r));
        } else if (k == "prompt_cache_hit_tokens") {
            usage.cache_read = QUARNEL_TRY(usage_counter_read(r));
        } else if (k == "cache_creation_input_tokens") {
            usage.cache_write = QUARNEL_TRY(usage_counter_read(r));
        } else if (k == "cost_usd") {
            // A null cost leaves `billed` as it was, whereas a negative or unparsable one below
            // resets it to empty without failing the read.
            if (r.peek() == 'n') {
                QUARNEL_TRY(json::json_read_null(r));
                continue;
            }
            const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(r));
            const std::optional<int64_t> amount = money_parse_decimal(raw, 12);
            usage.billed = amount && *amount >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(*amount)) : std::nullopt;
        } else if (k == "prompt_tokens_details") {
            QUARNEL_TRY(read_details(r, [&](std::string_view name) -> json::JsonResult<void> {
                if (name == "cached_tokens")
                    usage.cache_read = QUARNEL_TRY(usage_counter_read(r));
                else if (name == "cache_write_tokens" || name == "cache_creation_input_tokens")
                    usage.cache_write = QUARNEL_TRY(usage_counter_read(r));
                else
                    QUARNEL_TRY(json::json_skip_value(r));
                return {};
            }));
        } else if (k == "completion_tokens_details") {
            QUARNEL_TRY(read_details(r, [&](std::string_view name) -> json::JsonResult<void> {
                if (name == "reasoning_tokens") {
                    usage.reasoning = QUARNEL_TRY(usage_counter_read(r));
                    usage.reasoning_reported = usage.reasoning > 0;
                } else {
                    QUARNEL_TRY(json::json_skip_value(r));
                }
                return {};
            }));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return usage;
}

// A window needs a percentage; the reset time may be absent. Malformed JSON ends the loop but
// keeps what was read, so text cut off after {"percent":40, still gives a window of 40.
std::optional<UsageWindow> usage_window_read(std::string_view text)
{
    JsonReader r(text);
    if (r.peek() != '{' || !json::json_begin_object(r))
        return std::nullopt;
    std::optional<double> percent;
    std::optional<int64_t> reset;
    for (;;) {
        const auto key = json::json_next_key(r);
        if (!key || !*key)
            break;
        const std::string_view k = (*key)->bytes;
        const bool is_percent = k == "percent" || k == "pct_used" || k == "utilization" || k == "used_percent";
        const bool is_reset = k == "reset_at" || k == "resets_at";
        if (!is_percent && !is_reset) {
            if (!json::json_skip_value(r))
                break;
            continue;
        }
        const auto raw = json::json_read_raw_value(r);
        if (!raw)
            break;
        // A later spelling of the same member replaces the earlier value even when it does not
        // parse, so 40 followed by "n/a" ends with no percentage and no window.
        if (is_percent)
            percent = parse_finite(unquote_trim(*raw));
        else
            reset = parse_reset(unquote_trim(*raw));
    }
    if (!percent)
        return std::nullopt;
    return UsageWindow{*percent, reset};
}

UsageObjectWindows usage_object_windows_parse(std::string_view text)
{
    UsageObjectWindows walk;
    JsonReader r(text);
    // Windows found before an error are still returned, so the walk's own result is not needed.
    walk_subscription(r, 0, walk);
    return walk;
}

RateLimitSnapshot subscription_usage_read(std::string_view text)
{
    const UsageObjectWindows walk = usage_object_windows_parse(text);
    if (walk.not_usage)
        return {};
    const UsageWindow* chosen = nullptr;
    uint32_t window_seconds = 0;
    if (walk.five_hour) {
        chosen = &*walk.five_hour;
        window_seconds = 18000;
    }
    // Weekly wins only when strictly fuller, so a tie stays with the five-hour window. With 40 and
    // 70 percent used, the weekly one is chosen and its length is 604800 seconds.
    if (walk.weekly && (!chosen || walk.weekly->used_percent > chosen->used_percent)) {
        chosen = &*walk.weekly;
        window_seconds = 604800;
    }
    if (!chosen)
        return {};
    // A reported value may lie outside 0 to 100, and a negative remainder would not fit uint64_t.
    // The scale of 1000 keeps tenths of a percent: 37.5 used leaves 62.5, written as 625, and 120
    // used leaves 0.
    const double used = std::clamp(chosen->used_percent, 0.0, 100.0);
    RateLimitSnapshot snapshot;
    snapshot.tokens_remaining = static_cast<uint64_t>(std::round((100.0 - used) * 10.0));
    snapshot.tokens_limit = 1000;
    snapshot.percent_based = 1;
    snapshot.window_seconds = window_seconds;
    if (chosen->reset_at)
        snapshot.reset = {RateLimitReset::Kind::At, *chosen->reset_at};
    return snapshot;
}

} // namespace quarnel::ai
