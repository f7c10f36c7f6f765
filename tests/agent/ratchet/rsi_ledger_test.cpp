// tests/agent/ratchet/rsi_ledger_test.cpp: replaying ledger files, the records written, and the
// loaders over a real runs directory.
#include "agent/ratchet/rsi_ledger.h"

#include "state/fs/session_dir.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

namespace quarnel::agent {
namespace {

// Runs, limits and confirm_on_beat differ from the defaults, so a key the loader missed would show
// up. guard_cmd and max_cents are left out to test their absence, and created_ms of 2000 is the
// starting point for the active time worked out in later tests.
constexpr std::string_view START =
    R"({"kind":"start","id":"20250102-030405","created_ms":2000,"task":"faster","metric_cmd":"./m","direction":"max","runs":2,"confirm_on_beat":false,"min_delta":0.5,"timeout_secs":60,"max_iters":7,"max_secs":600,"plateau":4,"base_snapshot":"b0","baseline_metric":10,"frozen":["a.txt","b/c"]})";

// The words are pasted in without escaping, so they must not contain quotes or backslashes.
// std::to_string writes the double with six decimals, so a best of 12 reads 12.000000 in the line.
std::string step_line(uint32_t iter, std::string_view verdict, std::string_view after, double best, uint64_t cost)
{
    return "{\"kind\":\"step\",\"iter\":" + std::to_string(iter) + ",\"verdict\":\"" + std::string(verdict) +
           "\",\"snapshot_after\":\"" + std::string(after) + "\",\"best_metric\":" + std::to_string(best) +
           ",\"cost_cents\":" + std::to_string(cost) + "}";
}

// Ends each line with a line feed, the last one too; input without a final line feed has to be
// built by hand.
Result<RsiRun> load(std::initializer_list<std::string_view> lines)
{
    std::string bytes;
    for (std::string_view line : lines) {
        bytes += line;
        bytes += '\n';
    }
    return rsi_ledger_load(bytes);
}

TEST(RsiLedgerLoad, StartRecordGivesTheRunWithItsOptions)
{
    Result<RsiRun> run = load({START});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->id, "20250102-030405");
    EXPECT_EQ(run->created_ms, 2000u);
    EXPECT_EQ(run->options.task, "faster");
    EXPECT_EQ(run->options.metric_cmd, "./m");
    EXPECT_EQ(run->options.direction, MetricDirection::Max);
    EXPECT_FALSE(run->options.guard_cmd);
    EXPECT_EQ(run->options.runs, 2u);
    EXPECT_FALSE(run->options.confirm_on_beat);
    EXPECT_EQ(run->options.min_delta, 0.5);
    EXPECT_EQ(run->options.max_iters, 7u);
    EXPECT_EQ(run->options.plateau, 4u);
    EXPECT_FALSE(run->options.max_cents);
    EXPECT_EQ(run->frozen, (std::vector<std::string>{"a.txt", "b/c"}));
    // With no steps yet, the best point is the base itself: base_snapshot b0 and baseline_metric
    // 10.
    EXPECT_EQ(run->best_snapshot, "b0");
    EXPECT_EQ(run->best_metric, 10);
    EXPECT_EQ(run->state, RsiRunState::Running);
}

TEST(RsiLedgerLoad, MissingKeysTakeTheirDefaults)
{
    // The bare start record is enough for a run. Comparing whole options catches a default that
    // the loader and RsiOptions disagree on, and the three values after it pin the numbers
    // themselves.
    Result<RsiRun> run = load({R"({"kind":"start"})"});
    ASSERT_TRUE(run);
    const RsiOptions defaults;
    EXPECT_EQ(run->options, defaults);
    EXPECT_EQ(run->options.max_secs, 1800u);
    EXPECT_EQ(run->options.timeout_secs, 300u);
    EXPECT_TRUE(run->options.confirm_on_beat);
}

// What a line does to the load: the error text, or nothing when the run still loads.
struct LoadCase {
    const char* name;
    // Joined with a line feed after each one; no lines at all stand for an empty ledger.
    std::vector<std::string> lines;
    std::optional<std::string> error;
};

TEST(RsiLedgerLoad, TableOfDamagedAndOddLines)
{
    const std::string start(START);
    // Two kinds of damage are told apart. A line that is no object, or whose kind is unknown or
    // not a string, is passed over, even when another value in it has the wrong type. Once the
    // kind is a known one, a torn or wrongly typed value fails the whole load, and the message
    // names the place, such as iter or metric.
    const std::vector<LoadCase> cases = {
        {"empty file", {}, "corrupt or empty RSI ledger"},
        {"only steps and states", {step_line(1, "keep", "s1", 3, 0), R"({"kind":"state","state":"done"})"},
         "corrupt or empty RSI ledger"},
        {"torn last line inside a key", {start, R"({"kind":"step","ite)"}, "bad step key"},
        {"torn last line inside the iter value", {start, R"({"kind":"step","iter":)"}, "iter"},
        {"iter as a string", {start, R"({"kind":"step","iter":"1"})"}, "iter"},
        {"undo metric null", {start, R"({"kind":"undo","snapshot":"x","metric":null})"}, "metric"},
        {"frozen not an array", {R"({"kind":"start","frozen":"a"})"}, "array"},
        {"frozen cut off", {R"({"kind":"start","frozen":["a")"}, "item"},
        {"frozen item a number", {R"({"kind":"start","frozen":["a",3]})"}, "str"},
        {"kind a number is ignored", {start, R"({"kind":5,"iter":"x"})"}, std::nullopt},
        {"unknown kind is ignored", {start, R"({"kind":"note","iter":"x"})"}, std::nullopt},
        {"not an object is ignored", {start, "[1,2]", "garbage"}, std::nullopt},
        {"unknown keys are skipped", {start, R"({"kind":"step","iter":1,"later":{"a":[1,2]}})"}, std::nullopt},
        {"last line without a line feed still counts", {start}, std::nullopt},
    };
    for (const LoadCase& c : cases) {
        std::string bytes;
        for (const std::string& line : c.lines)
            bytes += line + "\n";
        // This row is recognised by its name, so the text here and in the table must stay the same
        // for the line feed to be taken off.
        if (std::string_view(c.name) == "last line without a line feed still counts" && !bytes.empty())
            bytes.pop_back();
        Result<RsiRun> run = rsi_ledger_load(bytes);
        if (c.error) {
            // Must stop here on a run that loaded, because the next line asks for its error.
            ASSERT_FALSE(run) << c.name;
            EXPECT_EQ(run.error().message(), *c.error) << c.name;
        } else {
            // The streamed part is evaluated only when the check fails, so error() is not called
            // on a loaded run.
            EXPECT_TRUE(run) << c.name << ": " << run.error().message();
        }
    }
}

// Counts and limits below 1 become 1, and a negative created_ms becomes 0. The plateau of -4 thus
// gives 1 rather than wrapping round to a huge unsigned number. A max_cents of 0 also becomes 1;
// only leaving the key out means that no limit is set.
TEST(RsiLedgerLoad, CountsAreRaisedAndTimesClamped)
{
    Result<RsiRun> run =
        load({R"({"kind":"start","runs":0,"plateau":-4,"max_secs":0,"created_ms":-5,"max_cents":0,"timeout_secs":0})"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->options.runs, 1u);
    EXPECT_EQ(run->options.plateau, 1u);
    EXPECT_EQ(run->options.max_secs, 1u);
    EXPECT_EQ(run->options.timeout_secs, 1u);
    EXPECT_EQ(run->options.max_cents, 1u);
    EXPECT_EQ(run->created_ms, 0u);
}

TEST(RsiLedgerLoad, StringsAreDecodedLeniently)
{
    Result<RsiRun> run = load({R"({"kind":"start","task":"a\u00e9\ud800b","metric_cmd":"bad\qescape"})"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->options.task, "a\xC3\xA9\xEF\xBF\xBD" "b");
    // An escape that JSON does not know keeps its backslash instead of failing the load.
    EXPECT_EQ(run->options.metric_cmd, "bad\\qescape");
}

TEST(RsiLedgerLoad, ArraysAcceptLooseCommas)
{
    // Covers a missing comma between a and b and a spare one before the closing bracket; neither
    // adds or loses an item.
    Result<RsiRun> run = load({R"({"kind":"start","frozen":[ "a" "b" , "c", ]})"});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->frozen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RsiLedgerLoad, RecordsBeforeTheStartAreIgnoredAndASecondStartBeginsAgain)
{
    // The step ahead of the first start has no run to belong to. The second start then drops what
    // the first had gathered: its step, its cost of 5 and its best point s1.
    Result<RsiRun> run = load({step_line(1, "keep", "s1", 3, 5), START, step_line(1, "keep", "s1", 12, 5), START});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->steps.empty());
    EXPECT_EQ(run->total_cost_cents, 0u);
    EXPECT_EQ(run->best_snapshot, "b0");
}

TEST(RsiLedgerLoad, KeptStepsMoveTheBestAndCostsAddUp)
{
    // Step 3 says keep but has no snapshot to go back to, so its 99 does not become the best. Step
    // 2 was reverted and moves nothing either, which leaves s1 with 12 as the only kept point.
    Result<RsiRun> run = load({START, step_line(1, "keep", "s1", 12, 3), step_line(2, "revert_no_gain", "s2", 12, 4),
                               step_line(3, "keep", "", 99, 5), step_line(4, "oddword", "s4", 1, 0)});
    ASSERT_TRUE(run);
    ASSERT_EQ(run->steps.size(), 4u);
    EXPECT_EQ(run->best_snapshot, "s1");
    EXPECT_EQ(run->best_metric, 12);
    EXPECT_EQ(run->bests, (std::vector<RsiBest>{{"s1", 1, 12}}));
    // Costs count whatever the verdict: 3 + 4 + 5 + 0 = 12.
    EXPECT_EQ(run->total_cost_cents, 12u);
    // A verdict word the loader does not know is read as SkipNoChanges, and the step stays in the
    // list.
    EXPECT_EQ(run->steps[3].verdict, RsiVerdict::SkipNoChanges);
}

TEST(RsiLedgerLoad, UndoCutsTheKeptPoints)
{
    const std::vector<std::string> kept = {std::string(START), step_line(1, "keep", "s1", 11, 0),
                                           step_line(2, "keep", "s2", 12, 0), step_line(3, "keep", "s3", 13, 0)};
    // Each undo is replayed on a fresh load of the same three kept steps, so the cases do not
    // build on one another.
    auto with = [&](std::string undo) {
        std::string bytes;
        for (const std::string& line : kept)
            bytes += line + "\n";
        return rsi_ledger_load(bytes + undo + "\n");
    };
    Result<RsiRun> second = with(R"({"kind":"undo","snapshot":"s2","metric":12,"label":"iter #2","at_ms":9})");
    ASSERT_TRUE(second);
    // Undoing to s2 keeps the points up to and including it, s1 and s2, and drops s3.
    EXPECT_EQ(second->bests.size(), 2u);
    EXPECT_EQ(second->best_snapshot, "s2");
    EXPECT_EQ(second->best_metric, 12);
    Result<RsiRun> base = with(R"({"kind":"undo","snapshot":"b0","metric":10})");
    ASSERT_TRUE(base);
    // The base is not itself a kept point, so going back to b0 empties the list.
    EXPECT_TRUE(base->bests.empty());
    EXPECT_EQ(base->best_metric, 10);
    Result<RsiRun> unknown = with(R"({"kind":"undo","snapshot":"zz"})");
    ASSERT_TRUE(unknown);
    // A snapshot that matches no kept point cuts nothing, yet still becomes the best snapshot;
    // without a metric in the record the best metric stays at the 13 of s3.
    EXPECT_EQ(unknown->bests.size(), 3u);
    EXPECT_EQ(unknown->best_snapshot, "zz");
    EXPECT_EQ(unknown->best_metric, 13);
}

TEST(RsiLedgerLoad, StateRecordsCountActiveTime)
{
    Result<RsiRun> counted = load({START, R"({"kind":"state","state":"paused","reason":"paused by user","at_ms":5000})"});
    ASSERT_TRUE(counted);
    // The run was created at 2000 and paused at 5000, which makes 3000 ms of active time.
    EXPECT_EQ(counted->active_elapsed_ms, 3000u);
    EXPECT_EQ(counted->state, RsiRunState::Paused);
    EXPECT_EQ(counted->state_reason, "paused by user");
    Result<RsiRun> given = load({START, R"({"kind":"state","state":"paused","at_ms":5000,"active_elapsed_ms":77})"});
    ASSERT_TRUE(given);
    // A total in the record wins over the 3000 ms that the times would give.
    EXPECT_EQ(given->active_elapsed_ms, 77u);
    // A stretch while paused adds nothing; the resume starts a new stretch.
    Result<RsiRun> resumed = load({START, R"({"kind":"state","state":"paused","at_ms":5000})",
                                   R"({"kind":"state","state":"running","at_ms":9000})",
                                   R"({"kind":"state","state":"whatever","at_ms":9500})"});
    ASSERT_TRUE(resumed);
    // 2000 to 5000 gives 3000 ms, the pause until 9000 gives nothing, and 9000 to 9500 gives 500
    // ms, so 3500 in total.
    EXPECT_EQ(resumed->active_elapsed_ms, 3500u);
    // A state word the loader does not know is read as paused, so an odd record does not leave the
    // run looking active.
    EXPECT_EQ(resumed->state, RsiRunState::Paused);
}

TEST(RsiLedgerRecords, WrittenRecordsReadBackWhole)
{
    RsiRun run;
    run.id = "20250101-000000";
    run.created_ms = 1735689600000;
    // The quotes and the line feed need escaping: a raw line feed would split the record over two
    // ledger lines.
    run.options.task = "say \"hi\"\n";
    run.options.metric_cmd = "echo METRIC: 1";
    run.options.direction = MetricDirection::Max;
    run.options.guard_cmd = "make test";
    run.options.max_cents = 250;
    run.options.min_delta = 0.25;
    run.base_snapshot = "abc";
    run.baseline_metric = 1.5;
    run.frozen = {"budgets.toml"};
    RsiStep step;
    step.iter = 1;
    step.hypothesis = "inline it";
    step.snapshot_before = "abc";
    step.snapshot_after = "def";
    step.verdict = RsiVerdict::Keep;
    step.metric = 2.5;
    step.best_metric = 2.5;
    step.guard_ok = true;
    step.changed = {"src/a.c"};
    step.note = "1.5 -> 2.5";
    step.elapsed_ms = 40;
    step.cost_cents = 3;
    step.at_ms = 1735689601000;
    // The start record has to come first, since the loader ignores steps and states before it.
    const std::string bytes = rsi_start_record(run) + "\n" + rsi_step_record(step) + "\n" +
                              rsi_state_record(RsiRunState::Done, "plateau", 900, 1735689602000) + "\n";
    // Pins the exact text, key order included. Options left unset above are written out with their
    // values, such as runs 1 and plateau 3, so a stored run does not depend on later changes of
    // the defaults.
    EXPECT_EQ(rsi_start_record(run),
              R"({"kind":"start","id":"20250101-000000","created_ms":1735689600000,"task":"say \"hi\"\n",)"
              R"("metric_cmd":"echo METRIC: 1","direction":"max","guard_cmd":"make test","runs":1,)"
              R"("confirm_on_beat":true,"min_delta":0.25,"timeout_secs":300,"max_iters":10,"max_secs":1800,)"
              R"("max_cents":250,"plateau":3,"base_snapshot":"abc","baseline_metric":1.5,"frozen":["budgets.toml"]})");
    Result<RsiRun> back = rsi_ledger_load(bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->options, run.options);
    // Compares the step as a whole, so a field that is not written or not read back fails here.
    EXPECT_EQ(back->steps, std::vector<RsiStep>{step});
    EXPECT_EQ(back->state, RsiRunState::Done);
    EXPECT_EQ(back->state_reason, "plateau");
    // The times in the records lie 2000 ms apart; the stored 900 has to win.
    EXPECT_EQ(back->active_elapsed_ms, 900u);
    EXPECT_EQ(back->best_snapshot, "def");
    EXPECT_EQ(rsi_undo_record("abc", 1.5, "baseline", 7), R"({"kind":"undo","snapshot":"abc","metric":1.5,"label":"baseline","at_ms":7})");
}

TEST(RsiRunWords, RunIdsAndStoredWords)
{
    EXPECT_EQ(rsi_run_id(1735689600000), "20250101-000000");
    // Leap day 2000-02-29 at midnight UTC plus 3723000 ms, which is 1 hour, 2 minutes and 3
    // seconds.
    EXPECT_EQ(rsi_run_id(951782400000 + 3723000), "20000229-010203");
    // Ids must sort as text in the order of their times, because the newest run is found by
    // comparing ids.
    EXPECT_LT(rsi_run_id(1735689600000), rsi_run_id(1735689601000));
    // Codes 0 to 6 have to survive the trip through their stored word; a verdict beyond them needs
    // this bound raised to be covered.
    for (uint8_t code = 0; code < 7; ++code)
        EXPECT_EQ(rsi_verdict_from_word(rsi_verdict_word(RsiVerdict(code))), RsiVerdict(code));
    // Blanks around the word and its case do not matter, and synonyms such as maximize and lower
    // are accepted.
    EXPECT_EQ(metric_direction_parse("  MAXIMIZE "), MetricDirection::Max);
    EXPECT_EQ(metric_direction_parse("Lower"), MetricDirection::Min);
    EXPECT_EQ(metric_direction_parse(""), MetricDirection::Invalid);
}

class RsiLedgerFiles : public ::testing::Test {
protected:
    test::TempDir base;
    // Only used to derive the name of the session directory under base; the folder itself need not
    // exist.
    std::filesystem::path project = "/work/some/project";

    void write_run(std::string_view id, std::string_view task)
    {
        // Appending does not create missing folders, so the runs directory has to be there first.
        std::filesystem::create_directories(rsi_runs_dir(base.path(), project));
        std::string line = R"({"kind":"start","id":")" + std::string(id) + R"(","task":")" + std::string(task) + "\"}";
        // A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
        ASSERT_TRUE(rsi_ledger_append_line(rsi_run_file_path(base.path(), project, id), line));
    }
};

TEST_F(RsiLedgerFiles, PathsLieUnderTheProjectsSessionDirectory)
{
    const std::filesystem::path dir = state::session_dir_for_project(base.path(), project) / "rsi";
    EXPECT_EQ(rsi_active_file_path(base.path(), project), dir / "active.json");
    EXPECT_EQ(rsi_run_file_path(base.path(), project, "X"), dir / "runs" / "X.jsonl");
}

TEST_F(RsiLedgerFiles, AppendsLinesAndWritesTheActiveFile)
{
    const std::filesystem::path file = rsi_run_file_path(base.path(), project, "A");
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(rsi_ledger_append_line(file, "{\"a\":1}"));
    ASSERT_TRUE(rsi_ledger_append_line(file, "{\"b\":2}"));
    EXPECT_EQ(test::read_file(file), "{\"a\":1}\n{\"b\":2}\n");
    // The quote in the id checks that the active file is written as proper JSON, with the quote
    // escaped.
    ASSERT_TRUE(rsi_active_file_write(base.path(), project, "A\"x"));
    EXPECT_EQ(test::read_file(rsi_active_file_path(base.path(), project)), R"({"id":"A\"x"})");
    // Fails because the parent folders are missing; the message must begin with the path so that
    // the reader knows which file it was.
    Result<void> missing = rsi_ledger_append_line(base / "no/such/dir/x.jsonl", "{}");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with((base / "no/such/dir/x.jsonl").string() + ": "));
}

