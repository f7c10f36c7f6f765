// ai/balance/antigravity_quota.cpp: the quota summary walk, its buckets, banked resets, credits
// and model states.
#include "ai/balance/antigravity_quota.h"

#include "ai/amounts.h"
#include "ai/balance/quota_json.h"
#include "platform/error.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel::ai {
namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

// The elements of an array that are objects, each walked by `visit`; other elements skipped.
template <class Visit>
JsonResult<void> object_elements(JsonReader& reader, Visit&& visit)
{
    return json_elements_or_skip(reader, [&]() -> JsonResult<void> {
        // The visitor starts with the reader in front of the object and must read it to its end,
        // or the array walk loses its place.
        if (reader.peek() != '{')
            return json::json_skip_value(reader);
        return visit();
    });
}

// Exact and case-sensitive; callers that compare free text lower it first.
bool one_of(std::string_view key, const auto& names)
{
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Keys that hold banked resets at the top level. Groups use their own list, which lacks
// "quotaResetSummary".
constexpr auto BANKED_RESET_KEYS = text::pack_texts([] {
    return std::array<std::string_view, 6>{
        "quotaReset", "bankedReset", "bankedResets", "banked_resets", "bankedQuotaReset", "quotaResetSummary",
    };
});

// A count: "+" and decimal digits only, at most 2^32 - 1.
JsonResult<std::optional<uint32_t>> json_value_count(JsonReader& reader)
{
    // As in the other value readers here, an outer error means broken JSON and ends the walk,
    // while an empty optional means an unusable value that was consumed, so the walk goes on.
    // Reading the raw text makes a quoted "3" unusable, since the quote is not a digit.
    const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    std::string_view digits = text::trim_unicode_white_space(*raw);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // The emptiness test is needed because all_of is true for no characters.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), text::is_ascii_digit))
        return std::optional<uint32_t>{};
    uint32_t value = 0;
    // Digits too large for 32 bits, such as 4294967296, come back as an error code and give none
    // instead of wrapping.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::optional<uint32_t>{};
    return std::optional<uint32_t>(value);
}

// A signed 64-bit integer from a string (decoded, trimmed) or from the raw value.
JsonResult<std::optional<int64_t>> json_value_integer(JsonReader& reader)
{
    std::string owned;
    // Both spellings of an amount, "1500" and 1500, end up in the same text and share the checks
    // below.
    if (reader.peek() == '"') {
        JsonResult<std::optional<std::string>> text = json_text_or_skip(reader);
        if (!text)
            return std::unexpected(text.error());
        if (!*text)
            return std::optional<int64_t>{};
        owned = std::move(**text);
    } else {
        const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        owned = std::string(*raw);
    }
    std::string_view digits = text::trim_unicode_white_space(owned);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('+') || negative)
        digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), text::is_ascii_digit))
        return std::optional<int64_t>{};
    // Read with the sign so that the most negative value fits.
    const std::string signed_digits = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    // from_chars accepts a leading minus but no plus, which is why the plus is dropped and the
    // minus put back.
    const auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
    if (ec != std::errc() || end != signed_digits.data() + signed_digits.size())
        return std::optional<int64_t>{};
    return std::optional<int64_t>(value);
}

// The literals true and false; any other value (skipped) is not given.
JsonResult<std::optional<bool>> json_value_flag(JsonReader& reader)
{
    const int next = reader.peek();
    // The first character settles the type. A value of another type still has to be consumed, or
    // the walk would meet it where it expects the next member.
    if (next != 't' && next != 'f') {
        if (JsonResult<void> skipped = json::json_skip_value(reader); !skipped)
            return std::unexpected(skipped.error());
        return std::optional<bool>{};
    }
    const JsonResult<bool> flag = json::json_read_bool(reader);
    if (!flag)
        return std::unexpected(flag.error());
    return std::optional<bool>(*flag);
}

bool non_blank(const std::string& text) { return !text::trim_unicode_white_space(text).empty(); }

JsonResult<std::optional<std::string>> non_blank_text(JsonReader& reader)
{
    JsonResult<std::optional<std::string>> text = json_text_or_skip(reader);
    // Blank text turns into "not given", while errors pass through. Text that is kept is not
    // trimmed.
    if (text && *text && !non_blank(**text))
        return std::optional<std::string>{};
    return text;
}

