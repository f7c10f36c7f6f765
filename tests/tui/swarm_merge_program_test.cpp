// An isolated swarm member's work merged back, the whole program in tmux against the scripted
// provider in a git repository: the member writes in a worktree of its own, and the lead's
// `swarm_remove` brings its change into the session's tree without touching HEAD or the index,
// beside a change the person made meanwhile.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The lead adds alice isolated and waits; told to, it removes her. Alice rewrites the first line
// of feature.txt and says so.
constexpr const char* MERGE_SCRIPT =
    R"([{"when": "remove alice now", "tool": "swarm_remove", "args": {"name": "alice"}},)"
    R"( {"when": "remove alice now", "text": "alice is merged"},)"
    R"( {"tool": "swarm_add", "args": {"name": "alice", "brief": "write the feature", "isolate": true}},)"
    R"( {"text": "the lead waits"},)"
    R"( {"text": "noted"},)"
    R"( {"when": "You are @alice", "tool": "write",)"
    R"(  "args": {"path": "feature.txt", "content": "ONE\ntwo\nthree\nfour\nfive\n"}},)"
    R"( {"when": "You are @alice", "text": "@lead feature written"}])";

struct MergeGit {
    int code = 0;
    std::string out;
};

MergeGit merge_git(const fs::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramOutput out = run_program(program_path("git"), {all, {}, {}, {}, dir.string()});
    std::string text = out.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return {out.exit_code, text};
}

std::string merge_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string merge_board(const TmuxQuarnel& q)
{
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(q.dir() / "data", ec))
        if (entry.path().filename() == "board.jsonl")
            return merge_read(entry.path());
    return {};
}

// A repository whose feature.txt holds `lines` (five lines unless told), committed.
fs::path merge_repository(const TmuxQuarnel& q, std::string_view lines = "one\ntwo\nthree\nfour\nfive\n")
{
    const fs::path repo = q.dir() / "proj";
    fs::create_directories(repo);
    EXPECT_EQ(merge_git(repo, {"init", "-q", "-b", "main", "."}).code, 0);
    std::ofstream(repo / "feature.txt", std::ios::binary) << lines;
    EXPECT_EQ(merge_git(repo, {"add", "feature.txt"}).code, 0);
    EXPECT_EQ(merge_git(repo, {"commit", "-q", "-m", "first"}).code, 0);
    return repo;
}

// The lead's session in the repository, its swarm asked for with `words`, until alice's post is
// on the board.
void merge_swarm_start(TmuxQuarnel& q, const TmuxTestProvider& provider, const fs::path& repo, const std::string& words)
{
    TmuxStart start;
    start.cols = 140;
    start.rows = 40;
    start.cwd = repo;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm " + words});
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return merge_board(q).find("feature written") != std::string::npos; }, 60s))
        << q.screen() << "\n" << merge_board(q) << "\n" << provider.log();
}

