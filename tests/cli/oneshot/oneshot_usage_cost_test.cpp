// The usage of every step of a `--json` run carries the request's price from the model's row in
// models.toml.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct UsageCostHome : quarnel::test::OneshotHome {
    UsageCostHome() : OneshotHome(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}}) {}
};

TEST(OneshotUsageCost, AStepOfAPricedModelCarriesItsCost)
{
    // A million input tokens, 400,000 of them read from the cache; $3 per million input tokens and
    // no cache-read price: the reads cost a tenth, $1.92 in all.
    quarnel::test::OneshotProvider server(
        "chat", R"([{"text":"ok","usage":{"prompt_tokens":1000000,"completion_tokens":0,"total_tokens":1000000,)"
                R"("prompt_tokens_details":{"cached_tokens":400000}}}])");
    UsageCostHome home;
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    quarnel::test::oneshot_write_file(
        config / "auth.json", R"({"providers":{"custom/o":{"type":"api-key","key":"k","base":")" + server.url("/v1") +
                                  R"(","api":"openai"}}})");
    quarnel::test::oneshot_write_file(config / "models.toml",
                                      "version = 1\n\n[\"custom/o\"]\nmodels = [\n    \"test-model\",\n]\n"
                                      "input = [\n    3000000,\n]\n");
    const quarnel::test::ProgramOutput run = home.quarnel({"-p", "hi", "--json", "--model", "test-model@custom/o"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(R"("type":"step_end")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("cost":1920000000000)"), std::string::npos) << run.out;
}

} // namespace
