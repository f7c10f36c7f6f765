// The permission pass's notices through the built program: in auto mode without a checker model
// the run's own model judges the calls, and the person is told so once.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_chat_bash;
using quarnel::test::oneshot_chat_text;

// Runs the built program once against a queue of scripted answers and checks what it leaves
// behind: exit code, standard output, the work folder and the notices on standard error. One host
// plays both the working model and the judge of its calls, so the order of the answers decides
// which request gets which. The helper counts a notice's occurrences, since finding it once would
// not show a repeat.
size_t batch2_count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes after the whole match, so overlapping matches count once; part must not
    // be empty, or the position would never advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(OneshotBatch2, TheNoCheckerNoticeIsShownOnce)
{
    // The order matters: the rm call, then the verdict on it, then the closing text.
    AnswerHost main(std::vector<HostAnswer>{
        oneshot_chat_bash("rm -f old.txt", "call_1", "m"),
        oneshot_chat_text("{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}", "m"),
        oneshot_chat_text("Tidied", "m")});
    quarnel::test::OneshotHome home(quarnel::test::OneshotPlace{{{"QUARNEL_PERMISSION", "auto"}}, {}, true});
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    std::ofstream(config / "auth.json") << R"({"providers":{"custom/main":{"type":"api-key","key":"kmain","base":")"
                                        << main.url("/v1") << R"(","api":"openai"}}})";
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(config / "models.toml") << "version = 1\n\n[\"custom/main\"]\nupdated = " << now.count()
                                          << "\nmodels = [\"work-model\"]\n";
    // The file has to exist beforehand, or its absence after the run would not show that the
    // allowed rm ran.
    std::ofstream(home.work() / "old.txt") << "old\n";

    const ProgramOutput run = home.quarnel({"-p", "tidy the folder", "--model", "work-model@custom/main"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Tidied\n");
    EXPECT_FALSE(std::filesystem::exists(home.work() / "old.txt"));
    // Exactly one: zero means the person was not told, two that the notice was repeated.
    EXPECT_EQ(batch2_count(run.err, "quarnel: no checker assigned: the calls are judged by work-model"), 1u)
        << run.err;
}

} // namespace