// The lead's swarm in the repository until alice's post is on the board; `meanwhile` runs then,
// before the person asks for her removal.
void merge_run(TmuxQuarnel& q, const TmuxTestProvider& provider, const fs::path& repo,
               const std::function<void()>& meanwhile)
{
    ASSERT_NO_FATAL_FAILURE(merge_swarm_start(q, provider, repo, "add a feature"));
    // Alice's worktree is under the repository's git folder, at the commit of the tree she began at.
    const std::string board = merge_board(q);
    const size_t base_at = board.find("\"base\":\"");
    ASSERT_NE(base_at, std::string::npos) << board;
    const std::string base = board.substr(base_at + 8, board.find('"', base_at + 8) - base_at - 8);
    EXPECT_EQ(merge_git(repo, {"log", "-1", "--format=%s", base}).out, "quarnel /swarm: the tree a member began at");
    EXPECT_NE(board.find("\"dir\":\"" + (repo / ".git" / "quarnel-swarm").string() + "/"), std::string::npos) << board;
    EXPECT_EQ(merge_read(repo / "feature.txt").substr(0, 4), "one\n");
    if (meanwhile)
        meanwhile();
    ASSERT_TRUE(q.wait_screen("noted", 30s)) << q.screen();
    q.send_keys({"-l", "remove alice now"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("alice is merged", 60s)) << q.screen() << "\n" << provider.log();
}

void merge_checks(TmuxQuarnel& q, const TmuxTestProvider& provider, const fs::path& repo, const std::string& head,
                  const std::string& index)
{
    EXPECT_NE(provider.log().find("@alice left the swarm: 1 file merged"), std::string::npos) << provider.log();
    EXPECT_EQ(merge_git(repo, {"rev-parse", "HEAD"}).out, head);
    EXPECT_EQ(merge_git(repo, {"write-tree"}).out, index);
    // The worktree is gone, from the folder and from git's list.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "quarnel-swarm", ec))
        ADD_FAILURE() << "left behind: " << entry.path();
    EXPECT_EQ(merge_git(repo, {"worktree", "list", "--porcelain"}).out.find("quarnel-swarm"), std::string::npos);
    const std::string board = merge_board(q);
    EXPECT_TRUE(board.ends_with("{\"t\":\"leave\",\"name\":\"alice\",\"merged\":\"1 file merged\"}\n")) << board;
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

TEST(SwarmMergeProgram, AnIsolatedMembersFileIsMergedIntoTheSessionsTree)
{
    TmuxTestProvider provider(MERGE_SCRIPT);
    TmuxQuarnel q;
    const fs::path repo = merge_repository(q);
    const std::string head = merge_git(repo, {"rev-parse", "HEAD"}).out;
    const std::string index = merge_git(repo, {"write-tree"}).out;
    merge_run(q, provider, repo, {});
    EXPECT_EQ(merge_read(repo / "feature.txt"), "ONE\ntwo\nthree\nfour\nfive\n");
    merge_checks(q, provider, repo, head, index);
}

TEST(SwarmMergeProgram, ThePersonsChangeMeanwhileStandsBesideTheMembers)
{
    TmuxTestProvider provider(MERGE_SCRIPT);
    TmuxQuarnel q;
    const fs::path repo = merge_repository(q);
    const std::string head = merge_git(repo, {"rev-parse", "HEAD"}).out;
    const std::string index = merge_git(repo, {"write-tree"}).out;
    merge_run(q, provider, repo,
              [&] { std::ofstream(repo / "feature.txt", std::ios::binary) << "one\ntwo\nthree\nfour\nFIVE\n"; });
    EXPECT_EQ(merge_read(repo / "feature.txt"), "ONE\ntwo\nthree\nfour\nFIVE\n");
    merge_checks(q, provider, repo, head, index);
}

// Alice clones a library into her worktree (here a repository made in place) besides her edit:
// a patch would carry it as a bare commit id, so her removal is refused and the library stays.
TEST(SwarmMergeProgram, ARepositoryInTheMembersWorktreeKeepsItFromBeingMergedAway)
{
    TmuxTestProvider provider(
        R"([{"when": "remove alice now", "tool": "swarm_remove", "args": {"name": "alice"}},)"
        R"( {"when": "remove alice now", "text": "alice stays"},)"
        R"( {"tool": "swarm_add", "args": {"name": "alice", "brief": "vendor the library", "isolate": true}},)"
        R"( {"text": "the lead waits"},)"
        R"( {"text": "noted"},)"
        R"( {"when": "You are @alice", "tool": "bash", "args": {"command": "mkdir -p vendor/lib && cd vendor/lib && )"
        R"(git init -q && echo keep > code.c && git add -A && git -c user.name=a -c user.email=a@b.invalid commit -qm lib )"
        R"(&& cd ../.. && echo ONE > feature.txt"}},)"
        R"( {"when": "You are @alice", "text": "@lead feature written"}])");
    TmuxQuarnel q;
    const fs::path repo = merge_repository(q);
    ASSERT_NO_FATAL_FAILURE(merge_swarm_start(q, provider, repo, "vendor a library"));
    ASSERT_TRUE(q.wait_screen("noted", 30s)) << q.screen();
    q.send_keys({"-l", "remove alice now"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("alice stays", 60s)) << q.screen() << "\n" << provider.log();
    EXPECT_NE(provider.log().find("the changes did not apply; they wait in " + (repo / ".git" / "quarnel-swarm").string()),
              std::string::npos)
        << provider.log();
    // Nothing reached the session, and the library is still in her worktree.
    EXPECT_EQ(merge_read(repo / "feature.txt"), "one\ntwo\nthree\nfour\nfive\n");
    EXPECT_FALSE(fs::exists(repo / "vendor"));
    std::error_code ec;
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "quarnel-swarm", ec))
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(merge_read(kept.front() / "vendor" / "lib" / "code.c"), "keep\n");
    EXPECT_EQ(merge_board(q).find("\"t\":\"leave\""), std::string::npos) << merge_board(q);
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

// The board tells what an isolated member changed in its worktree: alice replaces the three
// lines of feature.txt by twelve new ones, and her row reads "+12 −3 · 1 file".
TEST(SwarmMergeProgram, TheBoardShowsTheLinesAMemberChangedInItsWorktree)
{
    TmuxTestProvider provider(
        R"([{"tool": "swarm_add", "args": {"name": "alice", "brief": "write the feature", "isolate": true}},)"
        R"( {"text": "the lead waits"},)"
        R"( {"text": "noted"},)"
        R"( {"when": "You are @alice", "tool": "write",)"
        R"(  "args": {"path": "feature.txt", "content": "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n"}},)"
        R"( {"when": "You are @alice", "text": "@lead feature written"}])");
    TmuxQuarnel q;
    const fs::path repo = merge_repository(q, "one\ntwo\nthree\n");
    ASSERT_NO_FATAL_FAILURE(merge_swarm_start(q, provider, repo, "add a feature"));
    ASSERT_TRUE(q.wait_screen("noted", 30s)) << q.screen();
    q.send_keys({"-l", "/swarm board"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("+12 \xE2\x88\x92" "3 \xC2\xB7 1 file", 20s)) << q.screen();
    // The member's tree changed, the session's did not.
    EXPECT_EQ(merge_read(repo / "feature.txt"), "one\ntwo\nthree\n");
}

} // namespace
} // namespace quarnel::test