// A value that is not an array gives an empty list. Blank and non-text elements are dropped; order
// and duplicates stay.
JsonResult<std::vector<std::string>> json_value_text_list(JsonReader& reader)
{
    std::vector<std::string> list;
    if (reader.peek() != '[') {
        if (JsonResult<void> skipped = json::json_skip_value(reader); !skipped)
            return std::unexpected(skipped.error());
        return list;
    }
    const JsonResult<void> walked = json::json_each_element(reader, [&]() -> JsonResult<void> {
        JsonResult<std::optional<std::string>> text = non_blank_text(reader);
        if (!text)
            return std::unexpected(text.error());
        if (*text)
            list.push_back(std::move(**text));
        return {};
    });
    if (!walked)
        return std::unexpected(walked.error());
    return list;
}

// ---- buckets ----

struct Bucket {
    // Used for the label alone, as a source of a model id when neither display name, window nor
    // group gives one.
    std::optional<std::string> id;
    // Unset counts as enabled.
    std::optional<bool> disabled;
    // Seconds since 1970; unset when the time is missing or cannot be parsed.
    std::optional<int64_t> reset_at;
    std::optional<std::string> display_name;
    // Share still left, where 1.0 means nothing is used. A bucket without it yields no window.
    std::optional<double> remaining;
    std::optional<std::string> window;
    // The first source period_label tries, ahead of window and display name.
    std::optional<std::string> refresh_label;
};

// A finite decimal floating-point number written as a JSON number.
std::optional<double> fraction_of(std::string_view raw)
{
    if (raw.empty() || !text::utf8_is_valid(raw))
        return std::nullopt;
    double value = 0;
    // The whole text must be consumed, so a quoted number fails at its quote. from_chars also
    // knows "inf" and "nan", hence the finite test. The range 0 to 1 is not checked here; users of
    // the value clamp the result.
    const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

JsonResult<void> bucket_read(JsonReader& reader, Bucket& bucket)
{
    // Members may come in any order, and a repeated one replaces the earlier value, even with "not
    // given". Nothing is judged here; bucket_append decides once the object is complete.
    return json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "disabled") {
            JsonResult<std::optional<bool>> flag = json_value_flag(reader);
            if (!flag)
                return std::unexpected(flag.error());
            bucket.disabled = *flag;
            return {};
        }
        if (key.bytes == "remainingFraction") {
            const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::unexpected(raw.error());
            bucket.remaining = fraction_of(*raw);
            return {};
        }
        // The text members share one read path, and the pointer says where the result goes.
        // resetTime is text too but has no slot, because it is stored as seconds.
        std::optional<std::string>* slot = key.bytes == "bucketId"             ? &bucket.id
                                           : key.bytes == "displayName"        ? &bucket.display_name
                                           : key.bytes == "window"             ? &bucket.window
                                           : key.bytes == "refreshWindowLabel" ? &bucket.refresh_label
                                                                               : nullptr;
        const bool reset = key.bytes == "resetTime";
        if (!slot && !reset)
            return json::json_skip_value(reader);
        JsonResult<std::optional<std::string>> text = json_text_or_skip(reader);
        if (!text)
            return std::unexpected(text.error());
        // An unreadable time leaves the reset unset and keeps the bucket.
        if (reset)
            bucket.reset_at = *text ? datetime_parse_rfc3339(**text) : std::nullopt;
        else
            *slot = std::move(*text);
        return {};
    });
}

std::optional<std::string> period_label(const Bucket& bucket)
{
    // Three sources are tried in order: refresh label, window, display name. A refresh label that
    // is not blank ends the search even when its wording is unknown: "Weekly" becomes "7d", while
    // "Monthly" is returned as it stands.
    if (bucket.refresh_label) {
        const std::string cleaned = text_one_line(*bucket.refresh_label, 24);
        if (!cleaned.empty()) {
            const std::string lower = text::ascii_lower(cleaned);
            static constexpr auto WEEK = text::pack_texts([] {
                return std::array<std::string_view, 7>{"1w", "7d", "week", "7-day", "7 day", "weekly", "7 days"};
            });
            static constexpr auto FIVE_HOURS = text::pack_texts([] {
                return std::array<std::string_view, 6>{"5h", "5-hour", "5 hour", "5 hours", "five hour", "five hours"};
            });
            static constexpr auto DAY = text::pack_texts([] {
                return std::array<std::string_view, 4>{"1d", "day", "24h", "daily"};
            });
            if (one_of(lower, WEEK))
                return "7d";
            if (one_of(lower, FIVE_HOURS))
                return "5h";
            if (one_of(lower, DAY))
                return "24h";
            return cleaned;
        }
    }
    // Just the ending counts, and it needs its separator: "gemini-5h" gives "5h", but a bare
    // "weekly" gives nothing here.
    if (bucket.window) {
        const std::string lower = text::ascii_lower(*bucket.window);
        if (lower.ends_with("-weekly") || lower.ends_with("_weekly") || lower.ends_with("-7d") || lower.ends_with("_7d"))
            return "7d";
        if (lower.ends_with("-5h") || lower.ends_with("_5h"))
            return "5h";
    }
    // The words may stand anywhere in the name. Weekly wording is tested first, so a name with
    // both periods reads "7d".
    if (bucket.display_name) {
        const std::string lower = text::ascii_lower(*bucket.display_name);
        const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
        if (has("weekly") || has("7-day") || has("7 day"))
            return "7d";
        if (has("five hour") || has("5-hour") || has("5 hour"))
            return "5h";
    }
    return std::nullopt;
}

