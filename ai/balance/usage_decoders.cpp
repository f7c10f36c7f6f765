// ai/balance/usage_decoders.cpp: the Codex, Kimi, Cursor and DeepSeek usage answers.
#include "ai/balance/usage_decoders.h"

#include "ai/amounts.h"
#include "ai/balance/quota_json.h"
#include "json/reader.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace quarnel::ai {
namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

// A number or a numeric string: the raw value trimmed, one pair of quotes removed, escapes kept.
JsonResult<std::optional<std::string_view>> numeric_text_read(JsonReader& reader)
{
    // Takes a value of any kind, so an object or `null` comes back as its raw text and is left for
    // the number or date parser to turn down.
    const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    return utf8_text_trimmed(*raw);
}

// The result is the decimal value times ten to the power of `scale`, as an integer: "42.5" at
// scale 1 gives 425. An absent text stays absent.
std::optional<int64_t> scaled(const std::optional<std::string_view>& text, int32_t scale)
{
    return text ? money_parse_decimal(*text, scale) : std::nullopt;
}

// A percent at scale 1 or a ratio at scale 3, clamped to 0..1000.
std::optional<uint32_t> share_permille(const std::optional<std::string_view>& text, int32_t scale)
{
    const std::optional<int64_t> value = scaled(text, scale);
    if (!value)
        return std::nullopt;
    // Clamping comes before the cast, since a negative value would otherwise wrap to a huge share.
    // "42.5" percent at scale 1 and the ratio "0.425" at scale 3 both give 425; 130 percent gives
    // 1300 and is cut to 1000.
    return static_cast<uint32_t>(std::clamp<int64_t>(*value, 0, 1000));
}

std::optional<int64_t> date_of(const std::optional<std::string_view>& text)
{
    return text ? datetime_parse_rfc3339(*text) : std::nullopt;
}

// An absent or negative time leaves the window untouched, so `reset_at` has meaning only where
// `reset_known` is 1. The sign test also guards the cast to unsigned.
void reset_set(UsageWindowEntry& window, std::optional<int64_t> reset_at)
{
    if (reset_at && *reset_at >= 0) {
        window.reset_known = 1;
        window.reset_at = static_cast<uint64_t>(*reset_at);
    }
}

std::string underscores_to_blanks(std::string_view name)
{
    std::string label(name);
    std::replace(label.begin(), label.end(), '_', ' ');
    return label;
}

// ---- Codex ----

JsonResult<void> codex_window_read(JsonReader& reader, std::string_view key, std::vector<UsageWindowEntry>& windows)
{
    // Collected first and turned into a window after the walk, because the members may come in any
    // order and the label depends on whether a length was found.
    std::optional<uint32_t> permille;
    std::optional<int64_t> length;
    std::optional<int64_t> reset_at;
    const JsonResult<void> walked = json::json_each_member(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
        const bool wanted = member.bytes == "used_percent" || member.bytes == "limit_window_seconds"
                            || member.bytes == "reset_at";
        if (!wanted)
            return json::json_skip_value(reader);
        const JsonResult<std::optional<std::string_view>> text = numeric_text_read(reader);
        if (!text)
            return std::unexpected(text.error());
        if (member.bytes == "used_percent")
            permille = share_permille(*text, 1);
        else if (member.bytes == "limit_window_seconds")
            length = scaled(*text, 0);
        else
            reset_at = scaled(*text, 0);
        return {};
    });
    // Runs even when the walk failed, so a share read before the error still gives a window.
    // Without a share there is no window, whatever else was read.
    if (permille) {
        UsageWindowEntry window;
        // A length of 18000 seconds is labelled "5h". With no length of at least one second the
        // key names the window: "primary_window" loses the 7 bytes of "_window" and becomes
        // "primary". The caller has checked that the key is longer than that suffix; a shorter one
        // would make the subtraction wrap.
        window.label = length && *length >= 1 ? window_length_label(static_cast<uint64_t>(*length))
                                              : underscores_to_blanks(key.substr(0, key.size() - 7));
        window.used_permille = *permille;
        reset_set(window, reset_at);
        windows.push_back(std::move(window));
    }
    // The error is handed on after the window is stored, so the outer walk stops but keeps what
    // was gathered.
    return walked;
}

// ---- Kimi ----

struct KimiDetail {
    // All three stay optional so that kimi_detail_window can tell a missing count from a count of
    // zero.
    std::optional<int64_t> used;
    std::optional<int64_t> limit;
    std::optional<int64_t> reset_at;
};

