/*
 * Walks a JSON answer once, key by key, and turns the known members into money amounts, a
 * spendable flag and a request window. Nested lambdas share one reader by reference, so each
 * branch must consume exactly the value of its key before it returns. Amounts gather in local
 * optionals and go into the snapshot after the walk, whose result is dropped; that is how a broken
 * body keeps what came before the break. The request window is appended during the walk instead.
 */
#include "ai/balance/balance_readers.h"

#include "ai/amounts.h"
#include "ai/balance/quota_json.h"
#include "text/utf8.h"

#include <algorithm>
#include <limits>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

// Amounts are read from the value's raw text, so a quoted number, null or a word stays absent.
JsonResult<std::optional<int64_t>> amount_read(JsonReader& reader)
{
    // Taking the whole raw value first moves the reader past it even when it turns out to be no
    // amount, so only a JSON error stops the walk.
    const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    if (!text::utf8_is_valid(*raw))
        return std::optional<int64_t>{};
    // Six decimal places give millionths: 12.5 becomes 12500000.
    return money_parse_decimal(*raw, 6);
}

MoneyAmount usd(std::optional<int64_t> amount)
{
    // An absent amount keeps Currency::Absent, so present() tells it from a real zero, which stays
    // in US dollars.
    return amount ? MoneyAmount{*amount, Currency::Usd} : MoneyAmount{};
}

// A raw value that is exactly one JSON integer.
std::optional<int64_t> integer_of(std::string_view raw)
{
    JsonReader reader(raw);
    const JsonResult<int64_t> value = json::json_read_i64(reader);
    reader.skip_whitespace();
    // Bytes left after the number mean the value was more than one integer, so it is refused as a
    // whole.
    if (!value || !reader.at_end())
        return std::nullopt;
    return *value;
}

} // namespace

json::JsonResult<void> free_requests_window_read(JsonReader& reader, QuotaSnapshot& report)
{
    std::optional<int64_t> limit;
    std::optional<int64_t> used;
    bool ended = false;
    const JsonResult<void> walked = json_members_or_skip(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        const bool wanted = key.bytes == "limit" || key.bytes == "used";
        // Once ended, later values are still skipped one by one, so the reader reaches the end of
        // the object and the outer walk can go on.
        if (!wanted || ended)
            return json::json_skip_value(reader);
        const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        const std::optional<int64_t> value = integer_of(*raw);
        // Counts taken before the bad value stay: a limit of 50 followed by a "used" of null
        // leaves only the limit, and no window is made.
        if (!value)
            ended = true;
        else
            (key.bytes == "limit" ? limit : used) = value;
        return {};
    });
    // Checked even when the walk failed, so two counts read before a break still make a window. A
    // positive limit also rules out division by zero below.
    if (limit && used && *limit > 0 && *used >= 0) {
        // Use beyond the limit counts as full in the share only: 60 of 50 gives 1000 per mille,
        // while the entry keeps 60 as its count. 7 of 50 gives 140.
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
        return json_members_or_skip(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
            std::optional<int64_t>* amount = member.bytes == "limit_remaining" ? &remaining
                                             : member.bytes == "usage"         ? &spent
                                             : member.bytes == "limit"         ? &limit
                                                                               : nullptr;
            if (amount) {
                // A repeated member replaces the earlier one, and an unreadable repeat clears it.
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
            // Only the bare word counts; a quoted "true" or a 1 leaves the answer unsuccessful.
            success = *raw == "true";
            return {};
        }
        if (key.bytes != "data")
            return json::json_skip_value(reader);
        return json_members_or_skip(reader, [&](const JsonRawStr& member) -> JsonResult<void> {
            if (member.bytes != "spendable_usd")
                return json::json_skip_value(reader);
            const JsonResult<std::optional<int64_t>> value = amount_read(reader);
            if (!value)
                return std::unexpected(value.error());
            spendable = *value;
            return {};
        });
    });
    // Tested after the walk because "success" may come after "data" in the body.
    if (success) {
        report.balance = usd(spendable);
        // A balance of zero or below is a known No; a missing or unreadable one stays Unknown.
        report.spendable = !spendable ? Spendable::Unknown : *spendable > 0 ? Spendable::Yes : Spendable::No;
    }
    return report;
}

} // namespace quarnel::ai