// Tells whether a lowercase display name speaks of a limit without saying whose. The whole text
// must match: "weekly limit" is generic, "opus weekly limit" is not.
bool generic_limit_word(std::string_view lower)
{
    static constexpr auto WORDS = text::pack_texts([] {
        return std::array<std::string_view, 13>{
            "weekly",
            "5h limit",
            "weekly limit",
            "weekly quota",
            "5-hour limit",
            "5 hour limit",
            "five hour limit",
            "limit remaining",
            "quota remaining",
            "5h limit remaining",
            "5-hour limit remaining",
            "5 hour limit remaining",
            "five hour limit remaining",
        };
    });
    return one_of(lower, WORDS);
}

// A window that names one model ("gemini-2.5-pro-exp"), not a family's period ("3p-5h", "pro-weekly").
bool window_is_model_id(std::string_view lower)
{
    const bool dash = lower.find('-') != std::string_view::npos;
    const bool digit = std::any_of(lower.begin(), lower.end(), text::is_ascii_digit);
    // A model id needs both a dash and a digit: "gemini-2.5-pro" qualifies and "gemini-pro" does
    // not. The "3p-" prefix marks a family, whatever follows it.
    if (!dash || !digit || lower.starts_with("3p-"))
        return false;
    const bool period_end =
        lower.size() >= 3 && (lower.ends_with("-5h") || lower.ends_with("-7d") || lower.ends_with("-weekly"));
    return !period_end;
}

std::optional<std::string> bucket_label(const Bucket& bucket, const std::optional<std::string>& group)
{
    // Sources are tried from the most telling to the least: a specific display name, a known
    // family window, the group's name, the model in the bucket id, the bare period, and last a
    // generic display name. The first that yields text wins.
    const std::optional<std::string> period = period_label(bucket);
    const std::string display = bucket.display_name ? text_one_line(*bucket.display_name, 80) : std::string();
    // A display name "Opus" with period "7d" becomes "Opus 7d".
    if (!display.empty() && !generic_limit_word(text::ascii_lower(display)))
        return label_with_qualifier(display, period, false);
    const std::string window = bucket.window ? text::ascii_lower(*bucket.window) : std::string();
    static constexpr auto OTHER_MAKERS = text::pack_texts([] {
        return std::array<std::string_view, 4>{"3p", "3p-5h", "3p-7d", "3p-weekly"};
    });
    static constexpr auto GEMINI = text::pack_texts([] {
        return std::array<std::string_view, 4>{"gemini", "gemini-5h", "gemini-7d", "gemini-weekly"};
    });
    // Family names put the period in front: window "3p-5h" becomes "5h Claude/GPT".
    if (one_of(window, OTHER_MAKERS))
        return label_with_qualifier("Claude/GPT", period, true);
    if (one_of(window, GEMINI))
        return label_with_qualifier("Gemini", period, true);
    // When the window names a single model, the group's name would be too broad, so the bucket id
    // is tried instead. A missing window does not count as a model, and the group is used.
    if (group && !window_is_model_id(window)) {
        const std::string cleaned = text_one_line(*group, 80);
        const std::string lower = text::ascii_lower(cleaned);
        if (!cleaned.empty()) {
            // Brings group names to the same words as the window cases above, so the same limit
            // gets the same label: "Gemini Models" becomes "Gemini", and a name holding both
            // "claude" and "gpt" becomes "Claude/GPT".
            const std::string scope = lower == "gemini" || lower == "gemini models" ? "Gemini"
                                      : lower.find("claude") != std::string::npos && lower.find("gpt") != std::string::npos
                                          ? "Claude/GPT"
                                          : cleaned;
            return label_with_qualifier(scope, period, true);
        }
    }
    if (bucket.id)
        if (const std::optional<std::string> model = bucket_model_id(*bucket.id)) {
            const std::string cleaned = text_one_line(*model, 80);
            if (!cleaned.empty())
                return label_with_qualifier(cleaned, period, false);
        }
    if (period)
        return period;
    // Reached with a generic name and no known period, for example "Limit remaining"; a vague
    // label is preferred to losing the window.
    if (!display.empty())
        return display;
    return std::nullopt;
}

