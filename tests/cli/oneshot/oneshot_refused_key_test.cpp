// A provider that refuses the key, through the built program: `quarnel -p` tells the login that
// cures it; the environment's own account ("PROVIDER/env") has no login to name.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

// Both tests look for this body's "bad key" in stderr, so they also check that the provider's own
// words reach the user beside the advice.
HostAnswer refused_key() { return {401, "application/json", R"({"error":{"message":"bad key"}})"}; }

TEST(OneshotRefusedKey, ASavedAccountsRefusedKeyNamesItsOwnLogin)
{
    AnswerHost host(std::vector<HostAnswer>{refused_key(), refused_key()});
    // No key is set in this environment; the one the run is to use comes from the auth.json
    // written below.
    quarnel::test::OneshotHome home(quarnel::test::OneshotPlace{{{"QUARNEL_PERMISSION", "yolo"}}, {}, false});
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the program starts. The account's `base` points at the local host, which
    // is why the run needs no `--url`.
    std::ofstream(config / "auth.json") << R"({"providers":{"custom/work":{"type":"api-key","key":"k-work","base":")"
                                        << host.url("/v1") << R"(","api":"openai"}}})";

    const ProgramOutput run = home.quarnel({"-p", "hello", "--model", "test-model@custom/work"});
    EXPECT_NE(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("bad key"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("key not accepted \u2014 `quarnel login custom/work`"), std::string::npos) << run.err;
}

TEST(OneshotRefusedKey, TheEnvironmentsOwnAccountKeepsTheGeneralAdvice)
{
    AnswerHost host(std::vector<HostAnswer>{refused_key(), refused_key()});
    quarnel::test::OneshotHome home(
        quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}}, {}, false});
    // No auth.json is written here, so `--url` is what sends the request to the local host.
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "test-model@openai/env", "--url", host.url("/v1/chat/completions")});
    EXPECT_NE(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("bad key"), std::string::npos) << run.err;
    // The backtick closes right after `login`, so advice that named an account, such as `quarnel
    // login openai/env`, would not match.
    EXPECT_NE(run.err.find("key not accepted \u2014 `quarnel login` or an environment variable with the key"),
              std::string::npos)
        << run.err;
}

} // namespace
