// What one compaction summary adds to the one-shot run's usage, and the tee that keeps a text copy of an account command's output (Python's own lossy
// UTF-8 decoding as the reference).
#include "session/oneshot/compact_listener.h"
#include "agent/turn_event.h"
#include "cli/tee_writer.h"

#include "tests/support/hex.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

// Keeps the bytes both joined and write by write, and counts flushes, so a test can tell whether
// the tee merged, split or dropped a write on its way to the inner sink.
class SideOutputSink final : public session::OutputSink {
public:
    void write_all(std::string_view bytes) override
    {
        text.append(bytes);
        writes.emplace_back(bytes);
    }
    void flush() override { ++flushes; }

    std::string text;
    std::vector<std::string> writes;
    int flushes = 0;
};

// The numbers are non-zero and differ from one another, so a field that is lost or copied into the
// wrong place shows up in the comparison. cost_partial keeps its default, and a case sets it where
// it matters.
ai::Usage full_request_usage()
{
    ai::Usage usage;
    usage.input = 100;
    usage.output = 50;
    usage.reasoning = 3;
    usage.cache_read = 4;
    usage.cache_write = 5;
    usage.cache_write_5m = 6;
    usage.cache_write_1h = 7;
    usage.web_search_requests = 2;
    usage.cost = 9;
    usage.billed = 11;
    usage.reasoning_reported = true;
    return usage;
}

TEST(CompactReportAddend, TheAddendTakesTheReportsTokensAndCostOverItsRequestUsage)
{
    // `addend` is the expected result. Cases with a request start it from the full request usage
    // and then overwrite the fields the report decides.
    struct Case {
        std::string name;
        agent::TurnReport report;
        ai::Usage addend;
    };
    std::vector<Case> cases;
    {
        // Without a request usage the addend holds just the report's tokens, cost and partial
        // mark.
        Case c{"no request usage", {}, {}};
        c.report.input = 10;
        c.report.output = 5;
        c.report.cost = 7;
        c.report.cost_partial = true;
        c.addend.input = 10;
        c.addend.output = 5;
        c.addend.cost = 7;
        c.addend.cost_partial = true;
        cases.push_back(c);
    }
    {
        // The report's 10 and 5 replace the request's 100 and 50. It has no cost of its own, so
        // the request's 9 stays, as do the cache, reasoning and billed fields.
        Case c{"request usage without a report cost", {}, full_request_usage()};
        c.report.input = 10;
        c.report.output = 5;
        c.report.request = full_request_usage();
        c.addend.input = 10;
        c.addend.output = 5;
        cases.push_back(c);
    }
    {
        // The report's token counts win even when left at zero, so 100 and 50 become 0 and 0. Its
        // cost of 5 replaces 9, and the request's partial mark is kept although the report does
        // not set one.
        Case c{"report cost over request cost; request partial", {}, full_request_usage()};
        c.report.cost = 5;
        c.report.request = full_request_usage();
        c.report.request->cost_partial = true;
        c.addend.input = 0;
        c.addend.output = 0;
        c.addend.cost = 5;
        c.addend.cost_partial = true;
        cases.push_back(c);
    }
    for (const Case& c : cases)
        EXPECT_EQ(session::compact_report_addend(c.report), c.addend) << c.name;
}

TEST(TeeWriter, CapturesEachWriteDecodedOnItsOwnAsPythonDecodesIt)
{
    // Valid text is mixed with sequences that are cut short or not allowed in UTF-8. The pair
    // `\xe2\x82` and `\xac` would form one character if joined, which shows that decoding does not
    // carry over between writes. The last entry gives its length because the NUL would otherwise
    // end the string.
    const std::vector<std::string> writes = {
        "signed in as ada@example.com\n",
        "h\xc3\xa9llo \xe2\x82\xac",
        "\xff",
        "a\xc3",
        "\xf0\x9f\x98",
        "\xed\xa0\x80 surrogate",
        "\xc0\xaf overlong",
        "\xf4\x90\x80\x80 beyond",
        "\xe2\x82",
        "\xac",
        std::string("nul\0byte", 8),
    };
    std::string input;
    for (const std::string& w : writes) {
        // One hex line per write carries arbitrary bytes, newlines and NUL included, through stdin
        // and keeps the boundaries between writes.
        input += quarnel::test::to_hex(w);
        input += '\n';
    }
    // Python decodes line by line with replacement, then prints hex without a trailing newline, so
    // its output can be compared directly with to_hex of the capture.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(R"(
import sys
out = "".join(bytes.fromhex(line.strip()).decode("utf-8", errors="replace") for line in sys.stdin)
sys.stdout.write(out.encode("utf-8").hex())
)",
                                                        input);
    ASSERT_EQ(python.exit_code, 0) << python.err;

    SideOutputSink inner;
    TeeWriter tee(inner);
    std::string all;
    for (const std::string& w : writes) {
        tee.write_all(w);
        all += w;
    }
    EXPECT_EQ(quarnel::test::to_hex(tee.captured()), python.out);
    // The inner sink gets the original bytes, with the invalid ones unreplaced and the write
    // boundaries kept.
    EXPECT_EQ(inner.text, all);
    EXPECT_EQ(inner.writes, writes);
}

TEST(TeeWriter, ACharacterSplitBetweenWritesIsCapturedAsReplacementsButPassesWhole)
{
    SideOutputSink inner;
    TeeWriter tee(inner);
    tee.write_all("\xe2\x82");
    tee.write_all("\xac");
    // Each incomplete piece becomes one U+FFFD, encoded as `\xef\xbf\xbd`, while the inner sink
    // still receives the whole character.
    EXPECT_EQ(tee.captured(), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(inner.text, "\xe2\x82\xac");

    // An empty write is passed on as a write of its own but adds nothing to the capture.
    tee.write_all("");
    EXPECT_EQ(tee.captured(), "\xef\xbf\xbd\xef\xbf\xbd");
    ASSERT_EQ(inner.writes.size(), 3u);
    EXPECT_EQ(inner.writes[2], "");

    // The free function goes through the same tee, so its text lands after what was captured
    // before.
    tee_writer_write(tee, "ok");
    tee.flush();
    EXPECT_EQ(tee.captured(), "\xef\xbf\xbd\xef\xbf\xbdok");
    EXPECT_EQ(inner.flushes, 1);
}

} // namespace
} // namespace quarnel::cli