// After a record a crash cut off the next record keeps a line of its own; records of writers at
// the same time never share a line.
TEST_F(RsiLedgerFiles, ARecordAfterATornLineAndConcurrentRecordsStayWhole)
{
    const std::filesystem::path file = rsi_run_file_path(base.path(), project, "T");
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(rsi_ledger_append_line(file, "{\"a\":1}"));
    { std::ofstream(file, std::ios::app) << "{\"kind\":\"st"; }
    // The file does not end in a line feed, so the append has to put one in front. Otherwise the
    // new record would be glued to the torn one and both would be lost.
    ASSERT_TRUE(rsi_ledger_append_line(file, "{\"b\":2}"));
    EXPECT_EQ(test::read_file(file), "{\"a\":1}\n{\"kind\":\"st\n{\"b\":2}\n");

    const std::filesystem::path shared = rsi_run_file_path(base.path(), project, "S");
    // Long enough that records written in several pieces would be likely to mix when four threads
    // append at once.
    const std::string record = "{\"kind\":\"step\",\"note\":\"" + std::string(3000, 'x') + "\"}";
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&] {
            // An ASSERT_TRUE that fails returns from the lambda and so ends just this writer; the
            // missing lines then show in the count below.
            for (int i = 0; i < 50; ++i)
                ASSERT_TRUE(rsi_ledger_append_line(shared, record));
        });
    for (std::thread& writer : writers)
        writer.join();
    const std::string bytes = test::read_file(shared);
    size_t lines = 0;
    // Moves from one line start to the next. On an empty line the search finds the line feed at
    // the position itself, so the walk advances by one byte.
    for (size_t at = 0; at < bytes.size(); at = bytes.find('\n', at) + 1) {
        if (bytes[at] == '\n')
            continue; // a writer that saw another's record half-way starts on a new line
        // The compared length includes the line feed, so a record with extra text behind it on the
        // same line fails too.
        EXPECT_EQ(bytes.compare(at, record.size() + 1, record + "\n"), 0) << "line " << lines;
        ++lines;
    }
    // Four writers with 50 records each.
    EXPECT_EQ(lines, 200u);
}