// A value that is no object is skipped and leaves `detail` as it was, which later yields no
// window. Both spellings of the reset key fill the same field, so the later one wins.
JsonResult<void> kimi_detail_read(JsonReader& reader, KimiDetail& detail)
{
    return json_members_or_skip(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
        const bool reset = member.bytes == "resetTime" || member.bytes == "reset_time";
        if (member.bytes != "used" && member.bytes != "limit" && !reset)
            return json::json_skip_value(reader);
        const JsonResult<std::optional<std::string_view>> text = numeric_text_read(reader);
        if (!text)
            return std::unexpected(text.error());
        if (reset)
            detail.reset_at = date_of(*text);
        else
            (member.bytes == "used" ? detail.used : detail.limit) = scaled(*text, 0);
        return {};
    });
}

std::optional<UsageWindowEntry> kimi_detail_window(const KimiDetail& detail)
{
    // A limit of at least 1 is required because it is the divisor below; a used count of 0 is
    // valid and gives a share of 0.
    if (!detail.used || *detail.used < 0 || !detail.limit || *detail.limit < 1)
        return std::nullopt;
    UsageWindowEntry window;
    window.kind = 1;
    // The count is kept uncapped, while the share below is computed from the capped one: 250 used
    // of 200 shows 250 but a share of 1000.
    window.used_count = *detail.used;
    window.limit_count = *detail.limit;
    // used <= limit here, so the share is at most 1000; 128 bits keep the product exact.
    const auto used = static_cast<unsigned __int128>(std::min(*detail.used, *detail.limit));
    // Rounds down: 30 used of 200 gives 30000 / 200 = 150.
    window.used_permille = static_cast<uint32_t>(used * 1000 / static_cast<uint64_t>(*detail.limit));
    // A default name, which kimi_limit_element_read replaces when it can work out the window's
    // length.
    window.label = "plan";
    reset_set(window, detail.reset_at);
    return window;
}

std::optional<uint64_t> kimi_unit_seconds(std::string_view unit)
{
    // The prefix is optional, so "TIME_UNIT_MINUTE" and "MINUTE" both give 60. The 10 is the
    // prefix's length and must change with it. Units are matched in upper case only.
    if (unit.starts_with("TIME_UNIT_"))
        unit.remove_prefix(10);
    if (unit == "SECOND")
        return 1;
    if (unit == "MINUTE")
        return 60;
    if (unit == "HOUR")
        return 3600;
    if (unit == "DAY")
        return 86400;
    return std::nullopt;
}

JsonResult<void> kimi_limit_element_read(JsonReader& reader, std::vector<UsageWindowEntry>& windows)
{
    // "detail" and "window" may come in either order, so the counts, duration and unit wait here
    // until the whole element has been walked.
    KimiDetail detail;
    std::optional<int64_t> duration;
    std::optional<std::string> unit;
    const JsonResult<void> walked = json_members_or_skip(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
        if (member.bytes == "detail")
            return kimi_detail_read(reader, detail);
        if (member.bytes != "window")
            return json::json_skip_value(reader);
        return json_members_or_skip(reader, [&](const JsonRawStr& field) -> JsonResult<void> {
            const bool unit_key = field.bytes == "timeUnit" || field.bytes == "time_unit";
            if (field.bytes != "duration" && !unit_key)
                return json::json_skip_value(reader);
            const JsonResult<std::optional<std::string_view>> text = numeric_text_read(reader);
            if (!text)
                return std::unexpected(text.error());
            if (unit_key)
                unit = *text ? std::optional<std::string>(std::string(**text)) : std::nullopt;
            else
                duration = scaled(*text, 0);
            return {};
        });
    });
    std::optional<UsageWindowEntry> window = kimi_detail_window(detail);
    // A missing or unknown unit, or an unusable duration, costs only the label: the window is
    // still added as "plan".
    if (window && duration && *duration >= 0 && unit) {
        const std::optional<uint64_t> seconds = kimi_unit_seconds(*unit);
        const auto length = static_cast<uint64_t>(*duration);
        // Dividing the maximum by the unit tests for overflow before the product is formed. A
        // duration of 300 with the unit MINUTE passes, makes 18000 seconds and is labelled "5h". A
        // zero length is refused, as it would read "0d".
        if (seconds && length >= 1 && length <= std::numeric_limits<uint64_t>::max() / *seconds)
            window->label = window_length_label(length * *seconds);
    }
    if (window)
        windows.push_back(std::move(*window));
    return walked;
}