void bucket_append(const Bucket& bucket, const std::optional<std::string>& group, std::vector<UsageWindowEntry>& windows)
{
    // A disabled bucket is left out, and so is one without a readable fraction, as its usage
    // cannot be computed.
    if ((bucket.disabled && *bucket.disabled) || !bucket.remaining)
        return;
    std::optional<std::string> label = bucket_label(bucket, group);
    if (!label)
        return;
    UsageWindowEntry window;
    window.label = std::move(*label);
    // Turns the share left into thousandths used: 0.25 left gives 750. Clamping comes before the
    // cast because converting a negative double to unsigned is undefined; 1.2 left gives -200 and
    // ends as 0.
    window.used_permille = static_cast<uint32_t>(std::clamp(std::round((1.0 - *bucket.remaining) * 1000.0), 0.0, 1000.0));
    // A negative time would turn into a huge one in the unsigned field.
    if (bucket.reset_at && *bucket.reset_at >= 0) {
        window.reset_known = 1;
        window.reset_at = static_cast<uint64_t>(*bucket.reset_at);
    }
    windows.push_back(std::move(window));
}

// Takes the larger count and does not add. The same resets may be reported by several members, and
// the order in which they are read makes no difference.
void count_raise(BankedResetSummary& summary, uint32_t count) { summary.available_count = std::max(summary.available_count, count); }

// "availableResets" and kin: a count raises the available count.
JsonResult<void> count_member_read(JsonReader& reader, BankedResetSummary& summary)
{
    const JsonResult<std::optional<uint32_t>> count = json_value_count(reader);
    if (!count)
        return std::unexpected(count.error());
    if (*count)
        count_raise(summary, **count);
    return {};
}

// "canClaimBankedReset" and kin: true makes the available count at least 1.
JsonResult<void> flag_member_read(JsonReader& reader, BankedResetSummary& summary)
{
    const JsonResult<std::optional<bool>> flag = json_value_flag(reader);
    if (!flag)
        return std::unexpected(flag.error());
    // False or an unusable value leaves the count alone; it does not lower one found elsewhere.
    if (*flag && **flag)
        count_raise(summary, 1);
    return {};
}

} // namespace

std::string text_one_line(std::string_view text, uint64_t max_chars)
{
    std::string out;
    uint64_t chars = 0;
    bool pending_blank = false;
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t cp = step.code_point;
        const bool separator = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || text::is_unicode_white_space(cp);
        if (separator) {
            // A run of separators is merely remembered here and written before the next visible
            // character. Blanks at the start are dropped because nothing has been counted yet, and
            // those at the end because nothing follows.
            pending_blank = chars > 0;
        } else {
            // The limit counts code points, not bytes, and an inner blank counts as one. "ab  cd"
            // with a limit of 4 gives "ab c".
            if (chars >= max_chars)
                break;
            if (pending_blank) {
                out.push_back(' ');
                ++chars;
                pending_blank = false;
                // With a limit of 3 the blank in "ab cd" uses up the last place; the loop ends and
                // the blank is removed below, leaving "ab".
                if (chars >= max_chars)
                    break;
            }
            out.append(text.substr(pos, step.length));
            ++chars;
        }
        pos += step.length;
    }
    // A blank written just before the limit was reached would end the text.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string label_with_qualifier(std::string_view name, const std::optional<std::string>& qualifier, bool qualifier_first)
{
    if (!qualifier)
        return std::string(name);
    const std::string lower_name = text::ascii_lower(name);
    const std::string lower_qualifier = text::ascii_lower(*qualifier);
    // Keeps the qualifier from appearing twice: "Gemini 7d" with "7d" stays as it is. The blank in
    // the comparison asks for a whole word, so a name ending in "17d" still gets its "7d".
    if (lower_name == lower_qualifier || lower_name.starts_with(lower_qualifier + " ")
        || lower_name.ends_with(" " + lower_qualifier))
        return std::string(name);
    // Name "Gemini" with qualifier "5h" gives "5h Gemini" when the qualifier goes first, else
    // "Gemini 5h".
    return qualifier_first ? *qualifier + " " + std::string(name) : std::string(name) + " " + *qualifier;
}

