// ai/balance/balance_decoders.cpp: the small balance answers read into a quota snapshot.
#include "ai/balance/balance_decoders.h"

#include "ai/amounts.h"
#include "ai/balance/quota_json.h"
#include "ai/dialects/chat_stream.h"
#include "json/reader.h"
#include "platform/error.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quarnel::ai {
namespace {

// Passes an absent field through as an absent amount, so callers can hand over a picked field
// without checking it first. The scale picks the unit of the result: the decoders below keep money
// at scale 6, and scale 9 serves only as an intermediate.
std::optional<int64_t> amount_of(const std::optional<std::string_view>& text, int32_t scale)
{
    return text ? money_parse_decimal(*text, scale) : std::nullopt;
}

// A missing amount becomes a default MoneyAmount without the currency, rather than a zero in that
// currency; spendable_of depends on telling the two apart.
MoneyAmount money(std::optional<int64_t> amount, Currency currency)
{
    return amount ? MoneyAmount{*amount, currency} : MoneyAmount{};
}

// Exactly three letters, "cny" or "usd" in any case.
std::optional<Currency> currency_word(std::string_view word)
{
    if (text::ascii_equal_nocase(word, "cny"))
        return Currency::Cny;
    if (text::ascii_equal_nocase(word, "usd"))
        return Currency::Usd;
    return std::nullopt;
}

// An absent balance gives Unknown, while a balance of zero or below gives No.
Spendable spendable_of(const MoneyAmount& balance)
{
    if (!balance.present())
        return Spendable::Unknown;
    return balance.amount > 0 ? Spendable::Yes : Spendable::No;
}

// Floor division by a positive divisor.
int64_t divide_down(int64_t value, int64_t divisor)
{
    // C++ division truncates toward zero, so a negative value with a remainder needs one more step
    // down: -1500 by 1000 gives quotient -1 and remainder -500, hence -2. For -2000 the remainder
    // is 0 and -2 stands.
    const int64_t quotient = value / divisor;
    return value % divisor < 0 ? quotient - 1 : quotient;
}

// A subscription window as a plan window: its used percentage in thousandths, halves rounded up.
UsageWindowEntry plan_window(std::string_view label, const UsageWindow& window)
{
    UsageWindowEntry entry;
    entry.label = std::string(label);
    // Clamping first keeps the result within 0 to 1000, so the cast to unsigned cannot wrap: 45.67
    // becomes 456.7 and then 457, and 130 becomes 1000.
    entry.used_permille = static_cast<uint32_t>(std::lround(std::clamp(window.used_percent, 0.0, 100.0) * 10.0));
    // A negative time would turn into a huge value in the unsigned field, so it is treated like a
    // missing one and reset_known is not set.
    if (window.reset_at && *window.reset_at >= 0) {
        entry.reset_known = 1;
        entry.reset_at = static_cast<uint64_t>(*window.reset_at);
    }
    return entry;
}

} // namespace

// Walks the top-level members once, keeping the raw text of "data", then picks the amounts out of
// it. An answer without "data", or one whose "code" refuses, gives an empty snapshot; an answer
// with no "code" is accepted.
QuotaSnapshot moonshot_balance_decode(std::string_view text, Currency currency)
{
    if (!json_text_is_object(text))
        return {};
    std::optional<std::string_view> data;
    bool refused = false;
    json::JsonReader reader(text);
    // A reader error ends the walk; what was remembered is still used.
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        // The raw JSON text is compared, so only the spelling 0 passes. The error returned here
        // merely stops the walk; the refused flag is what separates it from a genuine reader
        // error, after which "data" is still used.
        if (key.bytes == "code" && *raw != "0") {
            refused = true;
            return std::unexpected(json::JsonError{json::JsonErrorKind{}, reader.position()});
        }
        if (key.bytes == "data")
            data = *raw;
        return {};
    });
    if (refused || !data)
        return {};
    static constexpr std::array<std::string_view, 2> KEYS = {"available_balance", "voucher_balance"};
    const std::vector<std::optional<std::string_view>> fields = json_pick_fields(*data, KEYS);
    QuotaSnapshot snapshot;
    snapshot.balance = money(amount_of(fields[0], 6), currency);
    // A voucher of zero or less leaves the grant unset.
    if (const std::optional<int64_t> voucher = amount_of(fields[1], 6); voucher && *voucher >= 1)
        snapshot.grant = MoneyAmount{*voucher, currency};
    snapshot.spendable = spendable_of(snapshot.balance);
    return snapshot;
}

// The currency is settled first because both the balance and the plan allowance are stated in it.
// A missing currency means US dollars, but an unrecognised one empties the whole snapshot instead
// of labelling the amounts wrongly.
QuotaSnapshot silkcompute_balance_decode(std::string_view text)
{
    static constexpr std::array<std::string_view, 3> KEYS = {"currency", "balance", "plan"};
    const std::vector<std::optional<std::string_view>> fields = json_pick_fields(text, KEYS);
    Currency currency = Currency::Usd;
    if (fields[0]) {
        const std::optional<Currency> word = currency_word(*fields[0]);
        if (!word)
            return {};
        currency = *word;
    }
    QuotaSnapshot snapshot;
    snapshot.balance = money(amount_of(fields[1], 6), currency);
    static constexpr std::array<std::string_view, 2> PLAN_KEYS = {"remaining", "resets_at"};
    // Without a plan an empty text is picked from; the indexing below relies on one slot per key
    // even then.
    const std::vector<std::optional<std::string_view>> plan = json_pick_fields(fields[2].value_or(""), PLAN_KEYS);
    if (const std::optional<int64_t> remaining = amount_of(plan[0], 6)) {
        snapshot.allowance = MoneyAmount{*remaining, currency};
        const std::optional<int64_t> reset = plan[1] ? datetime_parse_rfc3339(*plan[1]) : std::nullopt;
        // An allowance whose reset time is missing or does not parse is still reported, as
        // ALLOWANCE_KNOWN with a reset time of 0, so the state must be checked before the time is
        // used.
        snapshot.allowance_state = reset ? ALLOWANCE_RENEWS : ALLOWANCE_KNOWN;
        snapshot.allowance_reset_at = reset ? static_cast<uint64_t>(*reset) : 0;
    }
    return snapshot;
}