// "limit_MONTH_TOTAL" -> "month", "limit__week_total" -> "week total"; none for other keys.
std::optional<std::string> kimi_usage_label(std::string_view key)
{
    if (key.size() <= 4 || !key.starts_with("limit"))
        return std::nullopt;
    key.remove_prefix(5);
    // Strips the whole run of underscores, so "limit__week_total" leaves "week_total", while
    // "limit" or "limit__" leaves nothing and gives no label.
    while (key.starts_with('_'))
        key.remove_prefix(1);
    const std::string name = text::ascii_lower(key);
    if (name.empty())
        return std::nullopt;
    // Lower-casing has already joined the spellings: "limitMonthTotal" arrives as "monthtotal" and
    // "limit_MONTH_TOTAL" as "month_total". The label "month" is one that plan_has_window compares
    // against, so the two must stay in step.
    if (name == "monthtotal" || name == "month_total")
        return "month";
    if (name == "monthcode" || name == "month_code")
        return "month code";
    return underscores_to_blanks(name);
}

JsonResult<void> kimi_usages_read(JsonReader& reader, std::vector<UsageWindowEntry>& windows)
{
    // Here the windows are members of an object rather than elements of an array, and each
    // member's key supplies the label.
    return json_members_or_skip(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        std::optional<uint32_t> permille;
        std::optional<int64_t> reset_at;
        const JsonResult<void> walked = json_members_or_skip(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
            const bool ratio = member.bytes == "usedRatio" || member.bytes == "used_ratio";
            const bool reset = member.bytes == "resetTime" || member.bytes == "reset_time";
            if (!ratio && !reset)
                return json::json_skip_value(reader);
            const JsonResult<std::optional<std::string_view>> text = numeric_text_read(reader);
            if (!text)
                return std::unexpected(text.error());
            if (ratio)
                permille = share_permille(*text, 3);
            else
                reset_at = date_of(*text);
            return {};
        });
        std::optional<std::string> label = kimi_usage_label(key.bytes);
        // Both are needed: a key without the "limit" prefix, or a value without a readable ratio,
        // adds nothing.
        if (label && permille) {
            UsageWindowEntry window;
            window.label = std::move(*label);
            window.used_permille = *permille;
            reset_set(window, reset_at);
            windows.push_back(std::move(window));
        }
        return walked;
    });
}

// ---- DeepSeek ----

struct DeepseekInfo {
    // Currency and total must both be present for a row to be taken; a missing grant simply counts
    // as 0.
    std::optional<Currency> currency;
    std::optional<int64_t> total;
    int64_t grant = 0;
};

// A member taken only as a JSON string: the bytes between the quotes, escapes kept.
JsonResult<std::optional<std::string_view>> string_bytes_read(JsonReader& reader)
{
    // Unlike numeric_text_read this accepts only quoted values: "110.25" in quotes is read, while
    // the bare number 110.25 is skipped and gives none.
    if (reader.peek() != '"') {
        if (JsonResult<void> skipped = json::json_skip_value(reader); !skipped)
            return std::unexpected(skipped.error());
        return std::optional<std::string_view>{};
    }
    const JsonResult<JsonRawStr> raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(raw.error());
    return std::optional<std::string_view>(raw->bytes);
}

JsonResult<void> deepseek_info_read(JsonReader& reader, DeepseekInfo& info)
{
    // Walks the members directly, so the caller must first make sure that the reader stands at
    // "{".
    return json::json_each_member(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
        const bool wanted = member.bytes == "currency" || member.bytes == "total_balance"
                            || member.bytes == "granted_balance";
        if (!wanted)
            return json::json_skip_value(reader);
        const JsonResult<std::optional<std::string_view>> text = string_bytes_read(reader);
        if (!text)
            return std::unexpected(text.error());
        // A member that is no string leaves its field as it was and does not end the walk.
        if (!*text)
            return {};
        if (member.bytes == "currency") {
            // Any other currency clears the field, which keeps the whole row from being taken.
            info.currency = text::ascii_equal_nocase(**text, "usd")   ? std::optional(Currency::Usd)
                            : text::ascii_equal_nocase(**text, "cny") ? std::optional(Currency::Cny)
                                                                      : std::nullopt;
        } else if (member.bytes == "total_balance") {
            // Scale 6 counts in millionths of the currency unit: "110.25" becomes 110250000. A
            // total that does not parse leaves none, and so drops the row, while a bad grant below
            // only falls to 0.
            info.total = money_parse_decimal(**text, 6);
        } else {
            info.grant = money_parse_decimal(**text, 6).value_or(0);
        }
        return {};
    });
}

} // namespace

