// The small balance answers decoded into quota snapshots: amounts, currencies, allowances and
// the answers that read as nothing.
#include "ai/balance/balance_decoders.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::ai {
namespace {

// Runs literal JSON answers through five balance decoders and compares the resulting snapshots, or
// selected amounts of them, with expected ones. Amounts are integers in millionths of the currency
// unit, so 12.5 becomes 12'500'000, and an absent amount is distinct from a present zero. Each
// test walks a local table and prints the answer text on a mismatch. Small builders assemble the
// expected snapshots, and what they leave unset is expected to stay at its default.
MoneyAmount usd(int64_t amount) { return {amount, Currency::Usd}; }
MoneyAmount cny(int64_t amount) { return {amount, Currency::Cny}; }

// Derives the standing from the balance alone, so a grant does not make an overdrawn account
// spendable: -3'000'000 with a grant of 1 still gives No. Presence is tested before the sign,
// because an absent balance must give Unknown and not No.
QuotaSnapshot balance_of(MoneyAmount balance, MoneyAmount grant = {})
{
    QuotaSnapshot snapshot;
    snapshot.balance = balance;
    snapshot.grant = grant;
    snapshot.spendable = !balance.present() ? Spendable::Unknown : balance.amount > 0 ? Spendable::Yes : Spendable::No;
    return snapshot;
}

// The currency comes from the caller, not from the answer. A missing code is accepted, while 1,
// "0" and 0.0 are refused, and a code that follows the data counts as well.
TEST(MoonshotBalanceDecode, TheBalanceAndItsGrantOnlyUnderCodeZero)
{
    struct Case {
        std::string text;
        Currency currency;
        QuotaSnapshot snapshot;
    };
    // A voucher of 0 or -2 leaves the grant absent, while 0.000001 gives a grant of 1. A repeated
    // data object replaces the earlier one, so 2 then 3 reads as 3'000'000.
    const Case cases[] = {
        {R"({"code":0,"data":{"available_balance":12.5,"voucher_balance":0}})", Currency::Cny, balance_of(cny(12'500'000))},
        {R"({"code":0,"data":{"available_balance":12.5,"voucher_balance":0}})", Currency::Usd, balance_of(usd(12'500'000))},
        {R"({"code":0,"data":{"available_balance":-3,"voucher_balance":0.000001}})", Currency::Usd,
         balance_of(usd(-3'000'000), usd(1))},
        {R"({"code":0,"data":{"available_balance":1,"voucher_balance":-2}})", Currency::Usd, balance_of(usd(1'000'000))},
        {R"({"data":{"voucher_balance":"4"},"code":0})", Currency::Usd, [] {
             // A quoted "4" reads as an amount, and without an available balance the standing
             // keeps its default.
             QuotaSnapshot s;
             s.grant = usd(4'000'000);
             return s;
         }()},
        {R"({"code":1,"data":{"available_balance":12.5}})", Currency::Usd, {}},
        {R"({"code":"0","data":{"available_balance":12.5}})", Currency::Usd, {}},
        {R"({"code":0.0,"data":{"available_balance":12.5}})", Currency::Usd, {}},
        {R"({"data":{"available_balance":5},"code":2})", Currency::Usd, {}}, // a later code still refuses
        {R"({"code":0})", Currency::Usd, {}},
        {R"({"data":{"available_balance":2},"data":{"available_balance":3}})", Currency::Usd, balance_of(usd(3'000'000))},
        {R"({"data":{"available_balance":2}, "x": )", Currency::Usd, balance_of(usd(2'000'000))}, // cut off after data
        {R"(  [{"code":0}])", Currency::Usd, {}},
        {"", Currency::Usd, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moonshot_balance_decode(c.text, c.currency), c.snapshot) << c.text;
}

TEST(SilkcomputeBalanceDecode, BalanceAndAllowanceInTheAnswersCurrency)
{
    // Leaves the standing untouched, unlike balance_of, so even a positive balance is expected to
    // come back without a verdict on spending.
    const auto with = [](MoneyAmount balance, MoneyAmount allowance, uint64_t state, uint64_t reset) {
        QuotaSnapshot s;
        s.balance = balance;
        s.allowance = allowance;
        s.allowance_state = state;
        s.allowance_reset_at = reset;
        return s;
    };
    struct Case {
        std::string text;
        QuotaSnapshot snapshot;
    };
    // A missing currency means US dollars and letter case is ignored, but an unsupported word such
    // as EUR empties the whole snapshot. An unreadable reset time lowers the allowance from
    // ALLOWANCE_RENEWS to ALLOWANCE_KNOWN with reset 0, and a null remainder gives ALLOWANCE_NONE.
    const Case cases[] = {
        {R"({"balance":"2.5"})", with(usd(2'500'000), {}, ALLOWANCE_NONE, 0)},
        {R"({"currency":"CnY","balance":1,"plan":{"remaining":"0.75","resets_at":"2026-01-01T00:00:00Z"}})",
         with(cny(1'000'000), cny(750'000), ALLOWANCE_RENEWS, 1767225600)},
        {R"({"balance":1,"plan":{"remaining":3,"resets_at":"soon"}})", with(usd(1'000'000), usd(3'000'000), ALLOWANCE_KNOWN, 0)},
        {R"({"balance":1,"plan":{"remaining":null}})", with(usd(1'000'000), {}, ALLOWANCE_NONE, 0)},
        {R"({"currency":"EUR","balance":1,"plan":{"remaining":3}})", {}},
        {R"({"currency":"usd ","balance":1})", {}}, // a blank inside the quotes makes no currency word
        {R"({"currency": "usd" ,"balance":1})", with(usd(1'000'000), {}, ALLOWANCE_NONE, 0)},
        {R"({"currency":"usdt","balance":1})", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(silkcompute_balance_decode(c.text), c.snapshot) << c.text;
}

TEST(UltramarineBalanceDecode, BillionthsCutTowardZero)
{
    struct Case {
        std::string text;
        MoneyAmount balance;
    };
    // Dividing by 1000 drops the remainder: 1234567 gives 1234, and -1999 gives -1 where flooring
    // would give -2. The quoted "999" becomes a present zero, which differs from the absent
    // balance expected for null.
    const Case cases[] = {
        {R"({"available_nanodollars": 1234567})", usd(1234)},
        {R"({"available_nanodollars": -1999})", usd(-1)},
        {R"({"available_nanodollars": "999"})", usd(0)},
        {R"({"available_nanodollars": null})", {}},
        {R"({"other": 5})", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ultramarine_balance_decode(c.text).balance, c.balance) << c.text;
}

TEST(AbliterationBalanceDecode, SpentAndTheCreditsLeftRoundedDown)
{
    struct Case {
        std::string text;
        MoneyAmount balance;
        MoneyAmount spent;
    };
    // The subtraction comes before the rounding: 10 - 10.0000005 is -0.0000005 and floors to -1,
    // whereas subtracting the already cut amounts would give 0. Spent is cut separately to
    // 10'000'000. In the row of large numbers the difference, 18'446'744'072 dollars, fits int64
    // in millionths but not in billionths; the balance is expected absent while spent survives.
    const Case cases[] = {
        {R"({"data":{"total_credits":"10","total_usage":"10.0000005"}})", usd(-1), usd(10'000'000)},
        {R"({"data":{"total_credits":25,"total_usage":5.25}})", usd(19'750'000), usd(5'250'000)},
        {R"({"data":{"total_credits":"1.0000009","total_usage":0}})", usd(1'000'000), usd(0)},
        {R"({"data":{"total_usage":3}})", {}, usd(3'000'000)},
        {R"({"data":{"total_credits":9223372036,"total_usage":-9223372036}})", {}, usd(-9'223'372'036'000'000)},
        {R"({"total_credits":1,"total_usage":1})", {}, {}},
    };
    for (const Case& c : cases) {
        const QuotaSnapshot snapshot = abliteration_balance_decode(c.text);
        EXPECT_EQ(snapshot.balance, c.balance) << c.text;
        EXPECT_EQ(snapshot.spent_month, c.spent) << c.text;
    }
}

// Describes a window known by its share alone, so the count flag and both counts are zero. The
// separate reset flag tells a missing reset from a reset time of 0.
UsageWindowEntry share_window(std::string label, uint32_t permille, std::optional<uint64_t> reset = std::nullopt)
{
    return UsageWindowEntry{0, 0, 0, reset ? 1u : 0u, reset.value_or(0), std::move(label), permille};
}

QuotaSnapshot subscription(std::optional<std::string> plan, Spendable spendable,
                           std::vector<UsageWindowEntry> windows = {})
{
    QuotaSnapshot snapshot;
    snapshot.plan = std::move(plan);
    snapshot.spendable = spendable;
    snapshot.windows = std::move(windows);
    return snapshot;
}

TEST(MuseUsageDecode, ThePlanItsStandingAndItsWindows)
{
    struct Case {
        std::string text;
        QuotaSnapshot snapshot;
    };
    // An active plan without a usable name is called "Muse Code"; an explicit false drops even a
    // given name, but a missing flag keeps it with No. Percentages become permille, rounded and
    // held to 0..1000: 37.46 gives 375, 0.05 gives 1, 120 gives 1000 and -4 gives 0. The 5h window
    // precedes the 7d one even when the answer lists weekly first. Unlike the Moonshot rows, a
    // cut-off text loses what was read before the cut.
    const Case cases[] = {
        {R"({"is_subs_active": true})", subscription("Muse Code", Spendable::Yes)},
        {R"({"is_subs_active": true, "subs_tier_name": "  Pro\u0020Plus "})", subscription("Pro Plus", Spendable::Yes)},
        {R"({"is_subs_active": true, "subs_tier_name": "   "})", subscription("Muse Code", Spendable::Yes)},
        {R"({"is_subs_active": false, "subs_tier_name": "Pro"})", subscription(std::nullopt, Spendable::No)},
        {R"({"subs_tier_name": "Pro"})", subscription("Pro", Spendable::No)},
        {R"({"subs_tier_name": null, "key": "k", "user_id": 7})", subscription(std::nullopt, Spendable::No)},
        {R"({"is_subs_active": true, "subs_usage": {"window": {"percent": 37.46, "resets_at": 1700000000}}})",
         subscription("Muse Code", Spendable::Yes, {share_window("5h", 375, 1700000000)})},
        {R"({"is_subs_active": true, "subscription": {"subs_usage": {"weekly": {"pct_used": 120},
            "window": {"utilization": -4}}}})",
         subscription("Muse Code", Spendable::Yes, {share_window("5h", 0), share_window("7d", 1000)})},
        {R"({"is_subs_active": true, "subscription_usage": {"type": "subscription_usage",
            "weekly": {"percent": 0.05, "reset_at": "2023-11-14T22:13:20Z"}}})",
         subscription("Muse Code", Spendable::Yes, {share_window("7d", 1, 1700000000)})},
        // Answers that read as nothing: no member it knows, a foreign usage object, a wrong type, a
        // malformed text.
        {R"({"key": "k", "user_id": 7, "has_accepted_tos": true})", {}},
        {R"({"is_subs_active": true, "subs_usage": {"type": "error", "window": {"percent": 5}}})", {}},
        {R"({"is_subs_active": "yes"})", {}},
        {R"({"subs_tier_name": 5, "is_subs_active": true})", {}},
        {R"({"is_subs_active": true, "subs_usage": {"window": )", {}},
        {"[]", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(muse_usage_decode(c.text), c.snapshot) << c.text;
}

} // namespace
} // namespace quarnel::ai
