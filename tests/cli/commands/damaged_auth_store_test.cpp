// `auth use` and the history mode of a Gemini Interactions key over a damaged auth.json: the save
// keeps the damaged file aside and the command says where, before its answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/commands/account_services.h"
#include "cli/commands/auth_accounts.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quarnel;

// Collects what the command writes in one string, in the order of the calls, so a test can check
// that a notice stands ahead of the answer.
class AuthUseSink final : public session::OutputSink {
public:
    void write_all(std::string_view bytes) override { text += bytes; }
    void flush() override {}
    std::string text;
};

TEST(AuthUse, ADamagedStoreIsNamedWithWhereItIsKept)
{
    const test::TempDir dir;
    // The second account is cut short: only the first one reads.
    const std::string cut = R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-1"},"deepseek":{"type")";
    // The stream is a temporary: it closes at the end of this statement, so the bytes are on disk
    // before the command reads them. Binary mode keeps them exact for the comparison at the end.
    std::ofstream(dir / "auth.json", std::ios::binary) << cut;
    session::AccountCommandArgs command;
    command.verb = session::AccountVerb::AuthUse;
    command.account = "openai";
    AuthUseSink out;
    // A damaged store is a notice, not a failure: the account asked for still reads, so the exit
    // code stays 0.
    ASSERT_EQ(cli::auth_use_command(command, state::InjectedEnv(), out, dir.path()), 0) << out.text;
    const std::string path = (dir / "auth.json").string();
    EXPECT_TRUE(out.text.starts_with("quarnel: " + path + ": deepseek: ")) << out.text;
    // The end of the notice and the start of the answer are sought as one string, which pins their
    // order. The reason given for deepseek, between this and the prefix above, is left open.
    EXPECT_NE(out.text.find(" — the damaged file is kept as " + path +
                            ".broken; auth.json was written whole with the accounts that read\ndefault start: openai ("),
              std::string::npos)
        << out.text;
    EXPECT_EQ(test::read_file(dir / "auth.json.broken"), cut);
}

TEST(AuthUse, AWholeStoreGivesTheAnswerAlone)
{
    const test::TempDir dir;
    std::ofstream(dir / "auth.json", std::ios::binary)
        << R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-1"}}})";
    session::AccountCommandArgs command;
    command.verb = session::AccountVerb::AuthUse;
    command.account = "openai";
    AuthUseSink out;
    ASSERT_EQ(cli::auth_use_command(command, state::InjectedEnv(), out, dir.path()), 0) << out.text;
    // Checked from the first byte, so no notice can stand before the answer.
    EXPECT_TRUE(out.text.starts_with("default start: openai (")) << out.text;
    EXPECT_FALSE(std::filesystem::exists(dir / "auth.json.broken"));
}

TEST(HistoryModeSet, ADamagedStoreIsNamedWithWhereItIsKept)
{
    const test::TempDir dir;
    const std::string cut = R"({"version":2,"providers":{"gemini-interactions":{"type":"api-key","key":"g"},)"
                            R"("deepseek":{"type")";
    std::ofstream(dir / "auth.json", std::ios::binary) << cut;
    // This call returns its text in a Result instead of writing to a sink, so notice and answer
    // arrive as one string, with no newline after the answer.
    const Result<std::string> set = cli::history_mode_set(dir.path(), "gemini-interactions", cli::HistoryMode::Local);
    ASSERT_TRUE(set) << set.error().message();
    const std::string path = (dir / "auth.json").string();
    EXPECT_TRUE(set->starts_with("quarnel: " + path + ": deepseek: ")) << *set;
    EXPECT_TRUE(set->ends_with(" — the damaged file is kept as " + path +
                               ".broken; auth.json was written whole with the accounts that read\n"
                               "gemini-interactions: Local history: Google receives prompts but is asked not to store "
                               "Interaction objects"))
        << *set;
    // The aside copy holds the cut bytes unchanged, so the unreadable account can still be
    // recovered by hand.
    EXPECT_EQ(test::read_file(dir / "auth.json.broken"), cut);

    // Written whole now: the next change says nothing more.
    const Result<std::string> again = cli::history_mode_set(dir.path(), "gemini-interactions", cli::HistoryMode::Cloud);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, "gemini-interactions: Cloud history: Google stores Interactions for chaining");
}

} // namespace