QuotaSnapshot ultramarine_balance_decode(std::string_view text)
{
    static constexpr std::array<std::string_view, 1> KEYS = {"available_nanodollars"};
    QuotaSnapshot snapshot;
    // Scale -3 takes billionths of a dollar to the millionths used by the other balances: 2500000
    // nanodollars become 2500.
    snapshot.balance = money(amount_of(json_pick_fields(text, KEYS)[0], -3), Currency::Usd);
    return snapshot;
}

QuotaSnapshot abliteration_balance_decode(std::string_view text)
{
    static constexpr std::array<std::string_view, 1> DATA = {"data"};
    static constexpr std::array<std::string_view, 2> KEYS = {"total_credits", "total_usage"};
    const std::vector<std::optional<std::string_view>> fields =
        json_pick_fields(json_pick_fields(text, DATA)[0].value_or(""), KEYS);
    QuotaSnapshot snapshot;
    snapshot.spent_month = money(amount_of(fields[1], 6), Currency::Usd);
    // Credits and usage are read at scale 9 so that rounding happens once, after the subtraction.
    // Credits of 1 and usage of 1.0000005 leave -500, which divide_down turns into -1, so an
    // overdrawn account never shows as zero.
    const std::optional<int64_t> credits = amount_of(fields[0], 9);
    const std::optional<int64_t> usage = amount_of(fields[1], 9);
    int64_t left = 0;
    // If either amount is missing or the difference overflows, the balance stays unset, while the
    // month's spending set above is kept.
    if (credits && usage && !__builtin_sub_overflow(*credits, *usage, &left))
        snapshot.balance = MoneyAmount{divide_down(left, 1000), Currency::Usd};
    return snapshot;
}

// Collects tier, active flag and usage in one walk and builds the snapshot only afterwards, since
// the plan depends on both tier and flag and the members may come in any order. Unlike
// moonshot_balance_decode, a reader error here discards everything.
QuotaSnapshot muse_usage_decode(std::string_view text)
{
    if (!json_text_is_object(text))
        return {};
    std::optional<std::string> tier;
    std::optional<bool> active;
    std::optional<UsageObjectWindows> usage;
    // Set by any recognised key, even one whose value is null, so that an unrelated JSON object
    // yields an empty snapshot rather than an inactive subscription.
    bool known = false;
    json::JsonReader reader(text);
    const json::JsonResult<void> walked =
        json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            const std::string_view k = key.bytes;
            if (k == "subs_tier_name") {
                known = true;
                if (reader.peek() == 'n') {
                    QUARNEL_TRY(json::json_read_null(reader));
                    // A null also clears a tier kept from an earlier duplicate of the key.
                    tier.reset();
                    return {};
                }
                const json::JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
                std::string name;
                QUARNEL_TRY(json::json_unescape_into(raw.bytes, name));
                // Trimming comes after unescaping, so white space written as JSON escapes is
                // removed too.
                tier = std::string(text::trim_unicode_white_space(name));
                return {};
            }
            if (k == "is_subs_active") {
                known = true;
                active = QUARNEL_TRY(json::json_read_bool(reader));
                return {};
            }
            // Three spellings of the same member; if several occur, the last one read replaces the
            // others.
            if (k == "subs_usage" || k == "subscription" || k == "subscription_usage") {
                known = true;
                usage = usage_object_windows_parse(QUARNEL_TRY(json::json_read_raw_value(reader)));
                return {};
            }
            // Each branch has to consume its value, or the walk would not stand at the next key.
            return json::json_skip_value(reader);
        });
    if (!walked || !known || (usage && usage->not_usage))
        return {};
    QuotaSnapshot snapshot;
    // A tier that was blank after trimming counts as missing, so an active subscription gets the
    // fallback name below instead of an empty plan.
    if (tier && tier->empty())
        tier.reset();
    // With no active flag the tier is shown as it is, possibly absent. An explicit false leaves
    // the plan unset even when a tier was named.
    if (!active)
        snapshot.plan = tier;
    else if (*active)
        snapshot.plan = tier.value_or("Muse Code");
    snapshot.spendable = active.value_or(false) ? Spendable::Yes : Spendable::No;
    // The windows are added whatever the active flag says, the five-hour one before the weekly
    // one, each only if it was present.
    if (usage && usage->five_hour)
        snapshot.windows.push_back(plan_window("5h", *usage->five_hour));
    if (usage && usage->weekly)
        snapshot.windows.push_back(plan_window("7d", *usage->weekly));
    return snapshot;
}

} // namespace quarnel::ai
