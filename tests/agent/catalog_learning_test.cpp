// Facts learned from exchanges written into models.toml, each only when it is new.
#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "agent/catalog_learning.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quarnel::agent {
namespace {

// Stands in for "was the file written again": two equal times around a call show that the call
// left models.toml alone. last_write_time throws when the file is missing, so take it only after a
// call that has written something.
std::filesystem::file_time_type learning_written(const std::filesystem::path& dir)
{
    return std::filesystem::last_write_time(dir / "models.toml");
}

TEST(CatalogLearning, FlagsAreWrittenOnce)
{
    quarnel::test::TempDir dir;
    // 2^62 still fits a signed 64-bit TOML integer, and the comparison with refused below fails if
    // any step on the way to the file and back keeps only 32 bits.
    const uint64_t bit62 = uint64_t{1} << 62;
    ASSERT_EQ(catalog_learn_flags(dir.path(), "openai/work", "gpt-x", bit62, 1700000000), true);
    const auto first = learning_written(dir.path());
    // The same bit with a later time is not a new fact, so the answer is false and refused_on
    // stays at the first time, 1700000000, not 1800000000.
    EXPECT_EQ(catalog_learn_flags(dir.path(), "openai/work", "gpt-x", bit62, 1800000000), false);
    EXPECT_EQ(learning_written(dir.path()), first);
    const auto catalog = accounts::models_catalog_read_or_empty(dir.path());
    const auto entry = accounts::catalog_model_entry(catalog, "openai/work", "gpt-x");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->refused, bit62);
    EXPECT_EQ(entry->refused_on, 1700000000u);
}

TEST(CatalogLearning, NumbersOnlyMoveTheirWay)
{
    quarnel::test::TempDir dir;
    // Order matters in these four calls, as each is judged against what the earlier ones stored.
    // Zero is turned down even while nothing is stored, 32000 is then the first number, 64000 is
    // above it and refused, and 16000 lowers it.
    EXPECT_EQ(catalog_learn_lower_number(dir.path(), "deepseek", "m", 0), false);
    EXPECT_EQ(catalog_learn_lower_number(dir.path(), "deepseek", "m", 32000), true);
    EXPECT_EQ(catalog_learn_lower_number(dir.path(), "deepseek", "m", 64000), false) << "never raised";
    EXPECT_EQ(catalog_learn_lower_number(dir.path(), "deepseek", "m", 16000), true);
    const auto catalog = accounts::models_catalog_read_or_empty(dir.path());
    const auto entry = accounts::catalog_model_entry(catalog, "deepseek", "m");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->room, 16000u);

    // The file written is TOML that Python's tomllib reads.
    const auto read = quarnel::test::run_python("import sys,tomllib\ntomllib.loads(sys.stdin.read())\nprint('ok')",
                                                quarnel::test::read_file(dir.path() / "models.toml"));
    // tomllib.loads raises on malformed text, which ends Python with a nonzero exit code and puts
    // the traceback in err.
    EXPECT_EQ(read.exit_code, 0) << read.err;
}

// The exchange's recorder: output caps lower the model's room, a refused effort level and a refused
// fast speed set their bits; a refused verbosity has no column and writes nothing.
TEST(CatalogLearning, TheExchangesFactsLandInTheirColumns)
{
    quarnel::test::TempDir dir;
    // All facts go to one model and provider, so they have to share one entry. The record takes
    // the model before the provider, the reverse of the catalog_learn calls above.
    const auto fact = [&](CatalogFact kind, uint64_t value) {
        catalog_fact_learn(CatalogFactRecord{kind, "gpt-6-fast", "openai", dir.path(), value});
    };
    // These two kinds come first because the missing file is the proof that they write nothing;
    // after the next fact the file exists and that check would be impossible.
    fact(CatalogFact::RefusedVerbosity, 0);
    fact(CatalogFact::EffortLevelsRefresh, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "models.toml"));
    // Both kinds of output cap feed the same room column, so 64000 followed by 32000 leaves 32000.
    fact(CatalogFact::LearnedOutputCap, 64000);
    fact(CatalogFact::ErrorBodyOutputCap, 32000);
    fact(CatalogFact::RefusedEffort, static_cast<uint64_t>(ai::EffortLevel::Max));
    fact(CatalogFact::RefusedFastMode, 0);
    const auto catalog = accounts::models_catalog_read_or_empty(dir.path());
    const auto entry = accounts::catalog_model_entry(catalog, "openai", "gpt-6-fast");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->room, 32000u);
    // Compares the whole mask, so a stray bit fails too. The Max level lands in bit 5, and the
    // fast refusal sets its bit although its value was 0.
    EXPECT_EQ(entry->refused, (uint64_t{1} << 5) | CATALOG_BIT_FAST_REFUSED);
    // The record carries no time, so the test can only ask that some time was stored.
    EXPECT_NE(entry->refused_on, 0u);
    // An empty file is also valid TOML and would exit with 0; printing "empty" for an empty table
    // lets the check on the output catch that.
    const auto read = quarnel::test::run_python(
        "import sys,tomllib\nd=tomllib.loads(sys.stdin.read())\nprint('ok' if d else 'empty')",
        quarnel::test::read_file(dir.path() / "models.toml"));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "ok\n");
}

} // namespace
} // namespace quarnel::agent
