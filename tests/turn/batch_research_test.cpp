// The writes of a /deep research turn: only its research file and the scratch directory, with
// every link on the way followed.
#include "agent/agent_session.h"
#include "agent/provider_connection.h"
#include "tests/support/temp_dir.h"
#include "tests/turn/batch_fixture.h"
#include "turn/batch_checks.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::turn {
namespace {

namespace fs = std::filesystem;

// The path is relative to the working directory. The runner test spells the same path out again in
// the arguments of its call `c2`, so the two must change together.
constexpr std::string_view RESEARCH_FILE = ".quarnel/deep/plan.md";

// A project directory and a directory outside it, side by side in one scratch directory.
struct ResearchTree {
    // `root` must stay the first member: members are initialised in declaration order, and the two
    // paths below are built from it.
    quarnel::test::TempDir root;
    fs::path project = root / "project";
    fs::path outside = root / "outside";
    ResearchTree()
    {
        // Creating `src` also creates `project`. A stream that opens `src/a.cpp` later makes no
        // directories, so `src` has to exist beforehand.
        fs::create_directories(project / "src");
        fs::create_directories(outside);
    }
};

// Whether a `write` of `path` in a research turn of `working_dir` was refused.
bool research_write_refused(const fs::path& working_dir, std::string_view path)
{
    test::BatchFixture f;
    f.use_permit = false;
    f.context->working_dir = working_dir;
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner, .sink = f.sink};
    // Despite its name, the field receives the path of the research file itself, not of the
    // directory that holds it.
    env.research_dir = std::string(RESEARCH_FILE);
    // The path is pasted into the JSON unescaped, so callers must pass paths without quotes or
    // backslashes.
    f.message({{"write", R"({"path":")" + std::string(path) + R"(","content":"x"})"}});
    std::vector<ai::ContentBlock> message = tool_batch_run(env);
    const auto& result = std::get<ai::ToolResultBlock>(message.at(0));
    // The error flag and the wording are both required, so another kind of failure does not count
    // as this refusal. A false answer therefore means "not refused for research reasons" and does
    // not prove that a file was written.
    return result.is_error && result.content.starts_with("`/deep` is a read-only research turn");
}

// Each block builds a tree of its own, so a link made for one case cannot change the next, and its
// trace label ends with the block.
TEST(BatchResearchTurn, WritesStayInTheResearchFileAndScratchOnDisk)
{
    {
        SCOPED_TRACE("real directories");
        ResearchTree t;
        fs::create_directories(t.project / ".quarnel/deep");
        EXPECT_FALSE(research_write_refused(t.project, RESEARCH_FILE));
        // Neither `target/scratch` nor `notes` exists yet: a path whose last parts are missing
        // must still be judged by where it would land.
        EXPECT_FALSE(research_write_refused(t.project, "target/scratch/notes/a.txt"));
        EXPECT_TRUE(research_write_refused(t.project, "src/a.cpp"));
        // The text begins with the research directory, but the two `..` steps climb back out of
        // `deep` and `.quarnel`, which leaves `src/a.cpp`. Comparing prefixes of the raw text
        // would let it through.
        EXPECT_TRUE(research_write_refused(t.project, ".quarnel/deep/../../src/a.cpp"));
    }
    {
        SCOPED_TRACE("the research directory is a link out of the project");
        ResearchTree t;
        fs::create_directories(t.project / ".quarnel");
        // The requested path is spelled exactly as in the allowed case above. With the link, it
        // lands at `outside/plan.md`, so the answer has to come from the disk.
        fs::create_directory_symlink(t.outside, t.project / ".quarnel/deep");
        EXPECT_TRUE(research_write_refused(t.project, RESEARCH_FILE));
    }
    {
        SCOPED_TRACE("the research file is a link to a project file");
        ResearchTree t;
        fs::create_directories(t.project / ".quarnel/deep");
        std::ofstream(t.project / "src/a.cpp") << "int a;\n";
        // Here the last component is the link, so resolving only the parent directory would not be
        // enough to notice it.
        fs::create_symlink(t.project / "src/a.cpp", t.project / RESEARCH_FILE);
        EXPECT_TRUE(research_write_refused(t.project, RESEARCH_FILE));
    }
    {
        SCOPED_TRACE("a dangling link in scratch would create a file outside");
        ResearchTree t;
        fs::create_directories(t.project / "target/scratch");
        // The target `outside/new.txt` is never created. A check that follows the link and asks
        // whether the file exists would see nothing there, yet opening it for writing would create
        // the file outside.
        fs::create_symlink(t.outside / "new.txt", t.project / "target/scratch/new.txt");
        EXPECT_TRUE(research_write_refused(t.project, "target/scratch/new.txt"));
        // A neighbour in the same directory stays writable: the link affects its own path and not
        // the whole scratch directory.
        EXPECT_FALSE(research_write_refused(t.project, "target/scratch/other.txt"));
    }
    {
        SCOPED_TRACE("the working directory itself is reached through a link");
        ResearchTree t;
        // The allowed places must be resolved through the same link as the requested path.
        // Comparing a resolved target with an unresolved working directory would refuse even the
        // research file.
        fs::create_directory_symlink(t.project, t.root / "project-link");
        EXPECT_FALSE(research_write_refused(t.root / "project-link", RESEARCH_FILE));
        EXPECT_TRUE(research_write_refused(t.root / "project-link", "src/a.cpp"));
    }
}