// Picks the largest unit that divides the length evenly, so nothing is rounded: 604800 gives "7d",
// 90000 gives "25h" rather than a day and a bit, and 5400 gives "90m". Zero divides evenly too and
// gives "0d".
std::string window_length_label(uint64_t seconds)
{
    if (seconds % 86400 == 0)
        return std::to_string(seconds / 86400) + "d";
    if (seconds % 3600 == 0)
        return std::to_string(seconds / 3600) + "h";
    if (seconds % 60 == 0)
        return std::to_string(seconds / 60) + "m";
    return std::to_string(seconds) + "s";
}

// Labels are compared as text with what window_length_label and kimi_usage_label produce, so a
// changed label format there must be followed here. An absent or unlisted plan has no window.
bool plan_has_window(const std::optional<std::string>& plan, std::string_view label)
{
    if (!plan)
        return false;
    const std::string_view name = *plan;
    // A month-long window is labelled by its exact number of days when its length is known, hence
    // the four day counts beside "month".
    if (name == "go")
        return label == "28d" || label == "29d" || label == "30d" || label == "31d" || label == "month";
    static constexpr auto WEEKLY_ONLY = text::pack_texts(
        [] { return std::array<std::string_view, 6>{"pro", "promax", "prolite", "pro_100", "pro_200", "pro_500"}; });
    if (std::find(WEEKLY_ONLY.begin(), WEEKLY_ONLY.end(), name) != WEEKLY_ONLY.end())
        return label == "7d";
    if (name == "plus" || name == "team" || name == "business")
        return label == "5h" || label == "7d";
    return false;
}

QuotaSnapshot usage_decode_codex(std::string_view text)
{
    QuotaSnapshot snapshot;
    if (!json_text_is_object(text))
        return snapshot;
    std::optional<int64_t> available;
    JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "plan_type") {
            if (reader.peek() != '"') {
                // A later "plan_type" that is no string, such as `null`, also clears a plan read
                // earlier, so the last member decides.
                snapshot.plan.reset();
                return json::json_skip_value(reader);
            }
            const JsonResult<JsonRawStr> plan = json::json_read_string(reader);
            if (!plan)
                return std::unexpected(plan.error());
            snapshot.plan = json::json_raw_text(*plan);
            return {};
        }
        if (key.bytes == "rate_limit")
            return json_members_or_skip(reader, [&](const JsonRawStr& name) -> JsonResult<void> {
                // Being longer than 7 bytes guarantees codex_window_read a name that is not empty
                // once "_window" is cut off.
                if (name.bytes.size() <= 7 || !name.bytes.ends_with("_window"))
                    return json::json_skip_value(reader);
                // codex_window_read walks members without checking the kind, so a `null` window
                // has to be skipped here.
                if (reader.peek() != '{')
                    return json::json_skip_value(reader);
                return codex_window_read(reader, name.bytes, snapshot.windows);
            });
        if (key.bytes == "rate_limit_reset_credits")
            return json_members_or_skip(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
                if (member.bytes != "available_count")
                    return json::json_skip_value(reader);
                const JsonResult<std::optional<std::string_view>> count = numeric_text_read(reader);
                if (!count)
                    return std::unexpected(count.error());
                available = scaled(*count, 0);
                return {};
            });
        return json::json_skip_value(reader);
    });
    // The range is checked before narrowing to 32 bits; a count that is negative or too large
    // leaves `limit_resets` at its default instead of wrapping.
    if (available && *available >= 0 && *available <= std::numeric_limits<uint32_t>::max())
        snapshot.limit_resets = static_cast<uint32_t>(*available);
    return snapshot;
}

QuotaSnapshot usage_decode_kimi(std::string_view text)
{
    QuotaSnapshot snapshot;
    if (!json_text_is_object(text))
        return snapshot;
    // "usage" and "limits" fill the first list and "usages" the second. They are kept apart
    // because the choice between them can only be made once the whole answer has been read.
    std::vector<UsageWindowEntry> counted;
    std::vector<UsageWindowEntry> ratios;
    JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "usage") {
            KimiDetail detail;
            const JsonResult<void> read = kimi_detail_read(reader, detail);
            // Stored before the read result is returned, so counts found ahead of a JSON error are
            // kept.
            if (std::optional<UsageWindowEntry> window = kimi_detail_window(detail))
                counted.push_back(std::move(*window));
            return read;
        }
        if (key.bytes == "limits")
            return json_elements_or_skip(reader, [&]() -> JsonResult<void> {
                return kimi_limit_element_read(reader, counted);
            });
        if (key.bytes == "usages")
            return kimi_usages_read(reader, ratios);
        return json::json_skip_value(reader);
    });
    // The two kinds are never mixed: a single window with counts is enough to drop all the ratio
    // windows.
    snapshot.windows = counted.empty() ? std::move(ratios) : std::move(counted);
    return snapshot;
}

