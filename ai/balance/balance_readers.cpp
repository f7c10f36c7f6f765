#include "ai/balance/balance_readers.h"

#include "ai/amounts.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

// Amounts are read from the value's raw text, so a quoted number, null or a word stays absent.
JsonResult<std::optional<int64_t>> amount_read(JsonReader& reader)
{
    const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    if (!text::utf8_is_valid(*raw))
        return std::optional<int64_t>{};
    return money_parse_decimal(*raw, 6);
}

MoneyAmount usd(std::optional<int64_t> amount)
{
    return amount ? MoneyAmount{*amount, Currency::Usd} : MoneyAmount{};
}

// A raw value that is exactly one JSON integer.
std::optional<int64_t> integer_of(std::string_view raw)
{
    JsonReader reader(raw);
    const JsonResult<int64_t> value = json::json_read_i64(reader);
    reader.skip_whitespace();
    if (!value || !reader.at_end())
        return std::nullopt;
    return *value;
}

// A raw value that is a finite decimal floating-point number; a JSON string does not parse.
std::optional<double> fraction_of(std::string_view raw)
{
    if (!text::utf8_is_valid(raw) || raw.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Members of an object value, or the value skipped when it is not an object.
template <class Visit>
JsonResult<void> object_members(JsonReader& reader, Visit&& visit)
{
    if (reader.peek() != '{')
        return json::json_skip_value(reader);
    return json::json_each_member(reader, visit);
}

struct Bucket {
    std::optional<std::string> model_id;
    std::optional<int64_t> reset_at;
    std::optional<double> remaining_fraction;
};

JsonResult<void> bucket_read(JsonReader& reader, Bucket& bucket)
{
    return json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes != "modelId" && key.bytes != "resetTime" && key.bytes != "remainingFraction")
            return json::json_skip_value(reader);
        const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        if (key.bytes == "remainingFraction") {
            bucket.remaining_fraction = fraction_of(*raw);
            return {};
        }
        const std::optional<std::string_view> text = utf8_text_trimmed(*raw);
        if (key.bytes == "modelId") {
            bucket.model_id = text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
            return {};
        }
        bucket.reset_at = text ? datetime_parse_rfc3339(*text) : std::nullopt;
        return {};
    });
}

void bucket_append(const Bucket& bucket, std::vector<UsageWindowEntry>& rows)
{
    if (!bucket.model_id || !bucket.remaining_fraction)
        return;
    std::optional<std::string> name = quota_model_name(*bucket.model_id);
    if (!name)
        return;
    const double used = std::round((1.0 - *bucket.remaining_fraction) * 1000.0);
    const double permille = std::clamp(used, 0.0, 1000.0);
    UsageWindowEntry entry;
    // A reset time before 1970 cannot be written as Unix seconds: the window goes without one.
    if (bucket.reset_at && *bucket.reset_at >= 0) {
        entry.reset_known = 1;
        entry.reset_at = static_cast<uint64_t>(*bucket.reset_at);
    }
    entry.label = std::move(*name);
    entry.used_permille = static_cast<uint32_t>(permille);
    rows.push_back(std::move(entry));
}

// The bucket objects of the array; the first element that is not an object ends the buckets,
// and the rest of the array is passed over.
JsonResult<void> buckets_read(JsonReader& reader, std::vector<UsageWindowEntry>& rows)
{
    if (reader.peek() != '[')
        return json::json_skip_value(reader);
    if (JsonResult<void> begun = json::json_begin_array(reader); !begun)
        return begun;
    bool ended = false;
    for (;;) {
        const JsonResult<bool> next = json::json_array_has_next(reader);
        if (!next)
            return std::unexpected(next.error());
        if (!*next)
            return {};
        if (ended || reader.peek() != '{') {
            ended = true;
            if (JsonResult<void> skipped = json::json_skip_value(reader); !skipped)
                return skipped;
            continue;
        }
        Bucket bucket;
        if (JsonResult<void> read = bucket_read(reader, bucket); !read)
            return read;
        bucket_append(bucket, rows);
    }
}

} // namespace

json::JsonResult<void> free_requests_window_read(JsonReader& reader, QuotaSnapshot& report)
{
    std::optional<int64_t> limit;
    std::optional<int64_t> used;
    bool ended = false;
    const JsonResult<void> walked = object_members(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        const bool wanted = key.bytes == "limit" || key.bytes == "used";
        if (!wanted || ended)
            return json::json_skip_value(reader);
        const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        const std::optional<int64_t> value = integer_of(*raw);
        if (!value)
            ended = true;
        else
            (key.bytes == "limit" ? limit : used) = value;
        return {};
    });
    if (limit && used && *limit > 0 && *used >= 0) {
        const auto shown = static_cast<uint64_t>(std::min(*used, *limit));
        // The product can pass 64 bits for huge counts; the share itself is at most 1000.
        const auto share = static_cast<unsigned __int128>(shown) * 1000 / static_cast<uint64_t>(*limit);
        const uint32_t permille = share > std::numeric_limits<uint32_t>::max() ? 1000 : static_cast<uint32_t>(share);
        report.windows.push_back(UsageWindowEntry{1, *used, *limit, 0, 0, "free models", permille});
    }
    return walked;
}

QuotaSnapshot openrouter_key_read(std::string_view text)
{
    QuotaSnapshot report;
    std::optional<int64_t> remaining;
    std::optional<int64_t> spent;
    std::optional<int64_t> limit;
    JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes != "data")
            return json::json_skip_value(reader);
        return object_members(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
            std::optional<int64_t>* amount = member.bytes == "limit_remaining" ? &remaining
                                             : member.bytes == "usage"         ? &spent
                                             : member.bytes == "limit"         ? &limit
                                                                               : nullptr;
            if (amount) {
                const JsonResult<std::optional<int64_t>> value = amount_read(reader);
                if (!value)
                    return std::unexpected(value.error());
                *amount = *value;
                return {};
            }
            if (member.bytes == "free_model_daily_requests")
                return free_requests_window_read(reader, report);
            return json::json_skip_value(reader);
        });
    });
    report.balance = usd(remaining);
    report.spent_month = usd(spent);
    report.ceiling = usd(limit);
    return report;
}

QuotaSnapshot orcarouter_balance_read(std::string_view text)
{
    QuotaSnapshot report;
    bool success = false;
    std::optional<int64_t> spendable;
    JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "success") {
            const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::unexpected(raw.error());
            success = *raw == "true";
            return {};
        }
        if (key.bytes != "data")
            return json::json_skip_value(reader);
        return object_members(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
            if (member.bytes != "spendable_usd")
                return json::json_skip_value(reader);
            const JsonResult<std::optional<int64_t>> value = amount_read(reader);
            if (!value)
                return std::unexpected(value.error());
            spendable = *value;
            return {};
        });
    });
    if (success) {
        report.balance = usd(spendable);
        report.spendable = !spendable ? Spendable::Unknown : *spendable > 0 ? Spendable::Yes : Spendable::No;
    }
    return report;
}

QuotaSnapshot antigravity_quota_read(std::string_view text)
{
    QuotaSnapshot report;
    JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes != "buckets")
            return json::json_skip_value(reader);
        return buckets_read(reader, report.windows);
    });
    quota_windows_sort(report.windows);
    return report;
}

} // namespace quarnel::ai