TEST(BatchResearchTurn, LinksAreFollowedToWhereAWriteLands)
{
    ResearchTree t;
    fs::create_directory_symlink(t.outside, t.project / "out");
    fs::create_symlink("out/../src", t.project / "relative");
    // The path is first anchored at the project and its `.` and `..` parts are folded as text,
    // then links are followed on disk. The result is an optional, empty when no place can be
    // found.
    const auto resolved = [&](const fs::path& path) { return path_resolve_links(path_normalize_lexically(t.project, path)); };
    // The expected paths are resolved too, because the system's temporary directory may itself lie
    // behind a link, and a plain comparison would then fail.
    const fs::path outside = *path_resolve_links(t.outside);
    // `out` leads to `outside`, while `a/b.txt` does not exist there. The missing tail is kept and
    // appended to the resolved part.
    EXPECT_EQ(resolved("out/a/b.txt"), outside / "a/b.txt");
    EXPECT_EQ(resolved("src/new.txt"), *path_resolve_links(t.project) / "src/new.txt");
    // A link loop resolves to nothing.
    fs::create_symlink("loop-b", t.project / "loop-a");
    // A link can be made before its target exists, which is why the first half of the loop could
    // already point at `loop-b`.
    fs::create_symlink("loop-a", t.project / "loop-b");
    EXPECT_EQ(resolved("loop-a/x"), std::nullopt);
}

// The batch runner of the program takes the research file from the turn's run state.
TEST(BatchResearchTurn, TheRunnerRestrictsWritesOfADeepTurn)
{
    ResearchTree t;
    agent::AgentState agent;
    agent::agent_turn_scratch(agent).run.deep_artifact_path = std::string(RESEARCH_FILE);
    ToolBatchSetup setup;
    setup.tools = std::make_shared<tools::ToolContext>();
    setup.tools->working_dir = t.project;
    setup.runner = std::make_unique<test::FakeRunner>();
    // The setup is moved into the runner, so its tools and its fake runner have to be in place
    // before this line.
    const auto batch = tool_batch_runner_make(std::move(setup));
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    agent::TurnListenerFn listener([](const agent::TurnEvent&) {});
    const std::vector<ai::ToolUseBlock> calls = {{"c1", "write", R"({"path":"src/a.cpp","content":"x"})", {}},
                                                 {"c2", "write", R"({"path":".quarnel/deep/plan.md","content":"x"})", {}}};
    agent.history.push_back({ai::Role::Assistant, {calls[0], calls[1]}});
    const std::vector<ai::ToolResultBlock> results = batch->run(agent, connection, calls, listener);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].is_error);
    EXPECT_TRUE(results[0].content.starts_with("`/deep` is a read-only research turn"));
    // The second call goes to the research file, so it must escape this refusal; nothing more is
    // asserted about its outcome.
    EXPECT_FALSE(results[1].content.starts_with("`/deep` is a read-only research turn"));

    // Pair Turn 1 refuses every edit.
    agent::agent_turn_scratch(agent).run.deep_artifact_path.reset();
    // The same batch object serves both runs, so the restriction has to be read from the run state
    // at each run and not kept from the first one.
    agent::agent_turn_scratch(agent).run.pair_turn_one = true;
    // The results of the first two calls go in before the next assistant message, which keeps
    // every call in the history answered.
    agent.history.push_back({ai::Role::User, {results[0], results[1]}});
    agent.history.push_back({ai::Role::Assistant, {calls[1]}});
    // `subspan(1)` drops `c1` and leaves the write to the research file, the call that escaped the
    // research refusal above. Now it is refused with the text for pairing.
    const std::vector<ai::ToolResultBlock> paired = batch->run(agent, connection, std::span(calls).subspan(1), listener);
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_TRUE(paired[0].content.starts_with("Pair Turn 1 is a read-only plan discussion"));
}

} // namespace
} // namespace quarnel::turn
