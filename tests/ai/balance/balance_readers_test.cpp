// The balance readers against tables of provider documents; amounts and used shares checked
// against Python's json and decimal.
#include "ai/balance/balance_readers.h"

#include "ai/amounts.h"
#include "ai/balance/antigravity_quota.h"
#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

// Balance, spent this month and ceiling, in US dollars.
struct Amounts {
    // Cases fill these by position, so {12'500'000} sets the balance alone. An empty optional
    // stands for an amount the document did not give, which the readers must keep apart from 0.
    std::optional<int64_t> remaining;
    std::optional<int64_t> spent;
    std::optional<int64_t> limit;
};

// Maps an empty optional to a default MoneyAmount, which equals what a reader leaves when it finds
// no usable number.
MoneyAmount usd(std::optional<int64_t> amount) { return amount ? MoneyAmount{*amount, Currency::Usd} : MoneyAmount{}; }

// The standing defaults to Unknown because the OpenRouter rows expect no verdict even with a
// positive balance; the Orcarouter rows pass one explicitly.
QuotaSnapshot report_of(Amounts amounts, Spendable spendable = Spendable::Unknown,
                        std::vector<UsageWindowEntry> windows = {})
{
    QuotaSnapshot report;
    report.balance = usd(amounts.remaining);
    report.spent_month = usd(amounts.spent);
    report.ceiling = usd(amounts.limit);
    report.spendable = spendable;
    report.windows = std::move(windows);
    return report;
}

// The leading 1 marks the counts as known and the two zeros after the limit mean no reset. The
// share is passed in and not computed here, so a mistake in the reader's division cannot be
// repeated in the expectation.
UsageWindowEntry free_row(int64_t used, int64_t limit, uint32_t permille)
{
    return UsageWindowEntry{1, used, limit, 0, 0, "free models", permille};
}