JsonResult<void> antigravity_buckets_read(JsonReader& reader, const std::optional<std::string>& group,
                                          std::vector<UsageWindowEntry>& windows)
{
    return object_elements(reader, [&]() -> JsonResult<void> {
        // A new bucket per element, so no value carries over from the one before. The window is
        // added after the whole object is read, since its label depends on several members. An
        // error is returned, and the windows added before it stay in the list.
        Bucket bucket;
        const JsonResult<void> read = bucket_read(reader, bucket);
        if (read)
            bucket_append(bucket, group, windows);
        return read;
    });
}

JsonResult<void> antigravity_reset_entry(JsonReader& reader, BankedResetSummary& summary, bool& claimable)
{
    // Set on entry, so the paths that return early report "not claimable" and the caller's old
    // value does not matter.
    claimable = false;
    if (reader.peek() != '{')
        return json::json_skip_value(reader);
    static constexpr auto COUNT_KEYS = text::pack_texts([] {
        return std::array<std::string_view, 7>{
            "count", "credits", "remaining", "remainingCount", "remainingResets", "availableResets", "bankedResetCount",
        };
    });
    static constexpr auto FLAG_KEYS = text::pack_texts([] {
        return std::array<std::string_view, 5>{"canClaim", "eligible", "available", "claimable",
                                               "bankedResetAvailable"};
    });
    // The largest of the count members; zero is treated like no count.
    uint32_t count = 0;
    std::optional<std::string> reset_id;
    std::optional<bool> availability;
    std::vector<std::string> bucket_ids;
    std::optional<std::string> expire_time;
    std::optional<std::string> display_label;
    std::optional<std::string> reason;
    const JsonResult<void> walked = json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (one_of(key.bytes, COUNT_KEYS)) {
            const JsonResult<std::optional<uint32_t>> value = json_value_count(reader);
            if (!value)
                return std::unexpected(value.error());
            if (*value)
                count = std::max(count, **value);
            return {};
        }
        if (one_of(key.bytes, FLAG_KEYS)) {
            const JsonResult<std::optional<bool>> flag = json_value_flag(reader);
            if (!flag)
                return std::unexpected(flag.error());
            // The last readable flag decides: "eligible" true followed by "canClaim" false ends as
            // false. A value that is not a flag changes nothing.
            if (*flag)
                availability = *flag;
            return {};
        }
        if (key.bytes == "bucketIds" || key.bytes == "bucket_ids") {
            JsonResult<std::vector<std::string>> list = json_value_text_list(reader);
            if (!list)
                return std::unexpected(list.error());
            bucket_ids = std::move(*list);
            return {};
        }
        std::optional<std::string>* slot = key.bytes == "resetId" || key.bytes == "reset_id"           ? &reset_id
                                           : key.bytes == "expireTime" || key.bytes == "expire_time"   ? &expire_time
                                           : key.bytes == "displayLabel" || key.bytes == "display_label" ? &display_label
                                           : key.bytes == "ineligibleReason" || key.bytes == "ineligible_reason"
                                               ? &reason
                                               : nullptr;
        if (!slot)
            return json::json_skip_value(reader);
        JsonResult<std::optional<std::string>> text = non_blank_text(reader);
        if (!text)
            return std::unexpected(text.error());
        // A placeholder reason says nothing, so it is cleared here. Kept, it would make the entry
        // ineligible in the check after the walk.
        if (slot == &reason && *text) {
            const std::string_view trimmed = text::trim_unicode_white_space(**text);
            if (text::ascii_equal_nocase(trimmed, "QUOTA_SUMMARY_BANKED_RESET_INELIGIBLE_REASON_UNSPECIFIED")
                || text::ascii_equal_nocase(trimmed, "unspecified"))
                text->reset();
        }
        *slot = std::move(*text);
        return {};
    });
    if (!walked)
        return walked;
    // A real reason rules the entry out, even beside a positive count. The first reason found
    // stays in the summary.
    if (reason) {
        if (!summary.ineligible_reason)
            summary.ineligible_reason = std::move(reason);
        return {};
    }
    // An explicit false outweighs a count or an id in the same entry.
    if (availability && !*availability)
        return {};
    // {"count":3} raises the available count to 3 at once. With no count, an id or a true flag is
    // enough to be claimable, and the caller does the counting. An entry with none of these is not
    // a reset.
    if (count > 0)
        count_raise(summary, count);
    else if (!reset_id && !availability)
        return {};
    claimable = true;
    // The four details are moved together so that they describe one entry. They are replaced by
    // later claimable entries until one brings an id, and then stay fixed.
    if (!summary.reset_id) {
        summary.reset_id = std::move(reset_id);
        summary.display_label = std::move(display_label);
        summary.expire_time = std::move(expire_time);
        summary.bucket_ids = std::move(bucket_ids);
    }
    return {};
}

