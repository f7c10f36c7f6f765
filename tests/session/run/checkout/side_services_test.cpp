// The run's side services: the checkout's occupancy slot (against real git checkouts), the resume
// hint, the environment views and the hand-over to the JSON-RPC server.
#include "accounts/credentials/env_getter.h"
#include "agent/provider_connection.h"
#include "session/run/checkout/env_views.h"
#include "session/run/checkout/side_services.h"
#include "session/run/setup/run_session.h"

#include "platform/loopback_listener.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;

// Tests the services around a run against real resources: git checkouts on disk, the process
// environment and HTTP hosts on this machine. The occupancy tests build repositories with
// side_git, register a slot and read the slot files back with side_slot_names. The remaining tests
// cover the text of the resume hint, the layered environment views, the launch of the installed
// JSON-RPC server and plain downloads. Two of them touch state that the whole process shares,
// namely environment variables and the installed server, and put it aside again before they end.
quarnel::test::ProgramOutput side_git(const fs::path& dir, std::vector<std::string> args)
{
    // The first item is the limit in seconds for timeout, which then runs the rest as its command.
    // The identity comes through -c because a commit needs a name and an address, and these
    // options must stand before the subcommand that args brings.
    std::vector<std::string> all = {"60", "git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    // The system-wide git configuration is switched off so that a machine's own settings don't
    // change the outcome.
    return quarnel::test::run_program("/usr/bin/timeout", {.args = all, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
}

// The names of the slot files under a git directory's occupancy storage.
std::vector<std::string> side_slot_names(const fs::path& git_dir)
{
    std::vector<std::string> names;
    // With the error code overload a missing directory yields an end iterator, so a checkout
    // without storage gives an empty list instead of an exception.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(git_dir / "quarnel/sessions", ec))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets two listings be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

class OccupancyTest : public ::testing::Test {
protected:
    // Links in the temporary path are resolved once here, so paths built from root are already in
    // canonical form.
    void SetUp() override { root = fs::canonical(m_tmp.path()); }

    quarnel::test::TempDir m_tmp;
    fs::path root;
};

TEST_F(OccupancyTest, ADirectoryOutsideAnyRepositoryRegistersNothing)
{
    Result<std::unique_ptr<CheckoutOccupancy>> slot = register_session_occupancy(root, std::nullopt);
    ASSERT_TRUE(slot) << slot.error().message();
    // Success with a null pointer is how "no repository here" is told apart from a failure, so a
    // caller has to check both the result and the pointer.
    EXPECT_EQ(*slot, nullptr);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(OccupancyTest, EachCheckoutHoldsItsSlotUnderItsOwnGitDirectoryUntilDropped)
{
    const fs::path repo = root / "repo";
    fs::create_directories(repo / "src");
    ASSERT_EQ(side_git(repo, {"init", "-q"}).exit_code, 0);
    std::ofstream(repo / "a.txt") << "a\n";
    ASSERT_EQ(side_git(repo, {"add", "a.txt"}).exit_code, 0);
    // The commit has to come before the worktree is added, since the new branch needs a commit to
    // start from.
    ASSERT_EQ(side_git(repo, {"commit", "-qm", "first"}).exit_code, 0);
    const fs::path tree = root / "tree";
    ASSERT_EQ(side_git(repo, {"worktree", "add", "-q", "-b", "side", tree.string()}).exit_code, 0);
    // Git keeps a linked worktree's own directory under the main .git/worktrees, named after the
    // last part of its path, here "tree". Its slots are expected there and not in the main .git.
    const fs::path linked_git = repo / ".git/worktrees/tree";

    // Registering from the src subdirectory must still find the checkout above it; the slot is
    // looked for in repo/.git below.
    Result<std::unique_ptr<CheckoutOccupancy>> primary = register_session_occupancy(repo / "src", std::nullopt);
    ASSERT_TRUE(primary && *primary) << (primary ? "no slot" : primary.error().message());
    // A parent that holds no slot here leaves the run a slot of its own.
    Result<std::unique_ptr<CheckoutOccupancy>> linked = register_session_occupancy(tree, 4242u);
    ASSERT_TRUE(linked && *linked) << (linked ? "no slot" : linked.error().message());

    const std::vector<std::string> primary_slots = side_slot_names(repo / ".git");
    const std::vector<std::string> linked_slots = side_slot_names(linked_git);
    ASSERT_EQ(primary_slots.size(), 1u);
    ASSERT_EQ(linked_slots.size(), 1u);
    // A slot's name starts with the process id and a dash. The rest of the name is left unchecked
    // here because it differs between registrations of the same process.
    const std::string own = std::to_string(::getpid()) + "-";
    EXPECT_TRUE(primary_slots[0].starts_with(own)) << primary_slots[0];
    EXPECT_TRUE(linked_slots[0].starts_with(own)) << linked_slots[0];
    // The slot files lie inside the git directory, so git must not report them as untracked files
    // of the checkout.
    EXPECT_EQ(side_git(repo, {"status", "--porcelain"}).out, "");

    // Dropped, the slot is stale and the next registration in that checkout removes it.
    primary->reset();
    Result<std::unique_ptr<CheckoutOccupancy>> again = register_session_occupancy(repo, std::nullopt);
    ASSERT_TRUE(again && *again);
    const std::vector<std::string> after = side_slot_names(repo / ".git");
    // One file means the stale slot went and the new one came; had the old one stayed there would
    // be two. The names must differ although the process id in front is the same.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], primary_slots[0]);
    // Cleaning up in the primary checkout must leave the linked one's slot alone, as linked still
    // holds it.
    EXPECT_EQ(side_slot_names(linked_git), linked_slots);
}

TEST_F(OccupancyTest, BrokenPointersAndABrokenStoreAreErrors)
{
    fs::create_directories(root / "linked");
    // In a linked checkout .git is a file that points to the git directory with a "gitdir:" line.
    // Text without it has to be an error, not a case of "no repository", which would return
    // success with null.
    std::ofstream(root / "linked/.git") << "not a pointer\n";
    EXPECT_FALSE(register_session_occupancy(root / "linked", std::nullopt));

    fs::create_directories(root / "repo/.git");
    fs::create_directories(root / "elsewhere");
    // The storage's parent directory is a link that leads out of the repository. Registration must
    // refuse it, and the empty target checked at the end shows that nothing was written through
    // the link.
    fs::create_directory_symlink(root / "elsewhere", root / "repo/.git/quarnel");
    Result<std::unique_ptr<CheckoutOccupancy>> slot = register_session_occupancy(root / "repo", std::nullopt);
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error().message(), "occupancy storage contains a symlink or nonregular entry");
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

TEST(ResumeHint, TheCdLineAppearsOnlyWhenTheShellIsElsewhere)
{
    const quarnel::test::TempDir tmp;
    const fs::path here = fs::canonical(tmp.path());
    fs::create_directories(here / "it's here");
    fs::create_symlink(here / "it's here", here / "link");
    const fs::path quoted = here / "it's here";
    // Inside single quotes a shell can't escape a quote, so the text is closed, a \' is added and
    // the quotes are opened again: it's here becomes 'it'\''s here'.
    const std::string escaped = "'" + here.string() + "/it'\\''s here'";
    // The cd part needs a PWD that is known and leads to another directory than cwd. The link case
    // shows that the directories are compared and not their spelling. An escape byte in the id is
    // printed as ^[ so that it can't control the terminal, and an id with a character special to
    // the shell, such as the semicolon in a;b, is quoted.
    const struct {
        std::string name;
        fs::path cwd;
        std::optional<std::string> pwd;
        std::string id;
        std::string hint;
    } cases[] = {
        {"no PWD", quoted, std::nullopt, "1700", "Resume this session with:\nquarnel --resume 1700\n"},
        {"PWD is here", quoted, quoted.string(), "1700", "Resume this session with:\nquarnel --resume 1700\n"},
        {"PWD is a link to here", quoted, (here / "link").string(), "1700", "Resume this session with:\nquarnel --resume 1700\n"},
        {"PWD elsewhere", quoted, here.string(), "1700",
         "Resume this session with:\ncd " + escaped + " && quarnel --resume 1700\n"},
        {"unsafe id", quoted, std::nullopt, "17\x1b[2J", "Resume this session with:\nquarnel --resume '17^[[2J'\n"},
        {"id a shell would split", quoted, std::nullopt, "a;b", "Resume this session with:\nquarnel --resume 'a;b'\n"},
        {"unsafe directory", here / "a\x1b", here.string(), "1700", "Resume this session with:\nquarnel --resume 1700\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resume_hint_text_for(c.id, c.cwd, c.pwd), c.hint) << c.name;
}

TEST(EnvViews, OverridesSetAndRemoveOnTopOfTheProcessEnvironment)
{
    ASSERT_EQ(::setenv("OPENAI_API_KEY", "from-process", 1), 0);
    ASSERT_EQ(::setenv("XAI_API_KEY", "process-xai", 1), 0);
    // The byte 0xff can't occur in valid UTF-8. A variable that holds it is expected to read as
    // absent and to be left out of the snapshot too.
    ASSERT_EQ(::setenv("TAVILY_API_KEY", "bad\xff", 1), 0);
    // The pairs are applied in order and the last one for a name wins: BRAVE_API_KEY ends as
    // "two", while EXA_API_KEY is set and then removed. A pair without a value hides the variable
    // even when the process has it.
    const OverrideEnv view({{"OPENAI_API_KEY", std::nullopt},
                            {"BRAVE_API_KEY", "one"},
                            {"BRAVE_API_KEY", "two"},
                            {"EXA_API_KEY", "set"},
                            {"EXA_API_KEY", std::nullopt}});
    EXPECT_EQ(view.var("OPENAI_API_KEY"), std::nullopt);
    EXPECT_EQ(view.var("BRAVE_API_KEY"), "two");
    EXPECT_EQ(view.var("EXA_API_KEY"), std::nullopt);
    EXPECT_EQ(view.var("XAI_API_KEY"), "process-xai");
    EXPECT_EQ(view.var("TAVILY_API_KEY"), std::nullopt);

    const std::vector<std::pair<std::string, std::string>> snapshot = accounts::env_snapshot(view);
    // Names are looked up one by one because the snapshot can also hold variables that the
    // surrounding process happened to have.
    auto has = [&](std::string_view name) {
        return std::any_of(snapshot.begin(), snapshot.end(), [&](const auto& pair) { return pair.first == name; });
    };
    EXPECT_FALSE(has("OPENAI_API_KEY"));
    EXPECT_FALSE(has("TAVILY_API_KEY"));
    EXPECT_TRUE(has("BRAVE_API_KEY"));
    EXPECT_TRUE(has("XAI_API_KEY"));
    EXPECT_TRUE(std::is_sorted(snapshot.begin(), snapshot.end()));
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("XAI_API_KEY");
    ::unsetenv("TAVILY_API_KEY");
}

TEST(EnvViews, TheMaskingViewHidesItsNamesAndTheEnginesKeyOnly)
{
    auto inner = std::make_shared<state::InjectedEnv>(state::InjectedEnv::Vars{
        {"GEMINI_API_KEY", "g"}, {"GOOGLE_API_KEY", "gg"}, {"ANTHROPIC_API_KEY", "a"}, {"XAI_API_KEY", "x"}, {"NOT_KNOWN", "n"}});
    const accounts::FilteredEnv view(accounts::EnvFilter{{"ANTHROPIC_API_KEY"}, "google", inner});
    // ANTHROPIC_API_KEY is hidden by name and GEMINI_API_KEY through the engine "google", while
    // GOOGLE_API_KEY stays. NOT_KNOWN matches neither rule yet is missing as well, so a snapshot
    // is not a copy of all that the inner environment holds.
    const std::vector<std::pair<std::string, std::string>> expected = {{"GOOGLE_API_KEY", "gg"}, {"XAI_API_KEY", "x"}};
    EXPECT_EQ(accounts::env_snapshot(view), expected);

    const accounts::FilteredEnv nothing(accounts::EnvFilter{{}, "", std::make_shared<state::InjectedEnv>()});
    EXPECT_TRUE(accounts::env_snapshot(nothing).empty());
}

TEST(RpcLaunch, TheServerGetsTheSessionAndTheConfigurationDirectoryOfTheEnvironment)
{
    // The installed server is shared by the whole process. It is cleared first so that the "not
    // available" case is real, and again at the end because the lambda installed below captures
    // locals of this test by reference.
    rpc_serve_install(nullptr);
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", "/cfg"}});
    RunSession session;
    const auto connection = std::make_shared<agent::ProviderConnection>();
    InterruptibleStdin input(nullptr);
    const auto request = [&](std::optional<fs::path> config_dir) {
        return RpcServeRequest{session, connection, "/work", std::move(config_dir), true, nullptr, input};
    };
    Result<void> none = rpc_session_launch(request(std::nullopt), env);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "the JSON-RPC server: not available yet");

    std::optional<fs::path> seen;
    bool questions = false;
    rpc_serve_install([&](RpcServeRequest& handed) -> Result<void> {
        seen = handed.config_dir;
        questions = handed.questions;
        // The handler returns an error of its own instead of serving; finding "stopped" in the
        // result shows that the launch passes the server's answer on unchanged.
        return std::unexpected(Error::invalid("stopped"));
    });
    Result<void> served = rpc_session_launch(request(fs::path("/setup")), env);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message(), "stopped");
    // XDG_CONFIG_HOME=/cfg gives /cfg/quarnel, which takes the place of the request's /setup. With
    // the empty environment of the next call there is nothing to replace it, so /setup is kept.
    EXPECT_EQ(seen, fs::path("/cfg/quarnel"));
    EXPECT_TRUE(questions);
    (void)rpc_session_launch(request(fs::path("/setup")), state::InjectedEnv());
    EXPECT_EQ(seen, fs::path("/setup"));
    rpc_serve_install(nullptr);
}

TEST(PlainDownload, AnswersGiveTheBodyOrTheAddressWithTheStatus)
{
    quarnel::test::AnswerHost host(std::map<std::string, test::HostAnswer>{
        {"/feed.json", {200, "application/json", R"({"v":"2.0"})", {}}},
        {"/gone", {404, "text/plain", "nope", {}}},
        {"/feed?key=secret-1&x=1", {500, "text/plain", "down", {}}},
        {"/big", {200, "application/octet-stream", std::string(4096, 'b'), {}}},
    });
    struct Case {
        std::string path;
        uint64_t body_max;
        std::optional<std::string> body;  // none: an error
        std::string error_start;          // the error begins with this
    };
    // The size limit is inclusive: the body of 4096 bytes fails with a limit of 4095 and passes
    // with 4096. An error starts with the address, and a query in it is cut down to "?…" before
    // the status follows.
    const std::vector<Case> cases = {
        {"/feed.json", HTTP_GET_BODY_MAX, R"({"v":"2.0"})", ""},
        {"/gone", HTTP_GET_BODY_MAX, std::nullopt, host.url("/gone") + ": 404"},
        // A key in the query is not shown with the error.
        {"/feed?key=secret-1&x=1", HTTP_GET_BODY_MAX, std::nullopt, host.url("/feed") + "?…: 500"},
        {"/big", 4095, std::nullopt, host.url("/big") + ": "},
        {"/big", 4096, std::string(4096, 'b'), ""},
    };
    for (const Case& c : cases) {
        const Result<std::string> got = http_get_bytes_within(host.url(c.path), std::chrono::seconds(15), c.body_max);
        if (c.body) {
            ASSERT_TRUE(got) << c.path << ": " << got.error().message();
            EXPECT_EQ(*got, *c.body) << c.path;
            continue;
        }
        ASSERT_FALSE(got) << c.path;
        EXPECT_TRUE(got.error().message().starts_with(c.error_start)) << got.error().message();
        // The check above covers just the start of the message; searching all of it makes sure the
        // key doesn't turn up further on.
        EXPECT_EQ(got.error().message().find("secret-1"), std::string::npos) << got.error().message();
    }
    EXPECT_EQ(http_get_bytes(host.url("/gone")).error().message(), host.url("/gone") + ": 404");
    // One plain GET each, with no body and no authorization.
    for (const test::HostRequest& request : host.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.header("authorization"), "");
    }
}

TEST(PlainDownload, AKeyNeverTravelsOverPlainHttpOffThisMachineAndBadAddressesAreRefused)
{
    // Names under .invalid are reserved and don't resolve, so a lookup would fail anyway. The
    // words "not sent" in the message tell the refusal apart from such a network failure.
    const Result<std::string> keyed = http_get_bytes("http://downloads.example.invalid/feed?key=secret-2");
    ASSERT_FALSE(keyed);
    EXPECT_TRUE(keyed.error().message().starts_with("http://downloads.example.invalid/feed?…: not sent:"))
        << keyed.error().message();
    EXPECT_EQ(keyed.error().message().find("secret-2"), std::string::npos);

    // In turn: a scheme other than HTTP, text with no scheme, and an empty address. Each must come
    // back as an error with some text to show.
    for (const std::string url : {"ftp://example.org/x", "not an address", ""}) {
        const Result<std::string> bad = http_get_bytes(url);
        ASSERT_FALSE(bad) << url;
        EXPECT_FALSE(bad.error().message().empty()) << url;
    }
}

TEST(PlainDownload, APeerThatNeverAnswersEndsAtTheTimeOut)
{
    // Port 0 lets the system choose a free port. Nothing accepts on the listener, but the system
    // still completes the connection from its backlog, so the download is left waiting for an
    // answer and not for the connect.
    Result<platform::LoopbackListener> listener = platform::LoopbackListener::open(platform::AddressFamily::V4, 0);
    ASSERT_TRUE(listener) << listener.error().message();
    const uint16_t port = listener->local_port().value();
    const auto started = std::chrono::steady_clock::now();
    const Result<std::string> got = http_get_bytes_within("http://127.0.0.1:" + std::to_string(port) + "/feed",
                                                          std::chrono::milliseconds(300), HTTP_GET_BODY_MAX);
    ASSERT_FALSE(got);
    // The limit given is 300 ms; the wide bound of 10 s leaves room for a slow machine and still
    // catches a call that ignores its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

} // namespace
} // namespace quarnel::session
