// The one-shot compaction's listener (usage sums and signature events, read back with Python's
// json) and the tee that keeps a text copy of an account command's output (Python's own lossy
// UTF-8 decoding as the reference).
#include "session/oneshot/compact_listener.h"
#include "agent/turn_event.h"
#include "cli/tee_writer.h"

#include "tests/support/hex.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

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

agent::TurnEvent summary_event(const agent::TurnReport& report)
{
    return {agent::TurnEventKind::SummaryReport, agent::SummaryReportPayload{&report}};
}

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

TEST(CompactListener, TheAddendTakesTheReportsTokensAndCostOverItsRequestUsage)
{
    struct Case {
        std::string name;
        agent::TurnReport report;
        ai::Usage addend;
    };
    std::vector<Case> cases;
    {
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
        Case c{"request usage without a report cost", {}, full_request_usage()};
        c.report.input = 10;
        c.report.output = 5;
        c.report.request = full_request_usage();
        c.addend.input = 10;
        c.addend.output = 5;
        cases.push_back(c);
    }
    {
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

TEST(CompactListener, SumsEachSummaryReportIntoTheTotalsByTheUsageRules)
{
    auto with_cost = [](std::optional<uint64_t> cost, uint64_t searches) {
        ai::Usage usage;
        usage.cost = cost;
        usage.web_search_requests = searches;
        return usage;
    };
    struct Case {
        std::string name;
        ai::Usage before;
        agent::TurnReport report;
        std::optional<uint64_t> cost;
        bool partial;
    };
    agent::TurnReport costs_five;
    costs_five.cost = 5;
    agent::TurnReport no_cost;
    agent::TurnReport unpriced_search;
    unpriced_search.request = with_cost(std::nullopt, 1);
    agent::TurnReport priced_search = unpriced_search;
    priced_search.cost = 3;
    const std::vector<Case> cases = {
        {"cost into totals without one", {}, costs_five, 5, false},
        {"no cost keeps the totals' cost", with_cost(5, 0), no_cost, 5, false},
        {"neither has a cost", {}, no_cost, std::nullopt, false},
        {"unpriced searches of the request", {}, unpriced_search, std::nullopt, true},
        {"searches priced by the report", {}, priced_search, 3, false},
        {"totals already held unpriced searches", with_cost(std::nullopt, 2), costs_five, 5, true},
    };
    const session::Invocation invocation;
    for (const Case& c : cases) {
        SideOutputSink sink;
        session::OneshotPrinter printer = session::oneshot_printer_make(sink, false, false);
        ai::Usage totals = c.before;
        agent::TurnListenerFn listener = session::oneshot_compact_listener(totals, invocation, printer);
        listener.on_event(summary_event(c.report));
        EXPECT_EQ(totals.cost, c.cost) << c.name;
        EXPECT_EQ(totals.cost_partial, c.partial) << c.name;
        EXPECT_EQ(sink.text, "") << c.name;
    }

    ai::Usage totals;
    totals.input = UINT64_MAX;
    totals.cache_read = UINT64_MAX - 1;
    agent::TurnReport report;
    report.input = 5;
    report.request = full_request_usage();
    SideOutputSink sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, false, false);
    agent::TurnListenerFn listener = session::oneshot_compact_listener(totals, invocation, printer);
    listener.on_event(summary_event(report));
    EXPECT_EQ(totals.input, UINT64_MAX);
    EXPECT_EQ(totals.cache_read, UINT64_MAX);
    EXPECT_EQ(totals.cache_write_1h, 7u);
    EXPECT_EQ(totals.billed, 11u);
    EXPECT_TRUE(totals.reasoning_reported);
}

TEST(CompactListener, OtherEventsChangeAndWriteNothing)
{
    agent::TurnReport report;
    report.input = 1;
    const std::vector<agent::TurnEvent> others = {
        agent::TurnEvent::status("compacting"),
        agent::TurnEvent::step_end(full_request_usage(), 0),
        agent::TurnEvent{agent::TurnEventKind::CompactAttempt, agent::CompactAttemptPayload{true}},
        // Kind 32 is recognised by its kind, not by a payload some other kind happens to carry.
        agent::TurnEvent{agent::TurnEventKind::History, agent::SummaryReportPayload{&report}},
    };
    session::Invocation invocation;
    invocation.json = true;
    SideOutputSink sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, true, false);
    ai::Usage totals;
    agent::TurnListenerFn listener = session::oneshot_compact_listener(totals, invocation, printer);
    for (const agent::TurnEvent& event : others)
        listener.on_event(event);
    EXPECT_EQ(totals, ai::Usage{});
    EXPECT_EQ(sink.text, "");
}

TEST(CompactListener, WritesOneSignatureLinePerReportOnlyUnderJson)
{
    agent::TurnReport first;
    first.input = 120;
    first.output = 30;
    first.cost = 4000;
    first.models.push_back({"claude-sonnet", false, false, std::nullopt});
    agent::TurnReport second = first;
    second.input = 7;

    for (bool json : {false, true}) {
        session::Invocation invocation;
        invocation.json = json;
        SideOutputSink sink;
        session::OneshotPrinter printer = session::oneshot_printer_make(sink, json, false);
        ai::Usage totals;
        agent::TurnListenerFn listener = session::oneshot_compact_listener(totals, invocation, printer);
        for (const agent::TurnReport* report : {&first, &second, &first})
            listener.on_event(summary_event(*report));
        EXPECT_EQ(totals.input, 247u);
        EXPECT_EQ(totals.cost, 12000u);
        if (!json) {
            EXPECT_EQ(sink.text, "");
            continue;
        }
        const quarnel::test::ProgramOutput python = quarnel::test::run_python(R"(
import json, sys
for line in sys.stdin.read().split("\n")[:-1]:
    event = json.loads(line)
    print(event["type"], event["input"], event["output"], event["cost"], event["by"][0]["model"])
)",
                                                            sink.text);
        ASSERT_EQ(python.exit_code, 0) << python.err << sink.text;
        EXPECT_EQ(quarnel::test::output_lines(python.out),
                  (std::vector<std::string>{"signature 120 30 4000 claude-sonnet", "signature 7 30 4000 claude-sonnet",
                                            "signature 120 30 4000 claude-sonnet"}));
        EXPECT_GE(sink.flushes, 3);
    }
}

TEST(TeeWriter, CapturesEachWriteDecodedOnItsOwnAsPythonDecodesIt)
{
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
        input += quarnel::test::to_hex(w);
        input += '\n';
    }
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
    EXPECT_EQ(inner.text, all);
    EXPECT_EQ(inner.writes, writes);
}

TEST(TeeWriter, ACharacterSplitBetweenWritesIsCapturedAsReplacementsButPassesWhole)
{
    SideOutputSink inner;
    TeeWriter tee(inner);
    tee.write_all("\xe2\x82");
    tee.write_all("\xac");
    EXPECT_EQ(tee.captured(), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(inner.text, "\xe2\x82\xac");

    tee.write_all("");
    EXPECT_EQ(tee.captured(), "\xef\xbf\xbd\xef\xbf\xbd");
    ASSERT_EQ(inner.writes.size(), 3u);
    EXPECT_EQ(inner.writes[2], "");

    tee_writer_write(tee, "ok");
    tee.flush();
    EXPECT_EQ(tee.captured(), "\xef\xbf\xbd\xef\xbf\xbdok");
    EXPECT_EQ(inner.flushes, 1);
}

} // namespace
} // namespace quarnel::cli
