// Verdict counts and the evidence record's JSON form.
#include "agent/journal/records/lean_record.h"
#include "lean/verdict.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace {

TEST(LeanVerdict, CountsByStatusWithTheErrorAsOneMoreFailure)
{
    LeanVerdict verdict;
    // The value 9 is counted with the failures instead of being dropped, so together with the one
    // Fail it makes 2.
    for (DeclStatus s : {DeclStatus::Ok, DeclStatus::Ok, DeclStatus::Sorry, DeclStatus::Axiom, DeclStatus::Fail,
                         DeclStatus(9)}) {
        DeclResult r;
        r.status = s;
        verdict.results.push_back(r);
    }
    // The four numbers are ok, sorry, axiom and fail, in that order.
    EXPECT_EQ(lean_verdict_counts(verdict), (LeanCounts{2, 1, 1, 2}));
    // The error belongs to no result, yet it adds one: fail goes from 2 to 3 and the rest stay.
    verdict.error = "line 1:1: x";
    EXPECT_EQ(lean_verdict_counts(verdict), (LeanCounts{2, 1, 1, 3}));
    EXPECT_EQ(lean_verdict_counts(LeanVerdict{}), (LeanCounts{}));
}

TEST(LeanEvidence, JsonHasItsKeysInOrderAndReadsBackWithPython)
{
    LeanEvidence evidence;
    evidence.origin = EvidenceOrigin::Tool;
    // The quotes and the trailing newline are there to be escaped in the JSON and restored by the
    // reader.
    evidence.source = "block#2@L14 \"q\"\n";
    evidence.axioms = {"Classical.choice", "propext"};
    evidence.summary = "[ok] theorem c1 (line 1)\nsummary: ok=1 sorry=0 axiom=0 fail=0 (5us)";
    evidence.elapsed_us = 5;
    evidence.ok = 1;
    // The largest 32-bit unsigned value; written through a signed type it would come out as -1.
    evidence.fail = 4294967295u;
    json::JsonWriter w;
    agent::lean_check_write_json(evidence, w);
    EXPECT_EQ(w.text(),
              "{\"origin\":\"tool\",\"source\":\"block#2@L14 \\\"q\\\"\\n\",\"ok\":1,\"sorry\":0,\"custom_axiom\":0,"
              "\"fail\":4294967295,\"elapsed_us\":5,\"axioms\":[\"Classical.choice\",\"propext\"],"
              "\"summary\":\"[ok] theorem c1 (line 1)\\nsummary: ok=1 sorry=0 axiom=0 fail=0 (5us)\"}");

    // `list(d)` prints the keys in the order they were read, so this checks the order a second
    // time. The `|` printed after the source makes its final newline visible.
    quarnel::test::ProgramRun run;
    run.args = {"-c", "import json,sys; d=json.load(sys.stdin); print(list(d)); print(d['source'], end='|'); "
                      "print(d['fail'])"};
    run.stdin_text = std::string(w.text());
    const auto python = quarnel::test::run_program("/usr/bin/python3", run);
    // The program's error output is streamed so that a failed parse explains itself.
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "['origin', 'source', 'ok', 'sorry', 'custom_axiom', 'fail', 'elapsed_us', 'axioms', "
                          "'summary']\nblock#2@L14 \"q\"\n|4294967295\n");
}

TEST(LeanEvidence, EmptyAxiomsAndSummaryAreStillWritten)
{
    // A default record has origin `answer`, zero counts and an empty list; every key is still
    // present, so a reader need not handle absent ones.
    json::JsonWriter w;
    agent::lean_check_write_json(LeanEvidence{}, w);
    EXPECT_EQ(w.text(), "{\"origin\":\"answer\",\"source\":\"\",\"ok\":0,\"sorry\":0,\"custom_axiom\":0,\"fail\":0,"
                        "\"elapsed_us\":0,\"axioms\":[],\"summary\":\"\"}");
}

TEST(LeanVerdict, RendersErrorResultsAndSummary)
{
    LeanVerdict v;
    v.elapsed_us = 12;
    // Without results or an error the summary line stands alone and has no newline after it.
    EXPECT_EQ(lean_verdict_render(v), "summary: ok=0 sorry=0 axiom=0 fail=0 (12us)");
    // The fields are given by position: name, kind, standard axioms, custom axioms, message, line,
    // status. The name `c1` occurs twice, which rendering must not merge.
    v.results = {
        {"c1", "theorem", {"Classical.choice", "propext"}, {}, std::nullopt, 1, DeclStatus::Ok},
        {"ax", "axiom", {}, {"ax"}, std::string("custom `axiom` rejected under strict policy"), 2, DeclStatus::Axiom},
        {"c1", "theorem", {}, {}, std::string("duplicate declaration `c1`"), 4, DeclStatus::Fail},
        {"t", "theorem", {"propext"}, {"ax"}, std::string("declaration depends on custom axiom(s): ax"), 5, DeclStatus::Axiom},
    };
    v.error = "line 6:1: stop";
    // The error comes first, then the results in their order. The brackets list standard axioms
    // only; the custom `ax` of the last result shows just through its message. fail=2 is the
    // duplicate plus the error.
    EXPECT_EQ(lean_verdict_render(v), "parse error: line 6:1: stop\n"
                                      "[ok] theorem c1 (line 1) [axioms: Classical.choice, propext]\n"
                                      "[axiom] axiom ax (line 2): custom `axiom` rejected under strict policy\n"
                                      "[fail] theorem c1 (line 4): duplicate declaration `c1`\n"
                                      "[axiom] theorem t (line 5) [axioms: propext]: declaration depends on custom axiom(s): ax\n"
                                      "summary: ok=1 sorry=0 axiom=2 fail=2 (12us)");
    // `propext` is used by two results but listed once, and the custom `ax` is left out.
    EXPECT_EQ(lean_collect_axioms_sorted(v.results), (std::vector<std::string>{"Classical.choice", "propext"}));

    const LeanEvidence e = lean_evidence_from_verdict("inline", v, EvidenceOrigin::Tool);
    EXPECT_EQ(e.source, "inline");
    EXPECT_EQ(e.summary, lean_verdict_render(v));
    EXPECT_EQ(e.axioms, (std::vector<std::string>{"Classical.choice", "propext"}));
    // Comparing arrays checks the four counts together and prints all of them on a mismatch.
    EXPECT_EQ((std::array<uint32_t, 4>{e.ok, e.sorry, e.custom_axiom, e.fail}), (std::array<uint32_t, 4>{1, 0, 2, 2}));
    EXPECT_EQ(e.elapsed_us, 12u);
    EXPECT_EQ(e.origin, EvidenceOrigin::Tool);
}

} // namespace
} // namespace quarnel::lean