JsonResult<void> antigravity_count_banked_resets(JsonReader& reader, BankedResetSummary& summary)
{
    // One entry may stand alone without an array. Being claimable it counts as at least 1, on top
    // of any count it raised itself.
    if (reader.peek() != '[') {
        bool claimable = false;
        const JsonResult<void> read = antigravity_reset_entry(reader, summary, claimable);
        if (read && claimable)
            count_raise(summary, 1);
        return read;
    }
    // An array's length counts as well as its entries' own counts, and the larger wins:
    // [{"resetId":"a"},{"count":3}] has 2 claimable entries, but the second raises the count to 3.
    uint32_t claimable_count = 0;
    const JsonResult<void> walked = json::json_each_element(reader, [&]() -> JsonResult<void> {
        bool claimable = false;
        const JsonResult<void> read = antigravity_reset_entry(reader, summary, claimable);
        if (read && claimable && claimable_count < std::numeric_limits<uint32_t>::max())
            ++claimable_count;
        return read;
    });
    // Runs even if the walk failed, so entries read before the error still count.
    count_raise(summary, claimable_count);
    return walked;
}

JsonResult<void> antigravity_read_groups(JsonReader& reader, std::vector<UsageWindowEntry>& windows,
                                         BankedResetSummary& summary)
{
    static constexpr auto GROUP_RESET_KEYS = text::pack_texts([] {
        return std::array<std::string_view, 5>{
            "quotaReset", "bankedReset", "bankedResets", "banked_resets", "bankedQuotaReset",
        };
    });
    return object_elements(reader, [&]() -> JsonResult<void> {
        std::optional<std::string> name;
        std::optional<std::string_view> buckets;
        const JsonResult<void> walked = json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
            if (key.bytes == "displayName") {
                JsonResult<std::optional<std::string>> text = json_text_or_skip(reader);
                if (!text)
                    return std::unexpected(text.error());
                name = std::move(*text);
                return {};
            }
            if (key.bytes == "buckets") {
                const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
                if (!raw)
                    return std::unexpected(raw.error());
                // The raw text is kept, not parsed, because displayName may come later in the
                // object. It is a view, so the text under the reader must stay alive until the
                // group is done. A repeated member replaces the earlier one.
                buckets = *raw;
                return {};
            }
            if (one_of(key.bytes, GROUP_RESET_KEYS))
                return antigravity_count_banked_resets(reader, summary);
            if (key.bytes == "remainingResets" || key.bytes == "availableResets" || key.bytes == "bankedResetCount")
                return count_member_read(reader, summary);
            if (key.bytes == "canClaimBankedReset" || key.bytes == "bankedResetAvailable")
                return flag_member_read(reader, summary);
            return json::json_skip_value(reader);
        });
        // The name applies to the group's buckets wherever it stands in the group.
        if (walked && buckets) {
            // A second reader walks the held text while the outer one already stands past it. The
            // result is dropped, so trouble inside the buckets does not end the walk over the
            // groups.
            JsonReader held(*buckets);
            (void)antigravity_buckets_read(held, name, windows);
        }
        return walked;
    });
}

JsonResult<void> antigravity_read_credits(JsonReader& reader, std::vector<CreditEntry>& credits)
{
    return object_elements(reader, [&]() -> JsonResult<void> {
        std::optional<std::string> type;
        std::optional<int64_t> amount;
        const JsonResult<void> walked = json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
            if (key.bytes == "creditType" || key.bytes == "credit_type") {
                JsonResult<std::optional<std::string>> text = json_text_or_skip(reader);
                if (!text)
                    return std::unexpected(text.error());
                type = std::move(*text);
                return {};
            }
            if (key.bytes == "creditAmount" || key.bytes == "credit_amount") {
                const JsonResult<std::optional<int64_t>> value = json_value_integer(reader);
                if (!value)
                    return std::unexpected(value.error());
                amount = *value;
                return {};
            }
            return json::json_skip_value(reader);
        });
        // An entry without a readable amount is left out. Zero and negative amounts are kept.
        if (!walked || !amount)
            return walked;
        // An entry without a type shares its name with GOOGLE_ONE_AI, so the two fall together in
        // the search below; other types serve as the name unchanged.
        const std::string name = !type || *type == "GOOGLE_ONE_AI" ? std::string("Google One AI") : *type;
        const auto same = std::find_if(credits.begin(), credits.end(), [&](const CreditEntry& c) { return c.name == name; });
        // A repeated name replaces the amount and does not add to it: 100 followed by 80 leaves
        // 80. The entry keeps its first place in the list, which also holds across calls on the
        // same vector.
        if (same != credits.end())
            same->amount = *amount;
        else
            credits.push_back(CreditEntry{name, *amount});
        return walked;
    });
}