// Only runs that an active file names and whose ledger says running or paused are live.
TEST_F(RsiLedgerFiles, LiveRunIdsAreTheRunningOrPausedActiveOnes)
{
    const std::filesystem::path other = "/work/other/folder";
    write_run("20300101-000001", "a");
    ASSERT_TRUE(rsi_active_file_write(base.path(), project, "20300101-000001"));
    std::filesystem::create_directories(rsi_runs_dir(base.path(), other));
    const std::filesystem::path done = rsi_run_file_path(base.path(), other, "20300101-000002");
    ASSERT_TRUE(rsi_ledger_append_line(done, R"({"kind":"start","id":"20300101-000002","task":"b"})"));
    // The other project's active file still names this run, so only the Done state in its ledger
    // can keep it out of the result.
    ASSERT_TRUE(rsi_ledger_append_line(done, rsi_state_record(RsiRunState::Done, "over", 0, 1)));
    ASSERT_TRUE(rsi_active_file_write(base.path(), other, "20300101-000002"));
    // The call gets just the base directory, so it has to look through the sessions of both
    // projects.
    EXPECT_EQ(rsi_live_run_ids(base.path()), std::vector<std::string>{"20300101-000001"});
    EXPECT_TRUE(rsi_live_run_ids(base / "nowhere").empty());
}

