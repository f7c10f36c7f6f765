// A usage limit met by one process reaches the next through pool-cooldowns: the limited source of
// a composite is passed over from the first request on, and the file keeps what is still open.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

struct CooldownsHome : quarnel::test::OneshotHome {
    CooldownsHome() : OneshotHome(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}}) {}
    std::filesystem::path config() const { return dir / "config" / "quarnel"; }
    std::filesystem::path cooldowns() const { return dir / "data" / "quarnel" / "pool-cooldowns"; }
};

uint64_t now_seconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(OneshotCooldowns, ALimitMetInOneProcessSendsTheNextStraightToTheNextSource)
{
    OneshotProvider server(
        "chat", R"([{"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
                R"(\"resets_in_seconds\":90}}"},{"text":"second"},{"text":"third"}])");
    CooldownsHome home;
    std::filesystem::create_directories(home.config());
    std::filesystem::create_directories(home.cooldowns().parent_path());
    quarnel::test::oneshot_write_file(
        home.config() / "auth.json",
        R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + server.url("/v1") +
            R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + server.url("/v1") +
            R"(","api":"openai"}}})");
    // Sticky: without the shared limit every run would start on the first source.
    quarnel::test::oneshot_write_file(home.config() / "pools.toml",
                                      "[composite.work]\npolicy = \"sticky\"\n"
                                      "sources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n");
    // Another process's news: a limit that ended long ago and a refused key of a third account.
    quarnel::test::oneshot_write_file(home.cooldowns(), "1000\tcustom/c\n-\tcustom/c\t\tkey\n");

    const uint64_t before = now_seconds();
    const ProgramOutput first = home.quarnel({"-p", "hi", "--model", "work"});
    const uint64_t after = now_seconds();
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "second\n");

    const std::string file = quarnel::test::read_file(home.cooldowns());
    uint64_t until = 0;
    bool key_kept = false;
    for (const std::string& line : lines_of(file)) {
        EXPECT_NE(line, "1000\tcustom/c") << "an ended limit is dropped when the file is written";
        if (line == "-\tcustom/c\t\tkey")
            key_kept = true;
        // The whole account's limit: its end and the account, no scope.
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.substr(tab) == "\tcustom/a")
            until = std::stoull(line.substr(0, tab));
    }
    EXPECT_TRUE(key_kept) << file;
    EXPECT_GE(until + 2, before + 90) << file;
    EXPECT_LE(until, after + 90 + 2) << file;

    const ProgramOutput second = home.quarnel({"-p", "hi", "--model", "work"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "third\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), "[(r['body'].get('model'), r['headers'].get('authorization')) "
                                                                "for r in lines if r['method'] == 'POST']"),
              "[('model-one', 'Bearer ka'), ('model-two', 'Bearer kb'), ('model-two', 'Bearer kb')]\n")
        << "the second process asks the second source first";
}

TEST(OneshotCooldowns, TwoRunsAtOnceOnTheirOwnAccountsBothKeepTheirWindowInTheFile)
{
    OneshotProvider server("chat", R"([{"status":404,"body":"{\"error\":{\"message\":\"The model `m` does not exist\",)"
                                   R"(\"code\":\"model_not_found\"}}"}])");
    CooldownsHome home;
    std::filesystem::create_directories(home.config());
    std::filesystem::create_directories(home.cooldowns().parent_path());
    quarnel::test::oneshot_write_file(
        home.config() / "auth.json",
        R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + server.url("/v1") +
            R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + server.url("/v1") +
            R"(","api":"openai"}}})");
    // Each round two runs start together, on composites of one account each and a model new to
    // both, and each records that its model is missing. One round interleaves the two file steps
    // only now and then; twenty all but always do.
    const std::string cooldowns = home.cooldowns().string();
    const ProgramOutput rounds = home.shell(
        "for n in $(seq 20); do rm -f '" + cooldowns + "'; "
        "printf '[composite.wa]\\nsources = [\"custom/a = m%s\"]\\n\\n"
        "[composite.wb]\\nsources = [\"custom/b = m%s\"]\\n' "
        "$n $n > '" + (home.config() / "pools.toml").string() + "'; "
        "\"$Q\" -p hi --model wa >/dev/null 2>&1 & \"$Q\" -p hi --model wb >/dev/null 2>&1 & wait; "
        "printf '%s ' $(grep -cP \"\\tm$n\\tmodel$\" '" + cooldowns + "'); done");
    std::string every_round;
    for (int n = 0; n < 20; ++n)
        every_round += "2 ";
    EXPECT_EQ(rounds.out, every_round) << rounds.err;
}

} // namespace