JsonResult<void> antigravity_read_model_availabilities(JsonReader& reader, std::vector<ModelAvailability>& models)
{
    static constexpr auto MODEL_KEYS = text::pack_texts([] {
        return std::array<std::string_view, 5>{"model", "modelId", "model_id", "displayName", "display_name"};
    });
    static constexpr auto STATE_KEYS = text::pack_texts([] {
        return std::array<std::string_view, 3>{"state", "status", "availability"};
    });
    return object_elements(reader, [&]() -> JsonResult<void> {
        std::optional<std::string> model;
        std::optional<std::string> state;
        std::optional<std::string> message;
        const JsonResult<void> walked = json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
            // Several spellings share a slot, and the last one in the object decides; a blank or
            // non-text value clears what an earlier spelling gave.
            std::optional<std::string>* slot = one_of(key.bytes, MODEL_KEYS)                           ? &model
                                               : one_of(key.bytes, STATE_KEYS)                         ? &state
                                               : key.bytes == "message" || key.bytes == "explanation" ? &message
                                                                                                       : nullptr;
            if (!slot)
                return json::json_skip_value(reader);
            JsonResult<std::optional<std::string>> text = non_blank_text(reader);
            if (!text)
                return std::unexpected(text.error());
            *slot = std::move(*text);
            return {};
        });
        // Model and state are both required, the message is optional. Repeated models are all
        // kept.
        if (walked && model && state)
            models.push_back(ModelAvailability{std::move(*model), std::move(*state), std::move(message)});
        return walked;
    });
}

void antigravity_quota_summary_walk(std::string_view text, std::vector<UsageWindowEntry>& windows,
                                    std::vector<CreditEntry>& credits, std::vector<ModelAvailability>& models,
                                    BankedResetSummary& summary)
{
    // Text that is not an object leaves the caller's lists untouched.
    if (!json_text_is_object(text))
        return;
    // Results are added to what the lists already hold, so a caller can collect from several
    // places. The walk's error is dropped, and whatever was read before it remains.
    JsonReader reader(text);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "groups")
            return antigravity_read_groups(reader, windows, summary);
        // Top-level buckets have no group, so their labels must come from their own members.
        if (key.bytes == "buckets")
            return antigravity_buckets_read(reader, std::nullopt, windows);
        if (one_of(key.bytes, BANKED_RESET_KEYS))
            return antigravity_count_banked_resets(reader, summary);
        if (key.bytes == "availableResets" || key.bytes == "remainingResets" || key.bytes == "bankedResetCount"
            || key.bytes == "bankedResetsAvailable")
            return count_member_read(reader, summary);
        if (key.bytes == "canClaimBankedReset" || key.bytes == "bankedResetAvailable")
            return flag_member_read(reader, summary);
        if (key.bytes == "availableCredits" || key.bytes == "available_credits")
            return antigravity_read_credits(reader, credits);
        if (key.bytes == "modelAvailabilities" || key.bytes == "model_availabilities")
            return antigravity_read_model_availabilities(reader, models);
        return json::json_skip_value(reader);
    });
}

