/*
 * Checks the startup trace first in-process, by filling a StartupTrace with marks and rendering
 * it, then through the built program, whose stderr carries the line. In both cases the line goes
 * through jq, which proves that it parses as JSON and lays it out one value per line, and
 * numbers_in then keeps the times and drops the names. Phase times arrive in the order of the
 * marks with the total last, so comparing neighbours checks the order in time.
 */
#include "cli/trace.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarnel;
using namespace quarnel::cli;

namespace {

// The trace line read back by jq: names, then each phase's time, then the total, one per line.
std::string through_jq(const std::string& line)
{
    quarnel::test::ProgramRun run;
    // The parentheses keep .total_ns outside the walk over the phases; without them jq would look
    // for it in each phase. With -r the names come out without quotes.
    run.args = {"-r", ".startup_trace | (.phases[] | .name, .at_ns), .total_ns"};
    run.stdin_text = line;
    auto jq = quarnel::test::run_program("/usr/bin/jq", run);
    EXPECT_EQ(jq.exit_code, 0) << jq.err;
    return jq.out;
}

std::vector<unsigned long long> numbers_in(const std::string& jq_out)
{
    std::vector<unsigned long long> numbers;
    size_t pos = 0;
    while (pos < jq_out.size()) {
        size_t end = jq_out.find('\n', pos);
        std::string line = jq_out.substr(pos, end - pos);
        // A name such as "args" fails the digit test: "args\n12\naction\n30\n45\n" gives 12, 30,
        // 45.
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            numbers.push_back(std::stoull(line));
        // jq ends each value with a newline, so after the last one pos equals the size and the
        // loop ends.
        pos = end + 1;
    }
    return numbers;
}

} // namespace

TEST(StartupTrace, LineIsJsonWithPhasesInOrderAndATotalNotBelowThem)
{
    StartupTrace trace;
    startup_trace_mark(trace, "args");
    startup_trace_mark(trace, "action");
    const std::string line = startup_trace_line(trace);
    EXPECT_TRUE(line.starts_with(R"({"startup_trace":{"phases":[{"name":"args","at_ns":)")) << line;
    EXPECT_TRUE(line.ends_with("}}\n")) << line;
    EXPECT_NE(line.find(R"(},{"name":"action","at_ns":)"), std::string::npos) << line;

    const std::string read = through_jq(line);
    EXPECT_TRUE(read.starts_with("args\n")) << read;
    auto numbers = numbers_in(read);
    // An ASSERT, because the lines below index into the vector.
    ASSERT_EQ(numbers.size(), 3u) << read;
    EXPECT_LE(numbers[0], numbers[1]);
    EXPECT_LE(numbers[1], numbers[2]);
}

TEST(StartupTrace, SeventeenthMarkIsDropped)
{
    StartupTrace trace;
    // Marks 0 to 15 are "args" and mark 16 is "action", so the name alone shows which one was
    // dropped.
    for (int i = 0; i < 17; ++i)
        startup_trace_mark(trace, i < 16 ? "args" : "action");
    EXPECT_EQ(trace.count, 16u);
    const std::string line = startup_trace_line(trace);
    EXPECT_EQ(line.find("action"), std::string::npos);
    EXPECT_EQ(numbers_in(through_jq(line)).size(), 17u); // sixteen phases and the total
}

TEST(StartupTrace, EmptyTraceStillGivesTheTotal)
{
    StartupTrace trace;
    const std::string line = startup_trace_line(trace);
    EXPECT_TRUE(line.starts_with(R"({"startup_trace":{"phases":[],"total_ns":)")) << line;
    EXPECT_EQ(numbers_in(through_jq(line)).size(), 1u);
}

TEST(StartupTrace, ProgramWritesOneTraceLineOnlyWhenAskedAndNeverAfterAParseError)
{
    quarnel::test::ProgramRun traced;
    traced.args = {"--startup-trace", "--version"};
    auto run = quarnel::test::run_quarnel(traced);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(run.err.ends_with("}}\n")) << run.err;
    // The first newline is also the last character, so stderr holds exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    const std::string read = through_jq(run.err);
    EXPECT_TRUE(read.starts_with("args\n")) << read;
    EXPECT_NE(read.find("\naction\n"), std::string::npos) << read;
    auto numbers = numbers_in(read);
    ASSERT_EQ(numbers.size(), 3u) << read;
    EXPECT_LE(numbers[0], numbers[1]);
    EXPECT_LE(numbers[1], numbers[2]);

    quarnel::test::ProgramRun plain;
    plain.args = {"--version", "--help"};
    auto quiet = quarnel::test::run_quarnel(plain);
    EXPECT_EQ(quiet.err.find("startup_trace"), std::string::npos) << quiet.err;

    quarnel::test::ProgramRun bad;
    // The trace is asked for before the bad flag, so its absence below is due to the parse error
    // and not to the order of the words.
    bad.args = {"--startup-trace", "--no-such-flag"};
    bad.env["QUARNEL_LANG"] = "en";
    auto refused = quarnel::test::run_quarnel(bad);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(refused.err.starts_with("quarnel: ")) << refused.err;
    EXPECT_EQ(refused.err.find("startup_trace"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
}
