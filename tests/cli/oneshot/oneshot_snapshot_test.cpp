// The model's `inject` call through the built program: `quarnel -p` against a scripted provider on
// loopback, in a small git repository. Checked: the snapshot the provider receives as the tool
// result with the public signatures of its sources, the cache file under the repository's git
// directory that a second run is served from, and the refusal of a scope that leaves the repository (nothing cached for it).
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::ProgramOutput;

// A home whose working folder is a git repository with one commit.
struct SnapshotTestHome : quarnel::test::OneshotHome {
    SnapshotTestHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true})
    {
        fs::create_directories(work() / "src");
        quarnel::test::oneshot_write_file(work() / "README.md", "# Demo\n\nA small project.\n");
        quarnel::test::oneshot_write_file(work() / "src/lib.rs", "//! The library root.\npub fn run() {}\n");
        const ProgramOutput made = shell("git init -q && git add -A && "
                                         "git -c user.name=t -c user.email=t@t commit -qm 'first commit'",
                                         {{"GIT_CONFIG_NOSYSTEM", "1"}});
        EXPECT_EQ(made.exit_code, 0) << made.err;
    }

    ProgramOutput run(const AnswerHost& host) const
    {
        return quarnel({"-p", "look around", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", "ask"}});
    }

    std::vector<fs::path> cache_files() const
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(work() / ".git/quarnel/inject", ec))
            files.push_back(entry.path());
        return files;
    }
};

// Python over the tool results of the second request: for each, `expression` over `c`, its
// content, one line each.
std::vector<std::string> snapshot_test_results(AnswerHost& host, const std::string& expression)
{
    const std::vector<std::string> lines = quarnel::test::oneshot_each_request(
        host,
        "        for x in m:\n"
        "            if x['role'] == 'tool':\n"
        "                c = x['content']\n"
        "                print(" + expression + ")\n");
    return lines;
}

// The whole snapshot as the tool's answer, and its cache file under `.git/quarnel/inject/`: a
// second run with nothing changed is served from that file, which stays as it was.
TEST(OneshotSnapshot, InjectAnswersTheSnapshotAndCachesItUnderTheGitDirectory)
{
    SnapshotTestHome home;
    AnswerHost first(std::vector<HostAnswer>{oneshot_chat_calls({{"inject", "{}"}}), oneshot_chat_text("Seen")});
    const ProgramOutput run = home.run(first);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Seen\n");

    const std::vector<fs::path> files = home.cache_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.size(), 20u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
    EXPECT_TRUE(name.ends_with(".txt")) << name;

    const std::string cache = files[0].string();
    const std::string checks =
        "c.startswith('<project-inject scope=\".\" tokens=\"'), c.endswith('\\n</project-inject>'), "
        "'## Repository & module map\\n- `README.md` \\u2014 Demo\\n- `src/lib.rs` \\u2014 The library root.\\n\\n' in c, "
        "'## Recent commits\\n' in c and ' first commit\\n' in c, '## README.md\\n# Demo\\n\\nA small project.\\n' in c, "
        "c == open('" + cache + "', encoding='utf-8').read()";
    const std::vector<std::string> seen = snapshot_test_results(first, checks);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "True True True True True True");

    const fs::file_time_type stamp = fs::last_write_time(files[0]);
    AnswerHost second(std::vector<HostAnswer>{oneshot_chat_calls({{"inject", R"({"path":"."})"}}), oneshot_chat_text("Again")});
    const ProgramOutput again = home.run(second);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Again\n");
    EXPECT_EQ(snapshot_test_results(second, "c == open('" + cache + "', encoding='utf-8').read()"),
              std::vector<std::string>{"True"});
    EXPECT_EQ(home.cache_files(), files);
    EXPECT_EQ(fs::last_write_time(files[0]), stamp);
}

// The snapshot's public signatures come from each source file's outline: the Rust library's
// public function stands under the heading with its line range.
TEST(OneshotSnapshot, InjectListsThePublicSignaturesOfTheSources)
{
    SnapshotTestHome home;
    quarnel::test::oneshot_write_file(home.work() / "src/lib.rs",
                                      "//! The library root.\npub fn run() {}\nfn hidden() {}\n");
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"inject", "{}"}}), oneshot_chat_text("Seen")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(snapshot_test_results(host, "'## Public signatures\\nsrc/lib.rs\\n  2-2: pub fn run() {}\\n' in c, "
                                          "'hidden' not in c"),
              std::vector<std::string>{"True True"})
        << testing::PrintToString(snapshot_test_results(host, "c"));
}

// A scope outside the repository, or naming nothing in it, is refused in the call's place with
// the exact text; a scope under the repository is answered with its own heading. Nothing is
// cached for the refusals.
TEST(OneshotSnapshot, InjectRefusesAScopeOutsideTheRepository)
{
    SnapshotTestHome home;
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"inject", R"({"path":"../outside"})"},
                                                                {"inject", R"({"path":"nowhere"})"}}),
                                            oneshot_chat_text("Refused")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Refused\n");
    EXPECT_EQ(snapshot_test_results(host, "c"),
              (std::vector<std::string>{"inject: path `../outside` must be relative to the repository",
                                        "inject: no path or crate `nowhere` in this repository"}));
    EXPECT_TRUE(home.cache_files().empty());

    AnswerHost scoped(std::vector<HostAnswer>{oneshot_chat_calls({{"inject", R"({"path":"src/"})"}}), oneshot_chat_text("Ok")});
    const ProgramOutput in_scope = home.run(scoped);
    EXPECT_EQ(in_scope.exit_code, 0) << in_scope.err;
    EXPECT_EQ(snapshot_test_results(scoped, "c.startswith('<project-inject scope=\"src\" tokens=\"'), "
                                            "'## Module map of `src`\\n- `src/lib.rs` \\u2014 The library root.\\n' in c"),
              std::vector<std::string>{"True True"});
    EXPECT_EQ(home.cache_files().size(), 1u);
}

// A scope below a link the repository holds to a folder outside it is no scope of the repository:
// the snapshot would read that folder without asking. The link itself is still no way out.
TEST(OneshotSnapshot, InjectRefusesAScopeBelowALinkOutOfTheRepository)
{
    SnapshotTestHome home;
    fs::create_directories(home.dir / "outside");
    quarnel::test::oneshot_write_file(home.dir / "outside" / "notes.md", "SECRET-HEAD-LINE\n");
    fs::create_directory_symlink(home.dir / "outside", home.work() / "lnk");
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"inject", R"({"path":"lnk/."})"},
                                                                {"inject", R"({"path":"lnk/notes.md"})"}}),
                                            oneshot_chat_text("Refused")});
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(snapshot_test_results(host, "c"),
              (std::vector<std::string>{"inject: no path or crate `lnk/.` in this repository",
                                        "inject: no path or crate `lnk/notes.md` in this repository"}));
}

} // namespace
