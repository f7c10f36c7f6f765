// The host's service jobs: the identity in the usage line, the report through the cache, and the
// price line of a model from models.toml.
#include "turn/run/service_jobs.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace quarnel::turn;

// Checks three functions that hand back plain text or a JobAnswer, a flag with a text. The tests
// share no state: the first two pass lambdas in place of the account lookup and the report, and
// the last writes a small catalog into its own temporary directory.
TEST(ServiceJobs, TheUsageLineGainsTheIdentityOnce)
{
    const IdentityText identity = [](std::string_view account) -> std::optional<std::string> {
        // The control byte \x01 and the two-byte control character C2 85 each come out as one
        // space, so the appended field reads "me @x y".
        return account == "p/a" ? std::optional<std::string>("me\x01@x\xC2\x85y") : std::nullopt;
    };
    struct Case {
        const char* name;
        std::string report;
        std::string account;
        std::string expected;
    };
    // The new field goes in after a tab and before the line's newline; without a marker, a t=
    // field or an identity the report comes back unchanged.
    const Case cases[] = {
        {"a t= field and no e=", "report\n\x1Eusaget=10\tw=5\n", "p/a", "report\n\x1Eusaget=10\tw=5\te=me @x y\n"},
        {"e= already there", "r\x1Eusaget=10\te=old", "p/a", "r\x1Eusaget=10\te=old"},
        {"no t= field", "r\x1Eusagew=5", "p/a", "r\x1Eusagew=5"},
        {"no marker", "just text\n", "p/a", "just text\n"},
        {"no identity", "r\x1Eusaget=10", "p/b", "r\x1Eusaget=10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usage_line_identity_add(c.report, c.account, identity), c.expected);
    }
}

TEST(ServiceJobs, AReportWithoutACacheRunsTheJob)
{
    UsageJobRequest request;
    request.account = "p/a";
    request.report = [] { return JobAnswer{false, "usage: 5%"}; };
    EXPECT_EQ(usage_job_cached(request), (JobAnswer{false, "usage: 5%"}));
    request.report = [] { return JobAnswer{true, "signed out"}; };
    EXPECT_EQ(usage_job_cached(request), (JobAnswer{true, "signed out"}));
    // With no report to run, the answer must still come back, flagged.
    request.report = nullptr;
    EXPECT_TRUE(usage_job_cached(request).flag);
}

TEST(ServiceJobs, APriceLineFromTheCatalogOrNone)
{
    quarnel::test::TempDir dir;
    // The unnamed stream closes at the end of this statement, so the catalog is on disk before it
    // is read. The arrays run parallel: entry 0 of each belongs to gpt-x.
    std::ofstream(dir / "models.toml") << "version = 1\n[\"openai\"]\nupdated = 50\nmodels = [\"gpt-x\"]\n"
                                          "input = [2000000]\noutput = [8000000]\ncached = [500000]\n";
    const JobAnswer priced = model_price_line("openai", "gpt-x", "GPT X", dir.path());
    const JobAnswer none = model_price_line("openai", "nothing-like-it", "Nope", dir.path());
    EXPECT_EQ(none, (JobAnswer{true, "Nope\tno list price"}));
    EXPECT_EQ(priced, (JobAnswer{false, "GPT X\t2000000\t8000000\t500000"}));
}

} // namespace
