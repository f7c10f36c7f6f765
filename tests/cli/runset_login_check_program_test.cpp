// What `quarnel login` of a model provider says after the sign-in, through the built program: the
// live key check against a scripted service on loopback, the lines about starting a run, and the
// older devin credential moved out of the way.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/cli/oauth_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

namespace {

using quarnel::test::OAuthHost;
using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

using quarnel::test::read_file;

void check_write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

ProgramOutput check_run_in(const TempDir& dir, std::vector<std::string> args)
{
    ProgramRun run;
    run.args = std::move(args);
    run.env["QUARNEL_CONFIG_DIR"] = dir.path().string();
    run.env["QUARNEL_NO_BROWSER"] = "1";
    run.unset = {"QUARNEL_ALLOW_HTTP", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA", "OPENAI_API_KEY",
                 "DEVIN_API_KEY"};
    return quarnel::test::run_quarnel(run);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RunsetLoginCheckProgram, TheNewKeyIsCheckedBeforeItIsWrittenDown)
{
    struct Case {
        std::string account;
        int status;           // the service's answer; 0: --no-check
        std::string first;    // the check's line
        std::string last;     // after the "signed in" line
    };
    const Case cases[] = {
        {"custom", 200, "key accepted\n", "to run: quarnel --model NAME@custom\n"},
        // A refused key is still written: the check only warns.
        {"custom", 401, "attention: key rejected (401): check that it has not been revoked\n",
         "to run: quarnel --model NAME@custom\n"},
        {"custom/work", 500, "attention: answer 500: the check did not go through\n",
         "to run: quarnel --model NAME@custom/work\nto start from it without flags: quarnel auth use custom/work\n"},
        {"custom", 0, "", "to run: quarnel --model NAME@custom\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account + " " + std::to_string(c.status));
        OAuthHost host({{c.status ? c.status : 200, "{}"}});
        TempDir dir;
        std::vector<std::string> args = {"login", c.account, "--url", host.url("/v1"), "--api", "openai", "--key",
                                         "sk-9"};
        if (!c.status)
            args.push_back("--no-check");
        const ProgramOutput run = check_run_in(dir, args);
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        const std::string label = c.account == "custom" ? "Custom (OpenAI / Anthropic URL)" : "Custom (OpenAI / Anthropic URL) (work)";
        EXPECT_EQ(run.out, c.first + "signed in: " + label + " → " + (dir / "auth.json").string() + "\n" + c.last);
        EXPECT_TRUE(contains(read_file(dir / "auth.json"), R"("key":"sk-9")"));
        const std::vector<std::string> seen = host.requests();
        if (c.status) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], R"(["/v1/models", "", "", "Bearer sk-9"])");
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

TEST(RunsetLoginCheckProgram, AnOlderDevinCredentialMovesToWindsurfUnlessThatIsTheAccountSignedIn)
{
    const std::string before = R"({"version":2,"providers":{"devin":{"type":"api-key","key":"old-key"}}})";
    {
        TempDir dir;
        check_write_text(dir / "auth.json", before);
        const ProgramOutput run = check_run_in(dir, {"login", "windsurf", "--key", "sk-ws-new", "--no-check"});
        EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
        EXPECT_EQ(run.out, "quarnel: the old devin credential stays at devin: windsurf is taken\n"
                           "quarnel: not overwriting it — move or remove that account first\n");
        EXPECT_EQ(read_file(dir / "auth.json"), before);
    }
    {
        TempDir dir;
        check_write_text(dir / "auth.json", before);
        const ProgramOutput run = check_run_in(dir, {"login", "windsurf/b", "--key", "sk-ws-new", "--no-check"});
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with("quarnel: the old devin credential devin was moved to windsurf\n"
                                        "signed in: Windsurf (b) → "))
            << run.out;
        const std::string stored = read_file(dir / "auth.json");
        EXPECT_FALSE(contains(stored, R"("devin")")) << stored;
        EXPECT_TRUE(contains(stored, R"("windsurf":{"type":"api-key","key":"old-key"})")) << stored;
        EXPECT_TRUE(contains(stored, R"("windsurf/b":{"type":"api-key","key":"sk-ws-new"})")) << stored;
    }
}

} // namespace