TEST(OpenrouterKeyRead, ReadsAmountsAndTheFreeRequestsWindow)
{
    struct Case {
        std::string_view text;
        QuotaSnapshot report;
    };
    // Amounts must be JSON numbers directly under a top-level data object, so "10" and true read
    // as absent. Among repeated amounts the last wins, even when it is null, while inside the free
    // requests object the first used and limit decide: 5 then "x" keeps 5, and null then 5 yields
    // no row. Shares are floored and capped: 1 of 3 gives 333 and 80 of 50 gives 1000, with the
    // count left at 80. The int64-sized row would overflow if used were multiplied by 1000 in 64
    // bits. Members read before a cut or a bad value are kept.
    const Case cases[] = {
        {R"({"data":{"limit":10,"usage":2.5,"limit_remaining":7.5}})",
         report_of({7'500'000, 2'500'000, 10'000'000})},
        {R"({"data":{"limit":null,"usage":0.000001,"limit_remaining":null,"label":"k"}})",
         report_of({std::nullopt, 1, std::nullopt})},
        {R"( {"other":{"limit":3},"data":{"usage":-1.25e-1}} )", report_of({std::nullopt, -125'000, std::nullopt})},
        {R"({"data":{"limit":"10","usage":true,"limit_remaining":{"a":1}}})", report_of({})},
        {R"({"data":{"limit":5,"limit":7}})", report_of({std::nullopt, std::nullopt, 7'000'000})},
        {R"({"data":{"limit":5,"limit":null}})", report_of({})},
        {R"({"data":{"usage":0.0000009}})", report_of({std::nullopt, 0, std::nullopt})},
        {R"({"data":[{"limit":5}]})", report_of({})},
        {R"([{"data":{"limit":5}}])", report_of({})},
        {R"({"data":{"limit":5,"usage":2,)", report_of({std::nullopt, 2'000'000, 5'000'000})},
        {R"({"data":{"limit":5,"usage":nope,"limit_remaining":1}})", report_of({std::nullopt, std::nullopt, 5'000'000})},
        {R"({"data":{"free_model_daily_requests":{"limit":50,"used":10}}})", report_of({}, Spendable::Unknown, {free_row(10, 50, 200)})},
        {R"({"data":{"free_model_daily_requests":{"used":80,"limit":50}}})", report_of({}, Spendable::Unknown, {free_row(80, 50, 1000)})},
        {R"({"data":{"free_model_daily_requests":{"limit":3,"used":1}}})", report_of({}, Spendable::Unknown, {free_row(1, 3, 333)})},
        {R"({"data":{"free_model_daily_requests":{"limit":0,"used":0}}})", report_of({})},
        {R"({"data":{"free_model_daily_requests":{"limit":50,"used":-1}}})", report_of({})},
        {R"({"data":{"free_model_daily_requests":{"limit":50}}})", report_of({})},
        {R"({"data":{"free_model_daily_requests":{"limit":50,"used":1.5},"usage":1}})",
         report_of({std::nullopt, 1'000'000, std::nullopt})},
        {R"({"data":{"free_model_daily_requests":{"used":null,"limit":50,"used":5}}})", report_of({})},
        {R"({"data":{"free_model_daily_requests":{"limit":50,"used":5,"used":"x","limit":1}}})",
         report_of({}, Spendable::Unknown, {free_row(5, 50, 100)})},
        {R"({"data":{"free_model_daily_requests":[50,10],"limit":1}})", report_of({std::nullopt, std::nullopt, 1'000'000})},
        {R"({"data":{"free_model_daily_requests":{"limit":9223372036854775807,"used":9223372036854775806}}})",
         report_of({}, Spendable::Unknown, {free_row(9223372036854775806LL, 9223372036854775807LL, 999)})},
        {"", report_of({})},
        {"not json", report_of({})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openrouter_key_read(c.text), c.report) << c.text;
}

TEST(OrcarouterBalanceRead, TakesTheSpendableAmountOnlyOnSuccess)
{
    struct Case {
        std::string_view text;
        QuotaSnapshot report;
    };
    // Success has to be the boolean true; "true" and 1 do not count, the last of repeated flags
    // decides, and the flag may follow the data. The standing is judged on the cut amount, so
    // 0.0000001 becomes 0 and gives No. A quoted "0.00" is no amount, which leaves the standing
    // Unknown.
    const Case cases[] = {
        {R"({"success":true,"data":{"spendable_usd":12.5}})", report_of({12'500'000}, Spendable::Yes)},
        {R"({"success":true,"data":{"spendable_usd":0}})", report_of({0}, Spendable::No)},
        {R"({"success":true,"data":{"spendable_usd":-3.2}})", report_of({-3'200'000}, Spendable::No)},
        {R"({"success":true,"data":{"spendable_usd":"0.00"}})", report_of({})},
        {R"({"success":true,"data":{"balance":4}})", report_of({})},
        {R"({"data":{"spendable_usd":4},"success":true})", report_of({4'000'000}, Spendable::Yes)},
        {R"({"success":false,"data":{"spendable_usd":4}})", report_of({})},
        {R"({"success":"true","data":{"spendable_usd":4}})", report_of({})},
        {R"({"success":1,"data":{"spendable_usd":4}})", report_of({})},
        {R"({"success":true,"success":false,"data":{"spendable_usd":4}})", report_of({})},
        {R"({"success":true,"data":"4"})", report_of({})},
        {R"({"success":true,"data":{"spendable_usd":0.0000001}})", report_of({0}, Spendable::No)},
        {"[true]", report_of({})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orcarouter_balance_read(c.text), c.report) << c.text;
}

TEST(BalanceReaders, AmountsAgreeWithPythonsDecimalCutToMillionths)
{
    // Covers exponents in both letter cases, negatives and digits beyond the sixth place:
    // -0.0000019 must give -1 and 5e-7 must give 0.
    const std::string values[] = {"0",       "10",          "2.5",          "7.123456789", "-0.0000019", "1e-6",
                                  "3.5E2",   "123456.654321", "0.1",        "99999999.999999", "-42.42",  "5e-7",
                                  "1.000001", "0.000000999"};
    // One value per line in and one printed line out lets index i pair each input with its answer.
    std::string input;
    for (const std::string& v : values)
        input += v + "\n";
    // Both number hooks yield Decimal, so no binary rounding enters the reference: 7.123456789
    // shifts to 7123456.789 and is cut to 7123456. A precision of 100 digits keeps the shift exact
    // for these values.
    const std::vector<std::string> lines = test::python_lines(
        "import sys, json, decimal\n"
        "decimal.getcontext().prec = 100\n"
        "for line in sys.stdin:\n"
        "    v = json.loads(line, parse_float=decimal.Decimal, parse_int=decimal.Decimal)\n"
        "    print(int(v.scaleb(6).to_integral_value(rounding=decimal.ROUND_DOWN)))\n",
        input);
    // Stops before the loop, which would otherwise pair values with the wrong answers if Python
    // failed or printed a different number of lines.
    ASSERT_EQ(lines.size(), std::size(values));
    for (size_t i = 0; i < lines.size(); ++i) {
        // Pastes the number's original spelling into the document, so forms such as 3.5E2 reach
        // the reader unchanged. The same literal feeds two members, and further down the
        // Orcarouter reader, to hold them to one conversion rule.
        const std::string doc = R"({"data":{"usage":)" + values[i] + R"(,"limit_remaining":)" + values[i] + "}}";
        const QuotaSnapshot report = openrouter_key_read(doc);
        EXPECT_EQ(report.spent_month, usd(std::stoll(lines[i]))) << values[i];
        EXPECT_EQ(report.balance, usd(std::stoll(lines[i]))) << values[i];
        const QuotaSnapshot orca = orcarouter_balance_read(R"({"success":true,"data":{"spendable_usd":)" + values[i] + "}}");
        EXPECT_EQ(orca.balance, usd(std::stoll(lines[i]))) << values[i];
    }
}

TEST(BalanceReaders, UsedSharesAgreeWithPythonsRoundingHalfAwayFromZero)
{
    // The provider reports what remains, so 0.25 left means 750 permille used. -0.5 would give
    // 1500 and is held to 1000, and 1.0000001 falls below zero and is held to 0. Values such as
    // 0.0005 and 0.9995 land on or beside a half, where the double arithmetic settles the
    // rounding; exact decimals could therefore disagree.
    const std::string fractions[] = {"0",      "1",      "0.25",    "0.3333333", "0.6666667", "0.0005", "0.9995",
                                     "0.1235", "0.4445", "2.5e-1",  "-0.5",      "1.0000001", "0.999",  "1e-4",
                                     "0.5",    "0.12345678901234567"};
    std::string input;
    for (const std::string& f : fractions)
        input += f + "\n";
    // The same double arithmetic as the reader, then the exact double rounded with ties away
    // from zero and held to 0..1000.
    const std::vector<std::string> lines = test::python_lines(
        "import sys, json, decimal\n"
        "for line in sys.stdin:\n"
        "    f = json.loads(line)\n"
        "    x = (1.0 - float(f)) * 1000.0\n"
        "    r = int(decimal.Decimal(x).to_integral_value(rounding=decimal.ROUND_HALF_UP))\n"
        "    print(min(max(r, 0), 1000))\n",
        input);
    ASSERT_EQ(lines.size(), std::size(fractions));
    for (size_t i = 0; i < lines.size(); ++i) {
        const QuotaSnapshot report = quota_decode_antigravity(R"({"buckets":[{"bucketId":"m","remainingFraction":)" +
                                                              fractions[i] + "}]})");
        // Checked first because indexing an empty vector below would be undefined behaviour.
        ASSERT_EQ(report.windows.size(), 1u) << fractions[i];
        EXPECT_EQ(report.windows[0].used_permille, std::stoul(lines[i])) << fractions[i];
    }
}

// The function starts on the member's value and must consume exactly that value, whatever its
// type, so its caller can go on with the next member. True means the value could be passed over,
// not that a row was added.
TEST(FreeRequestsWindowRead, LeavesTheReaderAfterTheValue)
{
    struct Case {
        std::string_view text;
        size_t rows;
    };
    // The text after each value stands in for the rest of an enclosing object. A string, a
    // fractional count and an unknown nested member must each be consumed whole even though the
    // first two prevent a row.
    const Case cases[] = {
        {R"({"limit":4,"used":1} ,)", 1},
        {R"("text" ,)", 0},
        {R"({"limit":4,"used":0.5,"extra":{"deep":[1,2]}} ,)", 0},
    };
    for (const Case& c : cases) {
        json::JsonReader reader(c.text);
        QuotaSnapshot report;
        ASSERT_TRUE(free_requests_window_read(reader, report)) << c.text;
        EXPECT_EQ(report.windows.size(), c.rows) << c.text;
        // Seeing the comma shows that nothing of the value is left and nothing beyond it was
        // taken.
        EXPECT_EQ(reader.peek(), ',') << c.text;
    }
    // The text ends where a count is due, so the value cannot be finished and the result is false;
    // the untouched report is not examined.
    json::JsonReader broken(R"({"limit":4,"used":)");
    QuotaSnapshot report;
    EXPECT_FALSE(free_requests_window_read(broken, report));
}

} // namespace
} // namespace quarnel::ai