TEST_F(RsiLedgerFiles, LoadsByIdPrefixActiveAndNewest)
{
    write_run("20240101-000000", "old");
    write_run("20240301-000000", "mid");
    write_run("20250101-000000", "new");
    std::ofstream(rsi_runs_dir(base.path(), project) / "notes.txt") << "x";
    EXPECT_EQ(rsi_run_ids_list(base.path(), project),
              (std::vector<std::string>{"20250101-000000", "20240301-000000", "20240101-000000"}));
    // Two ids begin with 2024; the newer one, from March, is taken.
    Result<RsiRun> prefix = rsi_run_load(base.path(), project, "2024");
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->options.task, "mid");
    Result<RsiRun> exact = rsi_run_load(base.path(), project, "20240101-000000");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->options.task, "old");
    Result<RsiRun> none = rsi_run_load(base.path(), project, "1999");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no RSI run matching `1999`");
    // An id that climbs out of the runs directory names no run.
    EXPECT_FALSE(rsi_run_load(base.path(), project, "../../x"));

    // No active file has been written yet, so there is no active run, while the latest run falls
    // back to the newest id.
    EXPECT_FALSE(rsi_active_run_load(base.path(), project));
    ASSERT_EQ(rsi_latest_run_load(base.path(), project)->options.task, "new");
    ASSERT_TRUE(rsi_active_file_write(base.path(), project, "20240101-000000"));
    EXPECT_EQ(rsi_active_run_load(base.path(), project)->options.task, "old");
    // The active run goes before newer ones: the run from January 2024 is returned although one
    // from 2025 exists.
    EXPECT_EQ(rsi_latest_run_load(base.path(), project)->options.task, "old");
    // A stale active file is ignored; a broken newest run gives nothing (older ones are not tried).
    ASSERT_TRUE(rsi_active_file_write(base.path(), project, "gone"));
    EXPECT_EQ(rsi_latest_run_load(base.path(), project)->options.task, "new");
    // A ledger without a start record does not load, and the id 20990101-000000 sorts this one
    // first. The active file still names the missing run, so the latest run is looked up by id and
    // ends at this broken one.
    ASSERT_TRUE(rsi_ledger_append_line(rsi_run_file_path(base.path(), project, "20990101-000000"), "{\"kind\":\"step\"}"));
    EXPECT_FALSE(rsi_latest_run_load(base.path(), project));
}

} // namespace
} // namespace quarnel::agent
