// The text report of `lean check` and the bad --last message.
#include "cli/lean_report.h"
#include "state/lang/lang.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

using lean::DeclResult;
using lean::DeclStatus;
using lean::LeanVerdict;

// The report goes to a FILE*, so it is written to a temporary file and read back whole. That lets
// the tests compare the exact bytes, line ends included.
std::string report_of(std::string_view source, const LeanVerdict& verdict)
{
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(lean_check_report_write(file, source, verdict).has_value());
    // Writing leaves the position at the end of the file. C also requires a repositioning call
    // between writing to a stream and reading from it.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    // fread returns less than a full buffer on the last piece and 0 at the end, so a report longer
    // than 4096 bytes is gathered in several turns.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, file))
        text.append(buffer, n);
    // Closing a tmpfile stream also deletes the file.
    std::fclose(file);
    return text;
}

DeclResult decl(std::string kind, std::string name, DeclStatus status, std::vector<std::string> axioms = {},
                std::optional<std::string> message = std::nullopt)
{
    DeclResult r;
    r.kind = std::move(kind);
    r.name = std::move(name);
    r.status = status;
    r.standard_axioms = std::move(axioms);
    r.message = std::move(message);
    return r;
}

class LeanReport : public ::testing::Test {
protected:
    // RussianSummaryKeepsTheVerdictWordsAndTheLinesEnglish and BadLastValueMessage leave Russian
    // set, and the other tests expect English.
    void TearDown() override { state::set_ui_language(state::UiLanguage::English); }
};

TEST_F(LeanReport, EmptyFilePasses)
{
    LeanVerdict verdict;
    verdict.elapsed_us = 42;
    // No declarations and no error count as a pass: the report is the summary line alone.
    EXPECT_EQ(report_of("empty.lean", verdict), "lean4 check empty.lean: OK (ok=0, sorry=0, axiom=0, fail=0, 42us)\n");
}

TEST_F(LeanReport, EveryOutcomeHasItsLabelAndAProblemFails)
{
    LeanVerdict verdict;
    verdict.elapsed_us = 1500;
    // The last entry has a status value that none of the other entries uses. It must be labelled
    // and counted as a failure, never as a pass, so fail=2 comes from `foo` and `T`. `T` also has
    // neither axioms nor a message, so its line ends after the name.
    verdict.results = {
        decl("theorem", "c1", DeclStatus::Ok, {"Classical.choice", "propext"}),
        decl("def", "s1", DeclStatus::Sorry, {}, "declaration depends on `sorry`/`admit`"),
        decl("axiom", "ax", DeclStatus::Axiom, {}, "custom `axiom` rejected under strict policy"),
        decl("theorem", "foo", DeclStatus::Fail, {"propext"}, "type mismatch"),
        decl("inductive", "T", DeclStatus(7)),
    };
    EXPECT_EQ(report_of("a.lean", verdict),
              "lean4 check a.lean: FAILED (ok=1, sorry=1, axiom=1, fail=2, 1500us)\n"
              "  [ok] theorem c1 (axioms: Classical.choice, propext)\n"
              "  [sorry] def s1 \u2014 declaration depends on `sorry`/`admit`\n"
              "  [axiom] axiom ax \u2014 custom `axiom` rejected under strict policy\n"
              "  [fail] theorem foo (axioms: propext) \u2014 type mismatch\n"
              "  [fail] inductive T\n");
}

TEST_F(LeanReport, ParseErrorCountsAsOneFailureAndComesLast)
{
    LeanVerdict verdict;
    verdict.elapsed_us = 7;
    verdict.results = {decl("theorem", "a", DeclStatus::Ok), decl("def", "b", DeclStatus::Ok)};
    // The error isn't among the results, yet it adds one to the failures: two good declarations
    // still give ok=2, fail=1 and FAILED.
    verdict.error = "line 3:1: unexpected token";
    EXPECT_EQ(report_of("p.lean", verdict),
              "lean4 check p.lean: FAILED (ok=2, sorry=0, axiom=0, fail=1, 7us)\n"
              "  [ok] theorem a\n"
              "  [ok] def b\n"
              "  [fail] parse: line 3:1: unexpected token\n");
}

TEST_F(LeanReport, RussianSummaryKeepsTheVerdictWordsAndTheLinesEnglish)
{
    state::set_ui_language(state::UiLanguage::Russian);
    LeanVerdict verdict;
    verdict.elapsed_us = 9;
    verdict.results = {decl("def", "s", DeclStatus::Sorry)};
    EXPECT_EQ(report_of("x.lean", verdict),
              "lean4 check x.lean: FAILED (ок=0, sorry=1, аксиомы=0, ошибки=0, 9мкс)\n"
              "  [sorry] def s\n");
    EXPECT_EQ(report_of("y.lean", LeanVerdict{}),
              "lean4 check y.lean: OK (ок=0, sorry=0, аксиомы=0, ошибки=0, 0мкс)\n");
}

TEST_F(LeanReport, WriteFailureIsReported)
{
    // A stream opened for reading refuses writes, which gives a write failure without filling a
    // disk.
    std::FILE* read_only = std::fopen("/dev/null", "r");
    // A null stream would crash the calls below, so the test stops here.
    ASSERT_NE(read_only, nullptr);
    EXPECT_FALSE(lean_check_report_write(read_only, "x.lean", LeanVerdict{}).has_value());
    std::fclose(read_only);
}

TEST_F(LeanReport, BadLastValueMessage)
{
    // The rejected value is quoted back in both languages.
    EXPECT_EQ(lean_last_value_error("ten"), "invalid --last value: `ten`");
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(lean_last_value_error("ten"), "недопустимое значение --last: `ten`");
}

} // namespace
} // namespace quarnel::cli