QuotaSnapshot usage_decode_cursor(std::string_view text)
{
    QuotaSnapshot snapshot;
    if (!json_text_is_object(text))
        return snapshot;
    // Kept as a raw view and decoded after the outer walk, so a repeated "planUsage" replaces the
    // earlier one whole rather than merging with it.
    std::optional<std::string_view> plan_usage;
    std::optional<int64_t> cycle_end;
    JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "planUsage") {
            const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::unexpected(raw.error());
            plan_usage = *raw;
            return {};
        }
        if (key.bytes == "billingCycleEnd") {
            const JsonResult<std::optional<std::string_view>> ms = numeric_text_read(reader);
            if (!ms)
                return std::unexpected(ms.error());
            cycle_end = scaled(*ms, 0);
            return {};
        }
        return json::json_skip_value(reader);
    });
    // Without a plan there is no window for the cycle end to belong to, so the snapshot stays
    // empty.
    if (!plan_usage)
        return snapshot;
    std::optional<uint32_t> auto_used;
    std::optional<uint32_t> api_used;
    JsonReader plan(*plan_usage);
    (void)json_members_or_skip(plan, [&](const JsonRawStr& key) -> JsonResult<void> {
        // Read before the key is looked at, so unknown members are consumed here too and need no
        // separate skip.
        const JsonResult<std::optional<std::string_view>> value = numeric_text_read(plan);
        if (!value)
            return std::unexpected(value.error());
        // Cents of a dollar: four decimal places more give millionths.
        const auto dollars = [&] {
            // 2050 cents become 20500000 millionths, which is 20.50 USD.
            const std::optional<int64_t> amount = scaled(*value, 4);
            return amount ? MoneyAmount{*amount, Currency::Usd} : MoneyAmount{};
        };
        if (key.bytes == "remaining")
            snapshot.balance = dollars();
        else if (key.bytes == "totalSpend")
            snapshot.spent_month = dollars();
        else if (key.bytes == "limit")
            snapshot.ceiling = dollars();
        else if (key.bytes == "autoPercentUsed")
            auto_used = share_permille(*value, 1);
        else if (key.bytes == "apiPercentUsed")
            api_used = share_permille(*value, 1);
        return {};
    });
    const std::optional<int64_t> reset_at =
        cycle_end && *cycle_end >= 0 ? std::optional<int64_t>(*cycle_end / 1000) : std::nullopt;
    // Fixes the order of the windows, "auto" before "api", whatever the order in the answer. Both
    // share one reset time, and a share that was not read gets no window.
    for (const auto& [label, permille] : {std::pair{"auto", auto_used}, std::pair{"api", api_used}}) {
        if (!permille)
            continue;
        UsageWindowEntry window;
        window.label = label;
        window.used_permille = *permille;
        reset_set(window, reset_at);
        snapshot.windows.push_back(std::move(window));
    }
    return snapshot;
}

QuotaSnapshot balance_decode_deepseek(std::string_view text)
{
    QuotaSnapshot snapshot;
    if (!json_text_is_object(text))
        return snapshot;
    std::optional<DeepseekInfo> taken;
    JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "is_available") {
            const JsonResult<bool> available = json::json_read_bool(reader);
            // A value that is no boolean ends the walk, so balances standing after it are not
            // read, while those before it are kept.
            if (!available)
                return std::unexpected(available.error());
            snapshot.spendable = *available ? Spendable::Yes : Spendable::No;
            return {};
        }
        if (key.bytes != "balance_infos")
            return json::json_skip_value(reader);
        return json_elements_or_skip(reader, [&]() -> JsonResult<void> {
            if (reader.peek() != '{')
                return json::json_skip_value(reader);
            DeepseekInfo info;
            const JsonResult<void> read = deepseek_info_read(reader, info);
            // The row with the largest total wins, and on a tie the earlier one stays. Amounts are
            // compared without regard to currency, so 100 CNY is taken over 20 USD. Only rows with
            // a total are ever stored, which is why `taken->total` can be read here and below.
            if (info.currency && info.total && (!taken || *info.total > *taken->total))
                taken = info;
            return read;
        });
    });
    if (taken) {
        snapshot.balance = MoneyAmount{*taken->total, *taken->currency};
        // A grant of zero or less is left absent instead of being shown as an amount.
        if (taken->grant > 0)
            snapshot.grant = MoneyAmount{taken->grant, *taken->currency};
    }
    return snapshot;
}

} // namespace quarnel::ai