QuotaSnapshot antigravity_quota_buckets_parse(std::string_view body)
{
    // Reads the plain form, a "buckets" array with one model per element. Unlike the summary
    // decoder it looks at no groups, credits or resets, and it does not merge equal labels.
    QuotaSnapshot snapshot;
    if (!json_text_is_object(body))
        return snapshot;
    JsonReader reader(body);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes != "buckets")
            return json::json_skip_value(reader);
        return ai::json_elements_or_skip(reader, [&]() -> JsonResult<void> {
            std::optional<std::string> model;
            std::optional<double> remaining;
            std::optional<int64_t> reset;
            // The members are collected first and judged after the object's end, since their order
            // is not fixed. QUARNEL_TRY hands a read error on to the walk around it.
            QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
                if (member.bytes == "remainingFraction") {
                    const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
                    if (!raw)
                        return std::unexpected(raw.error());
                    remaining = fraction_of(*raw);
                    return {};
                }
                if (member.bytes != "modelId" && member.bytes != "resetTime")
                    return json::json_skip_value(reader);
                JsonResult<std::optional<std::string>> text = json_text_or_skip(reader);
                if (!text)
                    return std::unexpected(text.error());
                if (member.bytes == "modelId")
                    model = std::move(*text);
                else
                    reset = *text ? datetime_parse_rfc3339(**text) : std::nullopt;
                return {};
            }));
            // Without a fraction or a model id there is nothing to show, so the element is passed
            // over and the walk goes on.
            if (!remaining || !model)
                return {};
            // The label is the model id drawn from the text; an element whose text yields none is
            // skipped.
            std::optional<std::string> label = bucket_model_id(*model);
            if (!label)
                return {};
            UsageWindowEntry window;
            window.label = std::move(*label);
            // Rounded before clamping: 0.3334 left gives 666.6, so 667 thousandths are used.
            const double used = std::round((1.0 - *remaining) * 1000.0);
            window.used_permille = static_cast<uint32_t>(std::clamp(used, 0.0, 1000.0));
            if (reset && *reset >= 0) {
                window.reset_known = 1;
                window.reset_at = static_cast<uint64_t>(*reset);
            }
            snapshot.windows.push_back(std::move(window));
            return {};
        });
    });
    // Sorted by label, and windows with equal labels keep the order of the answer.
    std::ranges::stable_sort(snapshot.windows, {}, &UsageWindowEntry::label);
    return snapshot;
}

BankedResetSummary antigravity_banked_summary_read(std::string_view body)
{
    // Also the result for a body that is not an object, so the caller sees "no resets" and no
    // error.
    BankedResetSummary summary;
    if (!json_text_is_object(body))
        return summary;
    // Windows, credits and models are read along and dropped: only the resets count here.
    std::vector<UsageWindowEntry> windows;
    std::vector<CreditEntry> credits;
    std::vector<ModelAvailability> models;
    JsonReader reader(body);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        // At this level resets are taken from groups, the banked reset keys and a nested summary;
        // bare counters such as "availableResets" are read inside groups and the nested summary.
        if (key.bytes == "groups")
            return antigravity_read_groups(reader, windows, summary);
        if (one_of(key.bytes, BANKED_RESET_KEYS))
            return antigravity_count_banked_resets(reader, summary);
        if (key.bytes == "quotaSummary" || key.bytes == "quota_summary") {
            const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::unexpected(raw.error());
            // The nested summary writes into the same object, so counts from both levels combine
            // by taking the larger, and details found first with an id stay.
            antigravity_quota_summary_walk(*raw, windows, credits, models, summary);
            return {};
        }
        return json::json_skip_value(reader);
    });
    return summary;
}

QuotaSnapshot quota_decode_antigravity(std::string_view body)
{
    QuotaSnapshot snapshot;
    if (!json_text_is_object(body))
        return snapshot;
    // Gathers the resets from all parts of the answer; just its available count reaches the
    // snapshot, the details are dropped.
    BankedResetSummary summary;
    JsonReader reader(body);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        // The members of a summary are accepted directly at the top level as well as inside
        // "quotaSummary", and both fill the same snapshot lists.
        if (key.bytes == "groups")
            return antigravity_read_groups(reader, snapshot.windows, summary);
        if (key.bytes == "buckets")
            return antigravity_buckets_read(reader, std::nullopt, snapshot.windows);
        if (one_of(key.bytes, BANKED_RESET_KEYS))
            return antigravity_count_banked_resets(reader, summary);
        if (key.bytes == "quotaSummary" || key.bytes == "quota_summary") {
            const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::unexpected(raw.error());
            antigravity_quota_summary_walk(*raw, snapshot.windows, snapshot.credits, snapshot.models, summary);
            return {};
        }
        if (key.bytes == "availableCredits" || key.bytes == "available_credits")
            return antigravity_read_credits(reader, snapshot.credits);
        if (key.bytes == "modelAvailabilities" || key.bytes == "model_availabilities")
            return antigravity_read_model_availabilities(reader, snapshot.models);
        return json::json_skip_value(reader);
    });
    // Zero leaves limit_resets as the snapshot set it up, because a zero count cannot be told from
    // an answer that mentions no resets.
    if (summary.available_count != 0)
        snapshot.limit_resets = summary.available_count;
    // Has to wait until the walk is over: the same limit can arrive from groups, top-level buckets
    // and the nested summary.
    usage_windows_merge_by_label(snapshot.windows);
    return snapshot;
}

} // namespace quarnel::ai
