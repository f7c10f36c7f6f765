// A context window the provider states in a refusal is learned into models.toml off the turn's
// path; a one-shot run that ends right after the failure still leaves it written.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using quarnel::test::ProgramOutput;

// Seeds a home with a provider and a catalog entry, lets the single request be refused, and reads
// the catalog back once the program has exited. The home sets no key in the environment, because
// the credentials come from the auth.json that the test writes.
struct Cache2Home : quarnel::test::OneshotHome {
    Cache2Home() : OneshotHome(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}}) {}
};

TEST(OneshotCache2, AStatedWindowIsInTheCatalogWhenTheRunHasEnded)
{
    // The message holds two numbers; 8192 is the limit to be learned, 9000 only the size of the
    // refused request.
    const std::string refusal = R"({"error":{"message":"This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens.","type":"invalid_request_error","code":"context_length_exceeded"}})";
    // The refusal is itself JSON, so it is quoted once more to fit into the script as a string.
    quarnel::test::OneshotProvider server(
        "chat", R"([{"status":400,"body":)" + quarnel::test::json_quote(refusal) + "}]");
    Cache2Home home;
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    quarnel::test::oneshot_write_file(
        config / "auth.json", R"({"providers":{"custom/o":{"type":"api-key","key":"k","base":")" + server.url("/v1") +
                                  R"(","api":"openai"}}})");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The entry lists the model but states no window for it.
    quarnel::test::oneshot_write_file(config / "models.toml", "version = 1\n\n[\"custom/o\"]\nupdated = " +
                                                                  std::to_string(now.count()) +
                                                                  "\nmodels = [\n    \"test-model\",\n]\n");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "test-model@custom/o"});
    EXPECT_NE(run.exit_code, 0) << run.out;
    // Read straight after the exit without polling, so a write still pending when the program ends
    // would fail the test.
    const std::string catalog = quarnel::test::read_file(config / "models.toml");
    EXPECT_NE(catalog.find("8192"), std::string::npos) << catalog << "\n" << run.err;
}

} // namespace
