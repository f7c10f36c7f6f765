// The installed dream pass as the starter runs it: the folder beside the project memory, a pass
// that is not due posting nothing, one pass at a time, and a missing subagent runner refused.
#include "cli/commands/dream_pass.h"

#include "agent/memory/dream_files.h"
#include "agent/memory/dream_state.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarnel::cli {
namespace {

namespace fs = std::filesystem;

class DreamPass : public ::testing::Test {
protected:
    DreamPass()
    {
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        fs::create_directories(dir / "proj");
        memory->cwd = dir / "proj";
    }
    ~DreamPass() override { ::unsetenv("XDG_DATA_HOME"); }
    session::DreamPassInput input()
    {
        session::DreamPassInput made;
        made.memory = memory;
        made.dated = std::chrono::system_clock::now();
        made.dream_dir = *folder();
        return made;
    }
    std::optional<fs::path> folder() { return *dream_pass_body().dream_dir(*memory); }

    test::TempDir dir;
    std::shared_ptr<session::MemoryState> memory = std::make_shared<session::MemoryState>();
};

TEST_F(DreamPass, FolderGateAndRunner)
{
    const std::optional<fs::path> dream = folder();
    ASSERT_TRUE(dream);
    EXPECT_EQ(dream->filename(), "dream");
    EXPECT_TRUE(dream->string().starts_with((dir / "data").string()));

    // Due (no state yet), but without a subagent runner the pass is refused before it claims a slot.
    session::DreamPassInput first = input();
    const Result<std::string> refused = dream_pass_body().run(first);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("not available yet"), std::string::npos);
    EXPECT_EQ(agent::dream_state_read(*dream).last, 0);

    // A pass tried a minute ago: the next start is not due and posts nothing.
    agent::DreamState tried;
    tried.tried = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count()) -
                  60;
    ASSERT_FALSE(agent::dream_state_write(*dream, tried));
    session::DreamPassInput second = input();
    EXPECT_TRUE(dream_pass_body().run(second));
    EXPECT_TRUE(second.not_run);

    // Another pass holding the lock: not run either.
    ASSERT_FALSE(agent::dream_state_write(*dream, agent::DreamState{}));
    std::optional<state::FileLock> held = agent::auto_dream_lock(*dream);
    ASSERT_TRUE(held);
    session::DreamPassInput third = input();
    EXPECT_TRUE(dream_pass_body().run(third));
    EXPECT_TRUE(third.not_run);
}

} // namespace
} // namespace quarnel::cli
