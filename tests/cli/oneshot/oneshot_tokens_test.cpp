// `quarnel tokens` over a session a one-shot run just wrote: the report names the session and,
// without a price, says how to give one, in the UI language.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;

TEST(OneshotTokens, TheSessionReportNamesTheSessionAndAsksForAMissingPrice)
{
    const ProgramOutput made = quarnel::test::oneshot_recorded("responses", "[{\"text\":\"fine\"}]");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    AnswerHost host(std::vector<HostAnswer>{{200, "text/event-stream", made.out, {}}});
    quarnel::test::OneshotHome home(
        quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}}});
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "custom-astra@openai", "--url", host.url("/v1/responses")});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    struct Case {
        std::vector<std::string> args;
        std::string lang;
        std::string start;
        std::string end; // empty: the report ends without the price line
    };
    const Case cases[] = {
        {{"tokens"}, "en", "session ", "\nno list price for the model: --price IN/OUT prices it\n"},
        {{"tokens"}, "ru", "сессия ", "\nнет цены модели в каталоге: задайте её через --price IN/OUT\n"},
        {{"tokens", "--price", "3/15"}, "en", "session ", ""},
        {{"tokens", "--price", "3/15"}, "ru", "сессия ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang + " " + std::to_string(c.args.size()));
        const ProgramOutput report = home.quarnel(c.args, {{"QUARNEL_LANG", c.lang}});
        EXPECT_EQ(report.exit_code, 0) << report.err;
        EXPECT_TRUE(report.out.starts_with(c.start)) << report.out;
        if (c.end.empty()) {
            EXPECT_EQ(report.out.find("--price IN/OUT"), std::string::npos) << report.out;
        } else {
            EXPECT_TRUE(report.out.ends_with(c.end)) << report.out;
            // Without a price no amount of money is shown, not even "<$0.01".
            EXPECT_EQ(report.out.find('$'), std::string::npos) << report.out;
        }
    }
}

// A session whose journal holds no record is told as empty by `tokens` and `--export` alike, in
// the UI language.
TEST(OneshotTokens, AnEmptySessionIsToldAsEmptyInTheUiLanguage)
{
    const ProgramOutput made = quarnel::test::oneshot_recorded("responses", "[{\"text\":\"fine\"}]");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    AnswerHost host(std::vector<HostAnswer>{{200, "text/event-stream", made.out, {}}});
    quarnel::test::OneshotHome home(
        quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}}});
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "custom-astra@openai", "--url", host.url("/v1/responses")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::optional<std::filesystem::path> journal;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.path()))
        if (entry.path().extension() == ".jsonl")
            journal = entry.path();
    ASSERT_TRUE(journal);
    std::ofstream(*journal, std::ios::trunc).flush();
    std::filesystem::remove(journal->string() + ".idx");

    const std::string id = journal->stem().string();
    for (const auto& [lang, said] : {std::pair<std::string, std::string>{"en", ": the session is empty\n"},
                                     std::pair<std::string, std::string>{"ru", ": \xD1\x81\xD0\xB5\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F "
                                                                               "\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\n"}})
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"tokens", id}, std::vector<std::string>{"--export", id}}) {
            SCOPED_TRACE(lang + " " + args.front());
            const ProgramOutput told = home.quarnel(args, {{"QUARNEL_LANG", lang}});
            EXPECT_EQ(told.exit_code, 1) << told.out << told.err;
            EXPECT_TRUE(told.err.ends_with(said)) << told.err;
        }
}

} // namespace
